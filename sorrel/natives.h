// The native methods of the peer class LBridge: one list, from which both
// the registration with the class (RegisterNatives) and the exported
// Java_LBridge_* functions (for a VM that links natives by name, such as one
// Java code started before the host) are made. Host record addresses travel
// as pointer-wide Java integers (JPTR_SIG: "I" on 32-bit builds, "J" on
// 64-bit ones); proxy ids are always long.
//
// Each native runs on whatever Java thread calls it, with that thread's env.
#pragma once

#include <jni.h>

#include "globals.h"

#define SORREL_STR "Ljava/lang/String;"

// X(Java name, implementation in namespace sorrel, descriptor, result type,
//   parameters, arguments)
#define SORREL_PEER_NATIVES(X)                                                                                     \
    X(HintJEnv, HintJEnv, "()I", jint, (JNIEnv * e, jclass c), (e, c))                                             \
    X(SetDefaultVM, TakeHostRecords, "(" JPTR_SIG JPTR_SIG JPTR_SIG ")V", void,                                    \
      (JNIEnv * e, jclass c, jptr vm, jptr env, jptr factory), (e, c, vm, env, factory))                           \
    X(SetNotJavaClass, SetNotJavaClass, "(I)V", void, (JNIEnv * e, jclass c, jint mode), (e, c, mode))             \
    X(SetMethodCount, SetMethodCount, "(" JPTR_SIG "I)V", void, (JNIEnv * e, jclass c, jptr o, jint n),            \
      (e, c, o, n))                                                                                                \
    X(SetDataCount, SetDataCount, "(" JPTR_SIG "I)V", void, (JNIEnv * e, jclass c, jptr o, jint n), (e, c, o, n))  \
    X(GetAllMethod, GetAllMethod, "(" JPTR_SIG SORREL_STR SORREL_STR SORREL_STR ")V", void,                        \
      (JNIEnv * e, jclass c, jptr o, jstring n, jstring t, jstring r), (e, c, o, n, t, r))                         \
    X(SetAllConstructor, SetAllConstructor, "(" JPTR_SIG SORREL_STR ")V", void,                                    \
      (JNIEnv * e, jclass c, jptr o, jstring t), (e, c, o, t))                                                     \
    X(SetAllData, SetAllData, "(" JPTR_SIG SORREL_STR SORREL_STR ")V", void,                                       \
      (JNIEnv * e, jclass c, jptr o, jstring n, jstring t), (e, c, o, n, t))                                       \
    X(MouseListenerReady, MouseListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o), (e, c, o))  \
    X(MouseMotionListenerReady, MouseMotionListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o), \
      (e, c, o))                                                                                                   \
    X(WindowListenerReady, WindowListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o),           \
      (e, c, o))                                                                                                   \
    X(ActionListenerReady, ActionListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o),           \
      (e, c, o))                                                                                                   \
    X(KeyListenerReady, KeyListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o), (e, c, o))      \
    X(FocusListenerReady, FocusListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o), (e, c, o))  \
    X(ComponentListenerReady, ComponentListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o),     \
      (e, c, o))                                                                                                   \
    X(TextListenerReady, TextListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o), (e, c, o))    \
    X(JTextListenerReady, JTextListenerReady, "(" JPTR_SIG ")V", void, (JNIEnv * e, jclass c, jptr o), (e, c, o))  \
    X(NoParamEvent, NoParamEvent, "(" JPTR_SIG SORREL_STR ")V", void, (JNIEnv * e, jclass c, jptr o, jstring n),   \
      (e, c, o, n))                                                                                                \
    /* The peer's spelling; Java code depends on it. */                                                            \
    X(TowParamEvent, TowParamEvent, "(" JPTR_SIG SORREL_STR "II)V", void,                                          \
      (JNIEnv * e, jclass c, jptr o, jstring n, jint a, jint b), (e, c, o, n, a, b))                               \
    X(ProxyRetain, ProxyRetain, "(J)V", void, (JNIEnv * e, jclass c, jlong id), (e, c, id))                        \
    X(ProxyGone, ProxyGone, "(J)V", void, (JNIEnv * e, jclass c, jlong id), (e, c, id))                            \
    X(ProxyMethod, ProxyMethodNumber, "(" SORREL_STR SORREL_STR ")I", jint,                                        \
      (JNIEnv * e, jclass c, jstring n, jstring r), (e, c, n, r))                                                  \
    X(ProxyValue, ProxyValue, "(JIIJJJ[Ljava/lang/Object;Z)J", jlong,                                              \
      (JNIEnv * e, jclass c, jlong id, jint m, jint n, jlong k, jlong a, jlong b, jobjectArray r, jboolean any),   \
      (e, c, id, m, n, k, a, b, r, any))                                                                           \
    X(ChooseOverload, ChooseOverload, "(" SORREL_STR "[" SORREL_STR "[Z[I[Ljava/lang/Object;)I", jint,            \
      (JNIEnv * e, jclass c, jstring n, jobjectArray d, jbooleanArray v, jintArray k, jobjectArray a),              \
      (e, c, n, d, v, k, a))                                                                                        \
    X(ProxyObject, ProxyObject, "(JIIJJJ[Ljava/lang/Object;Z)Ljava/lang/Object;", jobject,                         \
      (JNIEnv * e, jclass c, jlong id, jint m, jint n, jlong k, jlong a, jlong b, jobjectArray r, jboolean any),   \
      (e, c, id, m, n, k, a, b, r, any))                                                                           \
    X(ScriptErrorUncaught, ScriptErrorUncaught, "(" SORREL_STR ")Z", jboolean, (JNIEnv * e, jclass c, jstring t),  \
      (e, c, t))

namespace sorrel {

#define SORREL_DECLARE(name, impl, descriptor, result, params, args) result JNICALL impl params;
SORREL_PEER_NATIVES(SORREL_DECLARE)
#undef SORREL_DECLARE

// Registers every native of the list with the peer class; false (reported)
// when the class refuses one.
bool RegisterPeerNatives(JNIEnv* env, jclass bridge);

// The descriptors registered, by Java name (null for a name not in the
// list): what a test compares with the peer's declarations.
const char* PeerNativeDescriptor(const char* name);

}  // namespace sorrel

// The Java bridge's object record and its process-wide state. What the
// parts offer each other is in parts.h.
#pragma once

#include <atomic>
#include <jni.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "holm/host/host_records.h"
#include "holm/host/host_values.h"
#include "holm/platform/platform.h"

// Host record addresses cross the JNI in a pointer-wide Java integer.
#if defined(__i386__)
using jptr = jint;
#define JPTR_SIG "I"
#define JPTR_FIELD i
#else
using jptr = jlong;
#define JPTR_SIG "J"
#define JPTR_FIELD j
#endif

#pragma pack(push, 1)
// Object record of a Java-backed object.
struct JavaObject {
    HOLM_OBJECT_HEADER_FIELDS
    char* title;     // 232: JFrame title, a 256-byte block owned by the object
    jclass clazz;    // 236: global reference, owned by the record
    int32_t handle;  // 240: handle in the peer's object table; 0 when none
    uint16_t methodCapacity;  // 244: records the method table has room for
    uint16_t fieldCapacity;   // 246: records the field table has room for
};
#pragma pack(pop)
static_assert(offsetof(JavaObject, title) == (sizeof(void*) == 4 ? 232 : 252));
static_assert(offsetof(JavaObject, clazz) == (sizeof(void*) == 4 ? 236 : 260));
static_assert(offsetof(JavaObject, handle) == (sizeof(void*) == 4 ? 240 : 268));
static_assert(sizeof(JavaObject) == (sizeof(void*) == 4 ? 248 : 276));

inline JavaObject* AsJava(_hobject* o) { return reinterpret_cast<JavaObject*>(o); }

// What Java code may ask of class creation (LBridge.SetNotJavaClass): the
// peer sends the number.
enum NotJavaClassMode : int32_t {
    kMakeClasses = 0,      // classes are made; wrapping needs a registered class
    kRefuseClasses = 1,    // no classes are made and nothing is wrapped
    // Any other value: no classes are made; objects are wrapped without the
    // registered-class test.
};

// The bridge's state. Threads: the start-up fields are written once, by the
// thread that starts the bridge (SetDefaultVM or LBridge's HintJEnv, under
// the start-up lock) before any other thread can use the bridge, and are only
// read afterwards; the method ids are the VM's and valid on every thread.
struct JavaGlobals {
    hVM* hostVM;        // start-up: the host's records
    hEnv* hostEnv;      // start-up
    hFactory* factory;  // start-up: this bridge's factory
    const wchar16* classPath;  // start-up: the host's text, lent for start-up only
    std::atomic<int32_t> notJavaClass;  // NotJavaClassMode; written by Java code at any time
    holm::platform::HMODULE jvmLibrary;   // start-up
    holm::platform::HMODULE hostLibrary;  // start-up
    JavaVM* javaVM;      // start-up
    int32_t jniVersion;  // start-up: the version the VM accepted
    jclass bridgeClass;  // start-up: global reference, kept for the process
    jmethodID midSetDefaultVM;
    jmethodID midGetObject;
    jmethodID midSetObject;
    jmethodID midRecvObjectFieldCount;
    jmethodID midRecvObjectFields;
    jmethodID midSetEvnets;  // the peer's spelling; Java code depends on it
    jobject bridgeObject;  // start-up: global reference, kept for the process
    jmethodID midReleaseObject;  // LBridge.releaseObject, for handles a record owns
    jmethodID midDropEvents;     // LBridge.dropEvents, for records that got listeners
    jmethodID midClassId;        // LBridge.classId: which kept description an object takes
    jmethodID midClassOnly;      // LBridge.classOnly: what describes a class that has no instance
    jmethodID midReserveChunk;   // LBridge.reserveChunk and chunk: slots of the object table
    jmethodID midChunk;          // that this side fills itself (handles.cpp)
};
extern JavaGlobals g_java;

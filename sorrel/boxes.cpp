// Boxed values: host numbers and booleans passed where Java expects an
// Object or a wrapper class, and Java references handed back to the host as
// plain values (strings, numbers, booleans) or as object records.
#include <cstring>
#include <string>

#include "globals.h"

namespace sorrel {

namespace {

struct Wrapper {
    const char* name;       // slash name
    const char* valueOf;    // descriptor of the static valueOf
    const char* unbox;      // method giving the primitive back
    const char* unboxSig;
    jclass cls = nullptr;   // global reference
    jmethodID box = nullptr;
    jmethodID value = nullptr;
};

enum { kInteger, kLong, kDouble, kFloat, kShort, kByte, kBoolean, kCharacter, kWrappers };
Wrapper g_wrappers[kWrappers] = {
    {"java/lang/Integer", "(I)Ljava/lang/Integer;", "intValue", "()I"},
    {"java/lang/Long", "(J)Ljava/lang/Long;", "longValue", "()J"},
    {"java/lang/Double", "(D)Ljava/lang/Double;", "doubleValue", "()D"},
    {"java/lang/Float", "(F)Ljava/lang/Float;", "floatValue", "()F"},
    {"java/lang/Short", "(S)Ljava/lang/Short;", "shortValue", "()S"},
    {"java/lang/Byte", "(B)Ljava/lang/Byte;", "byteValue", "()B"},
    {"java/lang/Boolean", "(Z)Ljava/lang/Boolean;", "booleanValue", "()Z"},
    {"java/lang/Character", "(C)Ljava/lang/Character;", "charValue", "()C"},
};
jclass g_string = nullptr;

bool Is(const char* type, size_t n, const char* name) {
    return std::strlen(name) == n && std::memcmp(type, name, n) == 0;
}

// The wrapper a host value boxes to when the parameter takes any object.
int NaturalWrapper(int32_t kind) {
    switch (kind) {
        case HVK_INT: return kInteger;
        case HVK_INT64: return kLong;
        case HVK_DOUBLE:
        case HVK_LDOUBLE: return kDouble;
        case HVK_FLOAT: return kFloat;
        case HVK_SHORT: return kShort;
        case HVK_BYTE: return kByte;
        case HVK_UINT: return kBoolean;
        case HVK_WCHAR: return kCharacter;
        default: return -1;
    }
}

}  // namespace

bool BindBoxes(JNIEnv* env) {
    if (g_string) return true;
    for (auto& w : g_wrappers) {
        jclass c = env->FindClass(w.name);
        if (TakeException(env, w.name) || !c) return false;
        if (!w.cls) w.cls = static_cast<jclass>(env->NewGlobalRef(c));
        w.box = env->GetStaticMethodID(c, "valueOf", w.valueOf);
        w.value = env->GetMethodID(c, w.unbox, w.unboxSig);
        env->DeleteLocalRef(c);
        if (TakeException(env, w.name) || !w.box || !w.value) return false;
    }
    jclass s = env->FindClass("java/lang/String");
    if (TakeException(env, "java/lang/String") || !s) return false;
    g_string = static_cast<jclass>(env->NewGlobalRef(s));
    env->DeleteLocalRef(s);
    return true;
}

jobject Box(JNIEnv* env, hValue* v, const char* type, size_t n) {
    const int natural = NaturalWrapper(v->kind);
    if (natural < 0 || !g_string) return nullptr;
    int w = -1;
    if (Is(type, n, "Ljava/lang/Object") || Is(type, n, "Ljava/io/Serializable") ||
        Is(type, n, "Ljava/lang/Comparable") || Is(type, n, "Ljava/lang/constant/Constable")) {
        w = natural;
    } else if (Is(type, n, "Ljava/lang/Number")) {
        w = natural == kBoolean || natural == kCharacter ? -1 : natural;
    } else {
        for (int i = 0; i < kWrappers; ++i)
            if (n == std::strlen(g_wrappers[i].name) + 1 && type[0] == 'L' &&
                std::memcmp(type + 1, g_wrappers[i].name, n - 1) == 0)
                w = i;
    }
    if (w < 0) return nullptr;
    const Wrapper& b = g_wrappers[w];
    jvalue arg;
    switch (w) {
        case kInteger: arg.i = v->AsInt(); break;
        case kLong: arg.j = v->AsInt64(); break;
        case kDouble: arg.d = v->AsDouble(); break;
        case kFloat: arg.f = v->AsFloat(); break;
        case kShort: arg.s = v->AsShort(); break;
        case kByte: arg.b = jbyte(v->AsByte()); break;
        case kBoolean: arg.z = v->AsBool() ? JNI_TRUE : JNI_FALSE; break;
        default: arg.c = jchar(v->AsInt()); break;
    }
    jobject boxed = env->CallStaticObjectMethodA(b.cls, b.box, &arg);
    if (TakeException(env, "boxing failed")) return nullptr;
    return boxed;
}

}  // namespace sorrel

using namespace sorrel;

extern "C" {

// Hands a Java reference that a call or field read returned (HVK_HANDLE) to
// the host as a value, and releases the reference. Returns 0 for null (out
// untouched), 1 for a plain value in out (a string, or a number from a
// numeric wrapper or Character), 2 for a boolean in out (HVK_UINT 0 or 1),
// 3 for an object: a new, unreferenced object record in out (HVK_OBJECT),
// and -1 when the reference cannot be handed over (the reason in the host's
// error slot).
HOLM_EXPORT int32_t SorrelTakeReference(void* ref, hValue* out) {
    if (!ref || !out) return 0;
    JNIEnv* env = CurrentEnv();
    if (!env || !g_string) return -1;
    auto obj = static_cast<jobject>(ref);
    int32_t what = -1;
    // Texts and wrapped numbers make no local references; only making a new
    // object record gets a frame.
    if (env->IsInstanceOf(obj, g_string)) {
        if (StoreJavaText(env, static_cast<jstring>(obj), out)) what = 1;
    } else {
        for (int i = 0; i < kWrappers && what < 0; ++i) {
            const Wrapper& w = g_wrappers[i];
            if (!env->IsInstanceOf(obj, w.cls)) continue;
            switch (i) {
                case kInteger: *out = int32_t(env->CallIntMethod(obj, w.value)); break;
                case kShort: *out = int32_t(env->CallShortMethod(obj, w.value)); break;
                case kByte: *out = int32_t(env->CallByteMethod(obj, w.value)); break;
                case kLong: out->SetInt64(env->CallLongMethod(obj, w.value)); break;
                case kDouble: *out = double(env->CallDoubleMethod(obj, w.value)); break;
                case kFloat: *out = double(env->CallFloatMethod(obj, w.value)); break;
                case kBoolean: out->SetUInt(env->CallBooleanMethod(obj, w.value) ? 1 : 0); break;
                default: {
                    const jchar c = env->CallCharMethod(obj, w.value);
                    const char16_t text[2] = {char16_t(c), 0};
                    *out = text;
                    break;
                }
            }
            what = TakeException(env, "unboxing failed") ? -1 : (i == kBoolean ? 2 : 1);
        }
        if (what < 0 && !env->ExceptionCheck() && env->PushLocalFrame(16) == JNI_OK) {
            _hobject* record = WrapObject(env, obj);
            if (record) {
                *out = record;
                what = 3;
            }
            env->PopLocalFrame(nullptr);
        }
    }
    env->DeleteGlobalRef(obj);
    return what;
}

}  // extern "C"

extern "C" {
// 1 when two records of this bridge stand for the same Java object.
HOLM_EXPORT int32_t SorrelSameObject(_hobject* a, _hobject* b) {
    if (!a || !b) return 0;
    if (a == b) return 1;
    if (!HolmObjectIsJava(a) || !HolmObjectIsJava(b)) return 0;
    JNIEnv* env = CurrentEnv();
    if (!env) return 0;
    jobject x = ObjectOf(env, AsJava(a));
    jobject y = ObjectOf(env, AsJava(b));
    return x && y && env->IsSameObject(x, y) ? 1 : 0;
}
}

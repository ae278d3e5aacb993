// The JNI functions of each primitive type, made from the one table of Java
// types (kJavaPrimitives in jtypes.h): one row of function pointers per
// type, in that table's order, so that code picks a type's calls, field
// accessors and array functions by looking up its row instead of switching
// over descriptor letters. A value travels in a jvalue, in the member of
// its type.
//
// The forms here check nothing: the caller follows each with one
// TakeException (or DropException) as it would the JNI call itself.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "jtypes.h"

namespace sorrel {

struct PrimitiveOps {
    char letter;
    // Call<Type>MethodA and CallStatic<Type>MethodA (void: the result is empty).
    jvalue (*call)(JNIEnv*, jobject, jmethodID, const jvalue*);
    jvalue (*callStatic)(JNIEnv*, jclass, jmethodID, const jvalue*);
    // Get/Set<Type>Field and their static forms (null for void).
    jvalue (*getField)(JNIEnv*, jobject, jfieldID);
    jvalue (*getStaticField)(JNIEnv*, jclass, jfieldID);
    void (*setField)(JNIEnv*, jobject, jfieldID, const jvalue&);
    void (*setStaticField)(JNIEnv*, jclass, jfieldID, const jvalue&);
    // New<Type>Array, and one element through Get/Set<Type>ArrayRegion.
    jarray (*newArray)(JNIEnv*, jsize);
    void (*getElement)(JNIEnv*, jarray, jsize, jvalue*);
    void (*setElement)(JNIEnv*, jarray, jsize, const jvalue&);
    // A value's bits in a long (a float's or a double's raw bits, a boolean
    // as 0 or 1, the others widened) and back: how the peer passes
    // primitives to and from proxies.
    jlong (*toBits)(const jvalue&);
    jvalue (*fromBits)(jlong);
};

namespace detail {

// The JNI names of the primitive types, in the order of kJavaPrimitives
// (checked below): X(letter, Name, jtype, jvalue member, array type).
#define SORREL_JNI_PRIMITIVES(X)                   \
    X('Z', Boolean, jboolean, z, jbooleanArray)    \
    X('B', Byte, jbyte, b, jbyteArray)             \
    X('C', Char, jchar, c, jcharArray)             \
    X('S', Short, jshort, s, jshortArray)          \
    X('I', Int, jint, i, jintArray)                \
    X('J', Long, jlong, j, jlongArray)             \
    X('F', Float, jfloat, f, jfloatArray)          \
    X('D', Double, jdouble, d, jdoubleArray)

template <typename T>
jlong ToBits(T x) {
    if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) {
        int32_t raw;
        std::memcpy(&raw, &x, sizeof raw);
        return raw;
    } else if constexpr (std::is_floating_point_v<T>) {
        jlong raw;
        std::memcpy(&raw, &x, sizeof raw);
        return raw;
    } else if constexpr (std::is_same_v<T, jboolean>) {
        return x ? 1 : 0;
    } else {
        return jlong(x);
    }
}
template <typename T>
T FromBits(jlong bits) {
    T x;
    if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) {
        const int32_t raw = int32_t(bits);
        std::memcpy(&x, &raw, sizeof x);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::memcpy(&x, &bits, sizeof x);
    } else {
        x = T(bits);
    }
    return x;
}

#define SORREL_OPS_ROW(letter, Name, T, m, A)                                                                     \
    {letter,                                                                                                      \
     [](JNIEnv* e, jobject o, jmethodID id, const jvalue* a) { jvalue v; v.m = e->Call##Name##MethodA(o, id, a); return v; }, \
     [](JNIEnv* e, jclass c, jmethodID id, const jvalue* a) { jvalue v; v.m = e->CallStatic##Name##MethodA(c, id, a); return v; }, \
     [](JNIEnv* e, jobject o, jfieldID id) { jvalue v; v.m = e->Get##Name##Field(o, id); return v; },           \
     [](JNIEnv* e, jclass c, jfieldID id) { jvalue v; v.m = e->GetStatic##Name##Field(c, id); return v; },      \
     [](JNIEnv* e, jobject o, jfieldID id, const jvalue& v) { e->Set##Name##Field(o, id, v.m); },               \
     [](JNIEnv* e, jclass c, jfieldID id, const jvalue& v) { e->SetStatic##Name##Field(c, id, v.m); },          \
     [](JNIEnv* e, jsize n) -> jarray { return e->New##Name##Array(n); },                                       \
     [](JNIEnv* e, jarray a, jsize i, jvalue* v) { e->Get##Name##ArrayRegion(static_cast<A>(a), i, 1, &v->m); }, \
     [](JNIEnv* e, jarray a, jsize i, const jvalue& v) { e->Set##Name##ArrayRegion(static_cast<A>(a), i, 1, &v.m); }, \
     [](const jvalue& v) { return ToBits(v.m); },                                                                 \
     [](jlong bits) { jvalue v; v.m = FromBits<T>(bits); return v; }},

inline constexpr PrimitiveOps kOps[] = {
    SORREL_JNI_PRIMITIVES(SORREL_OPS_ROW)
    {'V',
     [](JNIEnv* e, jobject o, jmethodID id, const jvalue* a) { e->CallVoidMethodA(o, id, a); return jvalue{}; },
     [](JNIEnv* e, jclass c, jmethodID id, const jvalue* a) { e->CallStaticVoidMethodA(c, id, a); return jvalue{}; },
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef SORREL_OPS_ROW

constexpr bool OpsFollowTheTypesTable() {
    if (sizeof kOps / sizeof kOps[0] != kJavaPrimitiveCount) return false;
    for (size_t i = 0; i < kJavaPrimitiveCount; ++i)
        if (kOps[i].letter != kJavaPrimitives[i].letter) return false;
    return true;
}
static_assert(OpsFollowTheTypesTable(), "one row of JNI functions per row of kJavaPrimitives, in its order");

}  // namespace detail

// The row of a primitive type.
inline const PrimitiveOps& OpsOf(const JavaPrimitive& p) { return detail::kOps[&p - kJavaPrimitives]; }
namespace detail {
// Row numbers by letter (-1: no primitive), for the look-ups on every call.
struct RowsByLetter {
    signed char row[128];
    constexpr RowsByLetter() : row() {
        for (auto& r : row) r = -1;
        for (size_t i = 0; i < kJavaPrimitiveCount; ++i) row[size_t(kJavaPrimitives[i].letter)] = (signed char)i;
    }
};
inline constexpr RowsByLetter kRows{};
}  // namespace detail

// The row of a descriptor letter; null for 'L', '[' and others.
inline const PrimitiveOps* OpsOfLetter(char letter) {
    const int row = (unsigned char)letter < 128 ? detail::kRows.row[size_t(letter)] : -1;
    return row < 0 ? nullptr : &detail::kOps[row];
}

}  // namespace sorrel

// Java arrays for the host: their length, elements read and written, and
// the bytes of a byte[].
#include <cstring>
#include <string>
#include <string_view>

#include "parts.h"
#include "jtypes.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

jmethodID g_classGetName = nullptr;

// The descriptor of an array object's type ("[I", "[Ljava/lang/String;"),
// or empty when the object is no array.
std::string ArrayType(JNIEnv* env, jobject array) {
    if (!array) return {};
    LocalRef<jclass> c(env, env->GetObjectClass(array));
    if (!g_classGetName) {
        LocalRef<jclass> cc(env, env->FindClass("java/lang/Class"));
        if (cc) g_classGetName = env->GetMethodID(cc, "getName", "()Ljava/lang/String;");
    }
    std::string type;
    if (g_classGetName && c) {
        LocalRef<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(c, g_classGetName)));
        if (name && !env->ExceptionCheck()) {
            if (const char* chars = env->GetStringUTFChars(name, nullptr)) {
                if (chars[0] == '[')
                    for (const char* p = chars; *p; ++p) type += *p == '.' ? '/' : *p;
                env->ReleaseStringUTFChars(name, chars);
            }
        }
    }
    DropException(env);
    return type;
}

// The array behind a record, with its element letter ('L' for references);
// the letter is worked out once per record and kept in its flags.
constexpr char kArrayLetters[] = "ZBCSIJFDL";

jarray ArrayOf(JNIEnv* env, _hobject* obj, char* letter) {
    if (!obj || !LiveJavaRecord(obj)) return nullptr;
    JavaObject* jo = AsJava(obj);
    jobject o = ObjectOf(env, jo);
    if (!o) return nullptr;
    int32_t code = (jo->flags & kObjectArrayMask) >> kObjectArrayShift;
    if (code == 0) {
        const std::string type = ArrayType(env, o);
        code = 1;
        if (type.size() >= 2)
            if (const char* at = std::strchr(kArrayLetters, type[1] == '[' ? 'L' : type[1])) code = 2 + int32_t(at - kArrayLetters);
        jo->flags = (jo->flags & ~kObjectArrayMask) | (code << kObjectArrayShift);
    }
    if (code < 2) return nullptr;
    *letter = kArrayLetters[code - 2];
    return static_cast<jarray>(o);
}

// The array behind obj for an element read or write (with `value`, the
// value read into or written); null (reported) when there is none.
jarray ArrayToUse(JNIEnv* env, _hobject* obj, const hValue* value, char* letter) {
    jarray a = env && value ? ArrayOf(env, obj, letter) : nullptr;
    if (!a) ReportError("not a Java array");
    return a;
}

}  // namespace

// The length of the Java array behind an object of this bridge; -1 when it
// is not an array.
int32_t ArrayLength(_hobject* obj) {
    JNIEnv* env = CurrentEnv();
    char letter;
    jarray a = env ? ArrayOf(env, obj, &letter) : nullptr;
    return a ? env->GetArrayLength(a) : -1;
}

// Reads element `index` (from 0) of an array object into out: 1 a value, 2 a
// boolean (HVK_UINT 0 or 1), 0 when the index is outside the array (out
// untouched), -1 when obj is no array (the reason in the host's error slot).
// A reference element arrives as HVK_HANDLE, given back like a call's.
int32_t ArrayGet(_hobject* obj, int32_t index, hValue* out) {
    JNIEnv* env = CurrentEnv();
    char letter = 0;
    jarray a = ArrayToUse(env, obj, out, &letter);
    if (!a) return -1;
    if (index < 0 || index >= env->GetArrayLength(a)) return 0;
    out->Reset();
    const PrimitiveOps* ops = OpsOfLetter(letter);
    if (!ops) {
        const LocalRef<> e(env, env->GetObjectArrayElement(static_cast<jobjectArray>(a), index));
        if (TakeException(env, "array element")) return -1;
        PutHandle(env, out, e);
        return 1;
    }
    jvalue x;
    ops->getElement(env, a, index, &x);
    if (TakeException(env, "array element")) return -1;
    // A char is one UTF-16 unit (HVK_WCHAR); the others read as a script
    // gets them from a call.
    if (letter == 'C') {
        *out = wchar16(x.c);
        return 1;
    }
    return HostValueOf(letter, x, out);
}

// Writes element `index` (from 0) of an array object; 1 when written, 0 when
// the value does not fit or the index is outside (the reason in the host's
// error slot).
int32_t ArraySet(_hobject* obj, int32_t index, hValue* value) {
    JNIEnv* env = CurrentEnv();
    char letter = 0;
    jarray a = ArrayToUse(env, obj, value, &letter);
    if (!a) return 0;
    const jsize n = env->GetArrayLength(a);
    if (index < 0 || index >= n) {
        ReportError("index " + std::to_string(int64_t(index) + 1) + " is outside the array (1 to " + std::to_string(n) + ")");
        return 0;
    }
    std::string why;
    // Reference arrays name their element class; primitive ones have their letter.
    const std::string type = letter == 'L' ? ArrayType(env, a) : std::string{'[', letter};
    if (type.size() < 2) {
        ReportError("not a Java array");
        return 0;
    }
    if (StoreElement(env, a, index, std::string_view(type).substr(1), value, &why)) return 1;
    if (!why.empty()) ReportError(why);
    return 0;
}

// The bytes of a byte[] object: copies up to `size` of them into out and
// returns the array's length; -1 when obj is not a byte[].
int32_t ArrayBytes(_hobject* obj, char* out, int32_t size) {
    JNIEnv* env = CurrentEnv();
    char letter = 0;
    jarray a = env ? ArrayOf(env, obj, &letter) : nullptr;
    if (!a || letter != 'B') return -1;
    const jsize n = env->GetArrayLength(a);
    if (out && size > 0) env->GetByteArrayRegion(static_cast<jbyteArray>(a), 0, std::min(n, size), reinterpret_cast<jbyte*>(out));
    return n;
}

}  // namespace sorrel

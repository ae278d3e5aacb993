// Boxed values: host numbers and booleans passed where Java expects an
// Object or a wrapper class, and Java references handed back to the host as
// plain values (strings, numbers, booleans) or as object records.
#include <cstring>
#include <mutex>
#include <string>

#include "parts.h"
#include "jtypes.h"

namespace sorrel {

namespace {

// The wrapper classes, bound once: one per primitive type of kJavaPrimitives
// (void has none), in that table's order.
struct Wrapper {
    const JavaPrimitive* type = nullptr;
    jclass cls = nullptr;  // global reference
    jmethodID box = nullptr;
    jmethodID value = nullptr;
};
constexpr int kWrappers = int(kJavaPrimitiveCount) - 1;
Wrapper g_wrappers[kWrappers];
jclass g_string = nullptr;

// The wrappers in the order results are tested against them: the commonest first.
const Wrapper* g_byFrequency[kWrappers];

const Wrapper* WrapperOf(char letter) {
    for (const Wrapper& w : g_wrappers)
        if (w.type && w.type->letter == letter) return &w;
    return nullptr;
}

// The primitive a host value boxes to when the parameter takes any object.
char NaturalLetter(int32_t kind) {
    switch (kind) {
        case HVK_INT: return 'I';
        case HVK_INT64: return 'J';
        case HVK_DOUBLE:
        case HVK_LDOUBLE: return 'D';
        case HVK_FLOAT: return 'F';
        case HVK_SHORT: return 'S';
        case HVK_BYTE: return 'B';
        case HVK_UINT: return 'Z';
        case HVK_WCHAR: return 'C';
        default: return 0;
    }
}

bool Is(const char* type, size_t n, const char* name) {
    return std::strlen(name) == n && std::memcmp(type, name, n) == 0;
}

// Classes of results known to be neither strings nor wrappers, with the
// peer's number for each, most recently seen first: a loop that gets objects
// of one class back (iterators, entries) finds its class at once, without
// testing the wrappers and asking the peer for the number again. The
// references are the process's own (ClassRefOfId), so an entry dropped here
// leaves them to the records that use them.
struct PlainClass {
    jclass cls = nullptr;
    int classId = 0;
};
constexpr int kPlainClasses = 8;
std::mutex g_plainMutex;
PlainClass g_plain[kPlainClasses];  // guarded by g_plainMutex

PlainClass SeenPlainClass(JNIEnv* env, jclass cls) {
    std::lock_guard<std::mutex> lock(g_plainMutex);
    for (int i = 0; i < kPlainClasses && g_plain[i].cls; ++i) {
        if (!env->IsSameObject(cls, g_plain[i].cls)) continue;
        const PlainClass found = g_plain[i];
        for (int k = i; k > 0; --k) g_plain[k] = g_plain[k - 1];
        g_plain[0] = found;
        return found;
    }
    return {};
}

PlainClass NotePlainClass(JNIEnv* env, jobject obj, jclass cls) {
    jvalue arg;
    arg.l = obj;
    PlainClass seen;
    seen.classId = env->CallIntMethodA(g_java.bridgeObject, g_java.midClassId, &arg);
    if (TakeException(env, "cannot describe the class") || seen.classId <= 0) return {};
    seen.cls = ClassRefOfId(env, seen.classId, cls);
    if (!seen.cls) return {};
    std::lock_guard<std::mutex> lock(g_plainMutex);
    for (int k = kPlainClasses - 1; k > 0; --k) g_plain[k] = g_plain[k - 1];
    g_plain[0] = seen;
    return seen;
}

}  // namespace

bool BindBoxes(JNIEnv* env) {
    if (g_string) return true;
    int i = 0;
    for (const JavaPrimitive& p : kJavaPrimitives) {
        if (!p.box) continue;
        Wrapper& w = g_wrappers[i++];
        LocalRef<jclass> c(env, env->FindClass(p.box));
        if (TakeException(env, p.box) || !c) return false;
        w.type = &p;
        if (!w.cls) w.cls = GlobalRef<jclass>(env, c).release();
        w.box = env->GetStaticMethodID(c, "valueOf", p.valueOfSig);
        w.value = env->GetMethodID(c, p.unbox, p.unboxSig);
        if (TakeException(env, p.box) || !w.box || !w.value) return false;
    }
    int k = 0;
    for (char letter : {'I', 'J', 'D', 'Z', 'F', 'S', 'B', 'C'}) g_byFrequency[k++] = WrapperOf(letter);
    jclass s = env->FindClass("java/lang/String");
    if (TakeException(env, "java/lang/String") || !s) return false;
    g_string = ToGlobal(env, s);
    return true;
}

jobject Box(JNIEnv* env, hValue* v, const char* type, size_t n) {
    const char natural = NaturalLetter(v->kind);
    if (!natural || !g_string) return nullptr;
    char letter = 0;
    if (Is(type, n, "Ljava/lang/Object") || Is(type, n, "Ljava/io/Serializable") ||
        Is(type, n, "Ljava/lang/Comparable") || Is(type, n, "Ljava/lang/constant/Constable")) {
        letter = natural;
    } else if (Is(type, n, "Ljava/lang/Number")) {
        letter = natural == 'Z' || natural == 'C' ? 0 : natural;
    } else if (const JavaPrimitive* p = PrimitiveOfBox(std::string_view(type, n))) {
        letter = p->letter;
    }
    const Wrapper* w = letter ? WrapperOf(letter) : nullptr;
    if (!w || !w->cls) return nullptr;
    jvalue arg;
    switch (letter) {
        case 'I': arg.i = v->AsInt(); break;
        case 'J': arg.j = v->AsInt64(); break;
        case 'D': arg.d = v->AsDouble(); break;
        case 'F': arg.f = v->AsFloat(); break;
        case 'S': arg.s = v->AsShort(); break;
        case 'B': arg.b = jbyte(v->AsByte()); break;
        case 'Z': arg.z = v->AsBool() ? JNI_TRUE : JNI_FALSE; break;
        default: {
            // A text gives its first character; a number its 16-bit code.
            LWideString* t = v->kind == HVK_WSTRING || v->kind == HVK_ASTRING ? v->AsString() : nullptr;
            arg.c = t ? jchar(t->buffer && t->length > 0 ? t->buffer[0] : 0) : jchar(v->AsInt());
            break;
        }
    }
    jobject boxed = env->CallStaticObjectMethodA(w->cls, w->box, &arg);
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
    if (!env) return -1;
    GlobalRef<> owned = GlobalRef<>::Adopt(env, static_cast<jobject>(ref));
    if (!g_string) return -1;
    const jobject obj = owned;
    // An object of a class seen before as neither text nor wrapper becomes a
    // record at once.
    const LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    PlainClass plain = cls ? SeenPlainClass(env, cls) : PlainClass{};
    int32_t what = -1;
    if (!plain.cls) {
        // Texts and wrapped numbers make no local references.
        if (env->IsInstanceOf(obj, g_string)) {
            if (StoreJavaText(env, static_cast<jstring>(obj), out)) what = 1;
            return what;
        }
        for (const Wrapper* wp : g_byFrequency) {
            if (what >= 0) break;
            if (!wp) continue;
            const Wrapper& w = *wp;
            if (!w.cls || !env->IsInstanceOf(obj, w.cls)) continue;
            switch (w.type->letter) {
                case 'I': *out = int32_t(env->CallIntMethod(obj, w.value)); break;
                case 'S': *out = int32_t(env->CallShortMethod(obj, w.value)); break;
                case 'B': *out = int32_t(env->CallByteMethod(obj, w.value)); break;
                case 'J': out->SetInt64(env->CallLongMethod(obj, w.value)); break;
                case 'D': *out = double(env->CallDoubleMethod(obj, w.value)); break;
                case 'F': *out = double(env->CallFloatMethod(obj, w.value)); break;
                case 'Z': out->SetUInt(env->CallBooleanMethod(obj, w.value) ? 1 : 0); break;
                default: {
                    const jchar c = env->CallCharMethod(obj, w.value);
                    const char16_t text[2] = {char16_t(c), 0};
                    *out = text;
                    break;
                }
            }
            what = TakeException(env, "unboxing failed") ? -1 : (w.type->letter == 'Z' ? 2 : 1);
        }
        if (what >= 0 || env->ExceptionCheck()) return what;
        if (cls) plain = NotePlainClass(env, obj, cls);
    }
    // A new record: it takes the reference over.
    _hobject* record = WrapObject(env, owned.release(), true, plain.cls, plain.classId);
    if (record) {
        *out = record;
        what = 3;
    }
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

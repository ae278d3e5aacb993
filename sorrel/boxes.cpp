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
    jfieldID field = nullptr;  // its "value", read directly (no call into Java)
    char name[24] = {};        // dotted, for messages: "java.lang.Integer"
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

// The primitive a host value boxes to when the parameter takes any object:
// the type whose host kind the value has; 0 for other values.
char NaturalLetter(int32_t kind) {
    const JavaPrimitive* p = PrimitiveOfKind(kind);
    return p ? p->letter : 0;
}

// The top of Integer's cache of boxes (java.lang.Integer.IntegerCache.high
// may raise it above 127): read once.
jint g_integerCacheHigh = 127;

// Whether valueOf answers a value from the wrapper's cache (as opposed to a
// new object); anything but int, long, double and float counts as cached.
bool Cached(char letter, const jvalue& v) {
    switch (letter) {
        case 'I': return v.i >= -128 && v.i <= g_integerCacheHigh;
        case 'J': return v.j >= -128 && v.j <= 127;
        case 'D':
        case 'F': return false;
        default: return true;
    }
}

bool Is(const char* type, size_t n, const char* name) {
    return std::strlen(name) == n && std::memcmp(type, name, n) == 0;
}

// What a Java reference becomes for the host: a text, a number or boolean
// from its wrapper, or an object record. Decided by the object's class, and
// the classes seen are kept, most recent first: a loop that gets values of
// one class back (iterators, entries, Integers) finds its class at once.
// String and the wrappers are final, so their class alone says what an
// object is. The references are kept for the process (the bridge's own, or
// ClassRefOfId), so an entry dropped here leaves them to whoever uses them.
struct SeenClass {
    jclass cls = nullptr;
    const Wrapper* wrapper = nullptr;  // a wrapper class
    bool text = false;                 // java.lang.String
    int classId = 0;                   // other classes: the peer's number
};
constexpr int kSeenClasses = 8;
std::mutex g_seenMutex;
SeenClass g_seen[kSeenClasses];  // guarded by g_seenMutex

SeenClass FindSeenClass(JNIEnv* env, jclass cls) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    for (int i = 0; i < kSeenClasses && g_seen[i].cls; ++i) {
        if (!env->IsSameObject(cls, g_seen[i].cls)) continue;
        const SeenClass found = g_seen[i];
        for (int k = i; k > 0; --k) g_seen[k] = g_seen[k - 1];
        g_seen[0] = found;
        return found;
    }
    return {};
}

// The class of obj (whose class reference is cls) as FindSeenClass gives it,
// worked out and kept; no class (cls null) when it cannot be.
SeenClass NoteSeenClass(JNIEnv* env, jobject obj, jclass cls) {
    SeenClass seen;
    if (env->IsSameObject(cls, g_string)) {
        seen.cls = g_string;
        seen.text = true;
    }
    for (const Wrapper* w : g_byFrequency)
        if (!seen.cls && w && w->cls && env->IsSameObject(cls, w->cls)) {
            seen.cls = w->cls;
            seen.wrapper = w;
        }
    if (!seen.cls) {
        seen.classId = PeerClassId(env, obj);
        if (seen.classId <= 0) return {};
        seen.cls = ClassRefOfId(env, seen.classId, cls);
        if (!seen.cls) return {};
    }
    std::lock_guard<std::mutex> lock(g_seenMutex);
    for (int k = kSeenClasses - 1; k > 0; --k) g_seen[k] = g_seen[k - 1];
    g_seen[0] = seen;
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
        for (size_t k = 0; p.box[k] && k + 1 < sizeof w.name; ++k) w.name[k] = p.box[k] == '/' ? '.' : p.box[k];
        if (!w.cls) w.cls = NewGlobal(env, c.get()).release();
        w.box = env->GetStaticMethodID(c, "valueOf", p.valueOfSig);
        w.value = env->GetMethodID(c, p.unbox, p.unboxSig);
        if (TakeException(env, p.box) || !w.box || !w.value) return false;
        const char sig[2] = {p.letter, 0};
        w.field = env->GetFieldID(c, "value", sig);
        DropException(env);  // then the unboxing method serves
    }
    int k = 0;
    for (char letter : {'I', 'J', 'D', 'Z', 'F', 'S', 'B', 'C'}) g_byFrequency[k++] = WrapperOf(letter);
    {
        const LocalRef<jclass> cache(env, env->FindClass("java/lang/Integer$IntegerCache"));
        jfieldID high = cache ? env->GetStaticFieldID(cache, "high", "I") : nullptr;
        if (high) g_integerCacheHigh = env->GetStaticIntField(cache, high);
        if (DropException(env) || !high) {  // unknown: every int goes through valueOf
            g_integerCacheHigh = INT32_MAX;
        }
    }
    jclass s = env->FindClass("java/lang/String");
    if (TakeException(env, "java/lang/String") || !s) return false;
    g_string = ToGlobal(env, s);
    return true;
}

bool BoxedValue(hValue* v, char letter, jvalue* out, std::string* why) {
    // What the box's primitive takes, by Java's rules: a Byte takes 100 and
    // not 200 (which would wrap to -56), a Boolean a boolean and no number,
    // a Character one character.
    const Wrapper* w = WrapperOf(letter);
    std::string scratch;
    return ToJavaPrimitive(v, letter, out, why ? why : &scratch, true, w && w->name[0] ? w->name : nullptr);
}

int32_t HostValueOf(char letter, const jvalue& v, hValue* out) {
    switch (letter) {
        case 'I': *out = int32_t(v.i); break;
        case 'S': *out = int32_t(v.s); break;
        case 'B': *out = int32_t(v.b); break;
        case 'J': out->SetInt64(v.j); break;
        case 'D': *out = v.d; break;
        case 'F': *out = double(v.f); break;
        case 'Z': out->SetUInt(v.z ? 1 : 0); return 2;
        default: {
            // One unit, U+0000 included (a text made from a terminated
            // string would lose it).
            const char16_t c = char16_t(v.c);
            *out = u"";
            if (LWideString* s = out->AsString()) s->Copy(&c, 1);
            break;
        }
    }
    return 1;
}

bool UnboxedValue(JNIEnv* env, jobject obj, char letter, jvalue* out) {
    const Wrapper* w = WrapperOf(letter);
    if (!w || !w->cls || !obj) return false;
    // The wrapper's value field when it could be bound, else its unboxing method.
    const PrimitiveOps& ops = OpsOf(*w->type);
    *out = w->field ? ops.getField(env, obj, w->field) : ops.call(env, obj, w->value, nullptr);
    return !TakeException(env, "unboxing failed");
}

jobject Box(JNIEnv* env, hValue* v, const char* type, size_t n, std::string* why) {
    if (!g_string) return nullptr;
    const char natural = NaturalLetter(v->kind);  // 0 for a text: a Character alone takes one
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
    jvalue arg;
    if (!w || !w->cls) return nullptr;
    // A text boxes only as a Character (an empty one, or a longer one,
    // not at all); other values as the box's primitive takes them.
    const bool text = v->kind == HVK_WSTRING || v->kind == HVK_ASTRING;
    if (text && letter != 'C') return nullptr;
    if (!text && !natural) return nullptr;
    if (!BoxedValue(v, letter, &arg, why)) return nullptr;
    // valueOf gives a new object for values outside the wrapper's cache
    // (always for Double and Float): made here without the call into Java.
    if (w->field && !Cached(letter, arg)) {
        jobject boxed = env->AllocObject(w->cls);
        if (!boxed) {
            DropException(env);
            return nullptr;
        }
        OpsOf(*w->type).setField(env, boxed, w->field, arg);  // cannot throw: the field is the wrapper's own
        return boxed;
    }
    jobject boxed;
    return Checked(env, "boxing failed", &boxed, &JNIEnv::CallStaticObjectMethodA, w->cls, w->box, &arg) ? boxed
                                                                                                       : nullptr;
}

int32_t TakeValue(JNIEnv* env, jobject obj, hValue* out, bool keepObjects, bool* tookOver) {
    if (!obj) return 0;
    const LocalRef<jclass> cls(env, env->GetObjectClass(obj));
    if (!cls) return -1;
    SeenClass seen = FindSeenClass(env, cls);
    if (!seen.cls) seen = NoteSeenClass(env, obj, cls);
    if (seen.text) return StoreJavaText(env, static_cast<jstring>(obj), out) ? 1 : -1;
    // Kept as references: a Boolean (a host value cannot tell a boolean
    // from the number 1) and objects.
    const bool boolean = seen.wrapper && seen.wrapper->type->letter == 'Z';
    if (seen.wrapper && !(keepObjects && boolean)) {
        const char letter = seen.wrapper->type->letter;
        jvalue v{};
        return UnboxedValue(env, obj, letter, &v) ? HostValueOf(letter, v, out) : -1;
    }
    if (keepObjects) {
        return PutHandle(env, out, obj) ? 4 : -1;
    }
    if (env->ExceptionCheck()) return -1;
    // A new record: it takes the (global) reference over.
    if (tookOver) *tookOver = true;
    _hobject* record = WrapObject(env, obj, tookOver != nullptr, seen.cls, seen.classId);
    if (!record) return -1;
    *out = record;
    return 3;
}

// Hands a Java reference that a call or field read returned (HVK_HANDLE) to
// the host as a value, and releases the reference. Returns 0 for null (out
// untouched), 1 for a plain value in out (a string, or a number from a
// numeric wrapper or Character), 2 for a boolean in out (HVK_UINT 0 or 1),
// 3 for an object: a new, unreferenced object record in out (HVK_OBJECT),
// and -1 when the reference cannot be handed over (the reason in the host's
// error slot).
int32_t TakeReference(void* ref, hValue* out) {
    if (!ref || !out) return 0;
    JNIEnv* env = CurrentEnv();
    if (!env) return -1;
    GlobalRef<> owned(env, static_cast<jobject>(ref));
    if (!g_string) return -1;
    bool tookOver = false;
    const int32_t what = TakeValue(env, owned, out, false, &tookOver);
    if (tookOver) owned.release();  // a record took it over (or let it go when it could not be made)
    return what;
}

// 1 when two records of this bridge stand for the same Java object.
int32_t SameObject(_hobject* a, _hobject* b) {
    if (!a || !b) return 0;
    if (a == b) return 1;
    if (!HolmObjectIsJava(a) || !HolmObjectIsJava(b)) return 0;
    JNIEnv* env = CurrentEnv();
    if (!env) return 0;
    jobject x = ObjectOf(env, AsJava(a));
    jobject y = ObjectOf(env, AsJava(b));
    return x && y && env->IsSameObject(x, y) ? 1 : 0;
}

}  // namespace sorrel

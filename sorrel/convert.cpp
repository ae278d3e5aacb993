// Host values to Java values: the arguments of calls and constructors, the
// elements of arrays made from script lists, and variable-arity arguments.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "parts.h"
#include "intake.h"
#include "jtypes.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

bool IsText(const hValue* v) { return v->kind == HVK_WSTRING || v->kind == HVK_ASTRING; }
bool IsNone(const hValue* v) { return !v || v->kind == 0 || v->kind == HVK_VOID; }

bool IsIntegerKind(int32_t k) { return k == HVK_INT || k == HVK_INT64 || k == HVK_SHORT || k == HVK_BYTE; }
bool IsNumberKind(int32_t k) { return IsIntegerKind(k) || k == HVK_DOUBLE || k == HVK_FLOAT || k == HVK_LDOUBLE; }

// What a value is, for messages.
std::string KindName(const hValue* v) {
    if (IsNone(v)) return "nil";
    switch (v->kind) {
        case HVK_UINT: return "a boolean";
        case HVK_WSTRING:
        case HVK_ASTRING: return "a string";
        case HVK_LIST: return "a table";
        case HVK_OBJECT:
            // A host object of another kind is the script's (a function, a
            // table of functions): Java sees it only through an interface.
            return v->object && !HolmObjectIsJava(v->object) ? "a script object" : "an object";
        case HVK_HANDLE: return "an object";
        default: return IsNumberKind(v->kind) ? "a number" : "a value";
    }
}

// A number as a message shows it: 200, -1.5, NaN.
std::string NumberText(const hValue* v) {
    if (IsIntegerKind(v->kind)) return std::to_string(v->AsInt64());
    const double d = v->AsDouble();
    if (std::isnan(d)) return "NaN";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

}  // namespace

std::string ClassName(JNIEnv* env, jclass c) {
    static std::atomic<jmethodID> getName{nullptr};
    if (!c) return {};
    if (!getName.load(std::memory_order_acquire)) {
        const LocalRef<jclass> classClass(env, env->GetObjectClass(c));
        getName.store(classClass ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr);
    }
    std::string name;
    if (getName.load() && !env->ExceptionCheck()) {
        const LocalRef<jstring> n(env, static_cast<jstring>(env->CallObjectMethod(c, getName.load())));
        if (n && !env->ExceptionCheck())
            if (const char* chars = env->GetStringUTFChars(n, nullptr)) {
                name = chars;
                env->ReleaseStringUTFChars(n, chars);
            }
    }
    DropException(env);
    return name;
}

// The types a host text arrives as a Java string for: String and its
// supertypes.
bool TakesString(std::string_view type) {
    static constexpr std::string_view kStringTypes[] = {
        "Ljava/lang/String;",     "Ljava/lang/Object;",           "Ljava/lang/CharSequence;",
        "Ljava/lang/Comparable;", "Ljava/io/Serializable;",       "Ljava/lang/constant/Constable;",
        "Ljava/lang/constant/ConstantDesc;"};
    for (std::string_view t : kStringTypes)
        if (type == t) return true;
    return false;
}

// The types a script list arrives as an Object[] for.
bool TakesObjectArray(std::string_view type) {
    return type == "Ljava/lang/Object;" || type == "Ljava/io/Serializable;" || type == "Ljava/lang/Cloneable;";
}

// The types a script list arrives as a java.util.ArrayList for.
bool TakesList(std::string_view type) {
    return type == "Ljava/util/List;" || type == "Ljava/util/Collection;" || type == "Ljava/lang/Iterable;" ||
           type == "Ljava/util/ArrayList;" || type == "Ljava/util/AbstractList;";
}

namespace {

// A new java.util.ArrayList holding the elements of an Object[] (a new
// local reference), or null with *why set.
jobject NewArrayList(JNIEnv* env, jobjectArray items, std::string* why) {
    static std::atomic<jmethodID> asList{nullptr}, make{nullptr};
    KnownClass* arrays = KnownClassNamed(env, "java/util/Arrays");
    KnownClass* arrayList = arrays ? KnownClassNamed(env, "java/util/ArrayList") : nullptr;
    if (!arrayList) {
        DropException(env);
        *why = "cannot find java.util.ArrayList";
        return nullptr;
    }
    if (!asList.load(std::memory_order_acquire)) {  // once: `make` is stored first
        jmethodID a = env->GetStaticMethodID(arrays->cls, "asList", "([Ljava/lang/Object;)Ljava/util/List;");
        jmethodID m = a ? env->GetMethodID(arrayList->cls, "<init>", "(Ljava/util/Collection;)V") : nullptr;
        if (DropException(env) || !a || !m) {
            *why = "cannot make a java.util.ArrayList";
            return nullptr;
        }
        make.store(m, std::memory_order_release);
        asList.store(a, std::memory_order_release);
    }
    const LocalRef<> view(env, env->CallStaticObjectMethod(arrays->cls, asList.load(std::memory_order_acquire), items));
    jobject list = view && !env->ExceptionCheck()
                       ? env->NewObject(arrayList->cls, make.load(std::memory_order_acquire), view.get())
                       : nullptr;
    if (DropException(env) || !list) {
        if (list) env->DeleteLocalRef(list);
        *why = "cannot make a java.util.ArrayList";
        return nullptr;
    }
    return list;
}

// The name of an object's class ("java.util.HashMap"), for messages; "" when
// it cannot be had.
std::string ClassNameOf(JNIEnv* env, jobject obj) {
    if (!obj) return {};
    const LocalRef<jclass> c(env, env->GetObjectClass(obj));
    return c ? ClassName(env, c.get()) : std::string();
}

// A Java string from a narrow (UTF-8) text that a value points at. ASCII
// is the same in the VM's modified UTF-8; anything else goes through UTF-16.
jstring NarrowJavaString(JNIEnv* env, const char* text) {
    size_t n = 0;
    bool ascii = true;
    for (; text[n]; ++n) ascii = ascii && static_cast<unsigned char>(text[n]) < 0x80;
    if (ascii) return env->NewStringUTF(text);
    if (n > size_t(INT32_MAX)) return nullptr;
    std::u16string wide = holm::wtext::FromUtf8(text, n);
    return env->NewString(reinterpret_cast<const jchar*>(wide.data()), jsize(wide.size()));
}

// Java strings of the short texts scripts pass, kept: scripts pass the same
// texts (keys, names, separators) again and again, and making a Java string
// costs an allocation in the VM's heap each time. Strings are immutable, so
// one object per text serves every call, as the VM's own literals do.
// Direct-mapped by a hash of the text; an entry lost to another text lets go
// of its string. Guarded by g_textsMutex; a caller gets its own local
// reference, so that an entry replaced meanwhile does not pull the string
// from under a call.
namespace {

constexpr size_t kKeptTextBytes = 96;
constexpr size_t kKeptTexts = 512;
struct KeptText {
    uint32_t length = 0;
    jstring string = nullptr;  // global reference
    char text[kKeptTextBytes];
};
std::mutex g_textsMutex;
KeptText* const g_texts = new KeptText[kKeptTexts];

size_t TextSlot(const char* text, size_t n) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return size_t(h ^ (h >> 29)) % kKeptTexts;
}

}  // namespace

jstring KeptJavaString(JNIEnv* env, const char* text) {
    const size_t n = std::strlen(text);
    if (n >= kKeptTextBytes) return NarrowJavaString(env, text);
    KeptText& slot = g_texts[TextSlot(text, n)];
    {
        std::lock_guard<std::mutex> lock(g_textsMutex);
        if (slot.string && slot.length == n && std::memcmp(slot.text, text, n) == 0)
            return static_cast<jstring>(env->NewLocalRef(slot.string));
    }
    jstring made = NarrowJavaString(env, text);
    if (!made) return nullptr;
    auto* global = static_cast<jstring>(env->NewGlobalRef(made));
    if (!global) return made;
    jstring replaced;
    {
        std::lock_guard<std::mutex> lock(g_textsMutex);
        replaced = slot.string;
        slot.string = global;
        slot.length = uint32_t(n);
        std::memcpy(slot.text, text, n);
    }
    if (replaced) env->DeleteGlobalRef(replaced);
    return made;
}

jstring JavaString(JNIEnv* env, hValue* v) {
    if (v->kind == HVK_ASTRING && !v->string && v->AStringPointer()) return NarrowJavaString(env, v->AStringPointer());
    LWideString* s = v->AsString();
    if (!s) return nullptr;
    return env->NewString(reinterpret_cast<const jchar*>(s->buffer ? s->buffer : u""), s->buffer ? s->length : 0);
}

// The bytes of a text (UTF-8) as a new byte[]; its UTF-16 units as a char[].
jarray TextArray(JNIEnv* env, hValue* v, char letter) {
    if (letter == 'B') {
        std::string bytes;
        if (v->kind == HVK_ASTRING && !v->string && v->AStringPointer()) {
            bytes = v->AStringPointer();
        } else if (LWideString* s = v->AsString(); s && s->buffer) {
            bytes = holm::wtext::ToUtf8(std::u16string(s->buffer, size_t(s->length)));
        }
        jbyteArray a = env->NewByteArray(jsize(bytes.size()));
        if (a && !bytes.empty()) env->SetByteArrayRegion(a, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
        return a;
    }
    std::u16string units;
    if (v->kind == HVK_ASTRING && !v->string && v->AStringPointer()) {
        units = holm::wtext::FromUtf8(v->AStringPointer());
    } else if (LWideString* s = v->AsString(); s && s->buffer) {
        units.assign(s->buffer, size_t(s->length));
    }
    jcharArray a = env->NewCharArray(jsize(units.size()));
    if (a && !units.empty()) env->SetCharArrayRegion(a, 0, jsize(units.size()), reinterpret_cast<const jchar*>(units.data()));
    return a;
}

}  // namespace

jclass TypeClass(JNIEnv* env, std::string_view type) {
    if (type.empty()) return nullptr;
    if (type[0] == 'L') return DescriptorClass(env, type.substr(0, type.size() - (type.back() == ';' ? 1 : 0)));
    if (type[0] != '[') return nullptr;
    KnownClass* known = KnownClassNamed(env, type);  // FindClass takes arrays in descriptor form
    DropException(env);
    return known ? known->cls : nullptr;
}


// Stores a value as element i of an array whose element type is
// `component` (its letter first). False with *why set when the value does
// not fit, or with *why empty when the VM refused it (reported already).
bool StoreElement(JNIEnv* env, jarray array, jsize i, std::string_view component, hValue* v, std::string* why) {
    const char letter = component[0];
    if (letter == 'L' || letter == '[') {
        jobject o = nullptr;
        bool made = false;
        if (!ToJavaReference(env, v, component, &o, &made, why)) return false;
        LocalRef<> owned(env, made ? o : nullptr);
        env->SetObjectArrayElement(static_cast<jobjectArray>(array), i, o);
    } else {
        jvalue x;
        if (!ToJavaPrimitive(v, letter, &x, why, true)) return false;
        OpsOfLetter(letter)->setElement(env, array, i, x);
    }
    if (TakeException(env, "cannot store the element")) {
        why->clear();
        return false;
    }
    return true;
}

namespace {

// Fills element i of a new array from a value.
template <typename Items>
jarray NewArray(JNIEnv* env, std::string_view type, int count, Items item, std::string* why) {
    const std::string_view component = type.substr(1);
    jarray array = nullptr;
    const char letter = component[0];
    if (const PrimitiveOps* ops = OpsOfLetter(letter); ops && ops->newArray) {  // not void
        array = ops->newArray(env, count);
    } else {
        jclass c = TypeClass(env, component);
        if (!c) {
            *why = "cannot find the class of " + JavaTypeName(component);
            return nullptr;
        }
        array = env->NewObjectArray(count, c, nullptr);
    }
    if (DropException(env) || !array) {
        *why = "cannot make a Java array of " + std::to_string(count) + " elements";
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        hValue* v = item(i);
        if (!v) continue;  // left as the VM made it: zero or null
        std::string elementWhy;
        const bool ok = StoreElement(env, array, i, component, v, &elementWhy);
        if (!ok && elementWhy.empty()) elementWhy = "the array refused it";
        if (!ok) {
            LocalRef<jarray> dropped(env, array);
            *why = "element " + std::to_string(i + 1) + ": " + elementWhy;
            return nullptr;
        }
    }
    return array;
}

}  // namespace

std::string JavaTypeName(std::string_view type) {
    int dims = 0;
    while (!type.empty() && type[0] == '[') {
        ++dims;
        type.remove_prefix(1);
    }
    std::string name;
    if (!type.empty() && type[0] == 'L') {
        type.remove_prefix(1);
        if (!type.empty() && type.back() == ';') type.remove_suffix(1);
        for (char c : type) name += c == '/' ? '.' : c;
    } else if (const JavaPrimitive* p = type.empty() ? nullptr : PrimitiveOfLetter(type[0])) {
        name = std::string(p->keyword);
    } else {
        name = std::string(type);
    }
    for (int i = 0; i < dims; ++i) name += "[]";
    return name;
}

jobject ReferenceOf(JNIEnv* env, hValue* v) {
    if (v->kind == HVK_OBJECT && v->object) {
        if (!HolmObjectIsJava(v->object)) return nullptr;
        return ObjectOf(env, AsJava(v->object));
    }
    if (v->kind == HVK_HANDLE) return HandleIn(v);
    return nullptr;  // numbers and everything else: no reference
}

jclass DescriptorClass(JNIEnv* env, std::string_view type) {
    if (type.size() < 2 || type[0] != 'L') return nullptr;
    KnownClass* known = KnownClassNamed(env, type.substr(1));
    DropException(env);
    return known ? known->cls : nullptr;
}

jobject ArgumentReference(JNIEnv* env, hValue* v, std::string_view type) {
    if (v->kind == HVK_OBJECT && v->object && HolmObjectIsJava(v->object)) {
        JavaObject* jo = AsJava(v->object);
        if ((jo->flags & kObjectClassObject) && jo->clazz &&
            ((jo->flags & kObjectClassOnly) || type == "Ljava/lang/Class;"))
            return jo->clazz;
    }
    return ReferenceOf(env, v);
}

int ObjectFits(JNIEnv* env, hValue* v, std::string_view type) {
    return ReferenceFits(env, v ? ArgumentReference(env, v, type) : nullptr, type);
}

int ReferenceFits(JNIEnv* env, jobject ref, std::string_view type) {
    if (!ref) return -1;
    if (type.empty()) return -1;
    if (type[0] == '[') {  // arrays are found by their whole descriptor
        jclass want = TypeClass(env, type);
        return want ? (env->IsInstanceOf(ref, want) ? 1 : 0) : -1;
    }
    if (type.back() == ';') type.remove_suffix(1);
    if (type == "Ljava/lang/Object") return 1;
    jclass want = DescriptorClass(env, type);
    if (!want) return -1;
    return env->IsInstanceOf(ref, want) ? 1 : 0;
}

namespace {

std::atomic<bool> g_scriptRules{false};

}  // namespace

void UseScriptRules(bool on) { g_scriptRules.store(on, std::memory_order_relaxed); }

bool ScriptRules() { return g_scriptRules.load(std::memory_order_relaxed); }

bool ToJavaPrimitive(hValue* v, char letter, jvalue* out, std::string* why, bool strict, const char* typeName) {
    // The common case first: an int for an int.
    if (letter == 'I' && v && v->kind == HVK_INT) {
        out->i = v->Payload<jint>();
        return true;
    }
    // The type's name, for messages only.
    const auto type = [&] {
        const JavaPrimitive* p = PrimitiveOfLetter(letter);
        return std::string(typeName ? typeName : p ? p->keyword.data() : "?");
    };
    const auto refuse = [&] {
        *why = "cannot pass " + KindName(v) + " as " + type();
        return false;
    };
    if (IsNone(v) || v->kind == HVK_LIST || v->kind == HVK_OBJECT || v->kind == HVK_HANDLE) return refuse();
    // A text is a char (its first character) and nothing else: read as a
    // number, a lent text gave its pointer's bits (get("x") read an index
    // of -494970728).
    if (IsText(v) && letter != 'C') return refuse();
    // Java keeps booleans and numbers apart: a boolean takes no number (a
    // script's 0 is true, so taking it as false would be a wrong answer)
    // and a number no boolean. Lists' elements and a script's values keep
    // them apart; a host caller's are converted as the host converts them.
    if ((strict || ScriptRules()) && (letter == 'Z') != (v->kind == HVK_UINT)) {
        *why = v->kind == HVK_UINT ? std::string("cannot pass the boolean ") + (v->AsBool() ? "true" : "false")
                                   : "cannot pass the number " + NumberText(v);
        *why += " as " + type();
        return false;
    }
    // An integer parameter takes a number that fits it (a host caller's
    // fraction is cut off; strict and a script's values take only whole
    // numbers: 1.5 for an int is refused, never made 1); NaN, an
    // infinity or a number beyond its range is refused, not wrapped
    // (get(2^32) read element 0).
    if ((letter == 'B' || letter == 'S' || letter == 'I' || letter == 'J') && IsNumberKind(v->kind)) {
        int64_t i;
        if (IsIntegerKind(v->kind)) {
            i = v->AsInt64();
        } else {
            const double d = v->AsDouble();
            if ((strict || ScriptRules()) && std::trunc(d) != d) {
                *why = NumberText(v) + " is not a whole number for " + type();
                return false;
            }
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
                *why = (std::isnan(d) ? std::string("NaN") : std::to_string(d)) + " does not fit " + type();
                return false;
            }
            i = int64_t(std::trunc(d));
        }
        const bool fits = letter == 'J' || (letter == 'I' && i == int32_t(i)) || (letter == 'S' && i == int16_t(i)) ||
                          (letter == 'B' && i == int8_t(i));
        if (!fits) {
            *why = std::to_string(i) + " does not fit " + type();
            return false;
        }
        switch (letter) {
            case 'B': out->b = jbyte(i); break;
            case 'S': out->s = jshort(i); break;
            case 'I': out->i = jint(i); break;
            default: out->j = jlong(i); break;
        }
        return true;
    }
    if (letter == 'C') {
        // A text gives its first character (U+0000 included); an empty one
        // has none. A number is a character's code, 0 to 65535.
        if (IsText(v)) {
            LWideString* text = v->AsString();
            if (!text || !text->buffer || text->length < 1) {
                *why = "cannot pass an empty string as " + type();
                return false;
            }
            // A script's longer text is no char (a host's gives its first).
            if ((strict || ScriptRules()) && text->length != 1) {
                *why = "cannot pass a string of " + std::to_string(text->length) + " characters as " + type();
                return false;
            }
            out->c = jchar(text->buffer[0]);
            return true;
        }
        if (v->kind == HVK_WCHAR) {
            out->c = jchar(v->AsInt());
            return true;
        }
        const bool whole = IsIntegerKind(v->kind) || (!strict && v->kind == HVK_UINT);  // (the host's rules)
        if (!whole && !(IsNumberKind(v->kind) && !strict)) return refuse();
        const double d = whole ? 0.0 : v->AsDouble();
        const bool inRange = whole || (std::isfinite(d) && std::fabs(d) < 1e6);
        const int64_t code = whole ? v->AsInt64() : inRange ? int64_t(std::trunc(d)) : -1;
        if (code < 0 || code > 0xFFFF) {
            *why = NumberText(v) + " does not fit " + type();
            return false;
        }
        out->c = jchar(code);
        return true;
    }
    if (strict) {
        switch (letter) {
            case 'Z': break;  // a boolean, as checked above
            case 'F':
            case 'D':
                if (!IsNumberKind(v->kind)) return refuse();
                break;
            default: return refuse();  // an integer type given no number
        }
    }
    switch (letter) {
        case 'Z': out->z = v->AsBool() ? JNI_TRUE : JNI_FALSE; break;
        case 'B': out->b = jbyte(v->AsByte()); break;
        case 'S': out->s = v->AsShort(); break;
        case 'I': out->i = v->AsInt(); break;
        case 'J': out->j = v->AsInt64(); break;
        case 'F': out->f = v->AsFloat(); break;
        case 'D': out->d = v->AsDouble(); break;
        default: return refuse();
    }
    return true;
}

bool ToJavaReference(JNIEnv* env, hValue* v, std::string_view type, jobject* out, bool* made, std::string* why) {
    *made = false;
    // The common case first: a lent narrow text for a String.
    if (v && v->kind == HVK_ASTRING && !v->string && type == "Ljava/lang/String;") {
        if (const char* text = v->AStringPointer()) {
            *out = KeptJavaString(env, text);
            if (*out) {
                *made = true;
                return true;
            }
        }
    }
    *out = nullptr;
    const auto refuse = [&] {
        *why = "cannot pass " + KindName(v) + " as " + JavaTypeName(type);
        return false;
    };
    if (IsNone(v)) return true;  // null for any reference type
    if (v->kind == HVK_OBJECT || v->kind == HVK_HANDLE) {
        // An object must be an instance of the type: the VM does not check
        // what a native call passes.
        jobject ref = ArgumentReference(env, v, type);
        if (!ref && v->kind == HVK_OBJECT && v->object) {
            // A host object of another kind: Java sees it through an
            // interface it is asked to implement.
            *out = ProxyFor(env, v->object, type, why);
            *made = *out != nullptr;
            return *made;
        }
        if (ObjectFits(env, v, type) == 0) {
            const std::string has = ClassNameOf(env, ref);
            *why = (has.empty() ? "is not a " : "is a " + has + ", not a ") + JavaTypeName(type);
            return false;
        }
        *out = ref;
        return true;
    }
    if (IsText(v)) {
        if (TakesString(type)) {
            *out = JavaString(env, v);
        } else if (type == "[B" || type == "[C") {
            *out = TextArray(env, v, type[1]);
        } else if (type == "Ljava/lang/Character;") {
            why->clear();
            *out = Box(env, v, type.data(), type.size() - 1, why);
            if (!*out) return why->empty() ? refuse() : false;
        } else {
            return refuse();
        }
        if (!*out) {  // only when the VM could not make it (out of memory)
            DropException(env);
            *why = "cannot make a Java string";
            return false;
        }
        *made = true;
        return true;
    }
    if (v->kind == HVK_LIST) {
        auto* list = reinterpret_cast<hValueList*>(v->object);
        const int count = list ? list->count : 0;
        const auto item = [&](int i) { return &list->items[i]; };
        if (TakesObjectArray(type)) {
            *out = NewArray(env, "[Ljava/lang/Object;", count, item, why);
        } else if (TakesList(type)) {
            // A list of its elements as an Object[] holds them.
            const LocalRef<jarray> items(env, NewArray(env, "[Ljava/lang/Object;", count, item, why));
            *out = items ? NewArrayList(env, static_cast<jobjectArray>(items.get()), why) : nullptr;
        } else if (!type.empty() && type[0] == '[') {
            *out = NewArray(env, type, count, item, why);
        } else {
            return refuse();
        }
        *made = *out != nullptr;
        return *made;
    }
    // A number or boolean where an Object or a wrapper class is expected is
    // boxed, if the box's primitive takes it.
    why->clear();
    *out = Box(env, v, type.data(), type.size() - (type.back() == ';' ? 1 : 0), why);
    if (!*out) {
        DropException(env);
        return why->empty() ? refuse() : false;
    }
    *made = true;
    return true;
}

namespace {

// Whether a variable-arity call passes its last argument as the array
// itself: a list, an object that is an array of the type, or nil (a null
// array, as Java's m(null) for m(Object... xs) passes, not an array
// holding null).
bool PassesArray(JNIEnv* env, hValue* v, std::string_view type) {
    if (!v || v->kind == 0) return true;
    if (v->kind == HVK_LIST) return true;
    if (v->kind == HVK_OBJECT || v->kind == HVK_HANDLE) return ObjectFits(env, v, type) == 1;
    return false;
}

}  // namespace

int ConvertArguments(JNIEnv* env, hAutoArg* args, jvalue* out, int outSlots, const char* descriptor, uint64_t* made,
                     bool varargs, bool peer) {
    const int argc = args ? args->count : 0;
    // Only a variable-arity method needs its parameters counted first.
    int params = -1;
    bool spread = false;
    if (varargs) {
        params = CountParameters(descriptor);
        if (params > 0 && argc != params) {
            spread = argc >= params - 1;
        } else if (params > 0) {
            DescriptorWalker<char> w(descriptor);
            for (int i = 0; i < params; ++i) w.Next();
            spread = !PassesArray(env, args->items[params - 1], w.Type());
        }
    }
    const auto wrongCount = [&](int expected) {
        if (expected < 0) expected = CountParameters(descriptor);
        ReportError("wrong number of arguments: " + std::to_string(argc) + " given, " + std::to_string(expected) +
                    (varargs ? " or more" : "") + " expected");
        return -1;
    };
    if (varargs && !spread && argc != params) return wrongCount(params);
    std::string why;
    int i = 0;
    DescriptorWalker<char> w(descriptor);
    for (; w.Next(); ++i) {
        if (i >= outSlots) {
            ReportError("more than " + std::to_string(outSlots) + " parameters");
            return -1;
        }
        const std::string_view type = w.Type();
        bool ok;
        bool madeHere = false;
        if (spread && i == params - 1) {
            // The trailing arguments become the variable-arity array.
            const int first = params - 1;
            out[i].l = NewArray(env, type, argc - first, [&](int k) { return args->items[first + k]; }, &why);
            ok = out[i].l != nullptr;
            madeHere = ok;
            if (!ok) why = "arguments " + std::to_string(first + 1) + " on: " + why;
        } else {
            if (i >= argc) return wrongCount(params);
            hValue* v = args->items[i];
            if (peer && v && v->kind == HVK_OBJECT && v->object && !HolmObjectIsJava(v->object) &&
                type == "Ljava/lang/Object;") {
                // The peer's reflection takes a script object as a
                // ScriptObject and makes it the interface the member it
                // calls takes.
                out[i].l = ProxyFor(env, v->object, "LLBridge$ScriptObject;", &why);
                ok = madeHere = out[i].l != nullptr;
            } else if (type[0] == 'L' || type[0] == '[') {
                ok = ToJavaReference(env, v, type, &out[i].l, &madeHere, &why);
            } else {
                ok = ToJavaPrimitive(v, type[0], &out[i], &why, false);
            }
            if (!ok) why = "argument " + std::to_string(i + 1) + (why.rfind("is ", 0) == 0 ? " " : ": ") + why;
        }
        if (madeHere && made && i < 64) *made |= uint64_t{1} << i;
        if (!ok) {
            // A wrong number of arguments is the better message.
            if (!varargs && CountParameters(descriptor) != argc) return wrongCount(-1);
            ReportError(why);
            return -1;
        }
    }
    if (w.Bad()) {
        ReportError(std::string("bad method descriptor ") + descriptor);
        return -1;
    }
    if (!spread && i != argc) return wrongCount(i);
    return i;
}

// A new Java array of the type a Java type name gives ("int", "java.lang.String",
// "int[]" for an array of arrays) with `length` elements (or, with a list in
// `items`, its values): an HVK_HANDLE in out, given back like a call's. 1 when
// made, 0 with the reason in the host's error slot.
int32_t NewArrayOf(const char* typeName, int32_t length, hValue* items, hValue* out) {
    JNIEnv* env = CurrentEnv();
    if (!env || !typeName || !out) {
        ReportError("the Java VM is not running");
        return 0;
    }
    std::string name = typeName;
    int dims = 0;
    while (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        name.resize(name.size() - 2);
        ++dims;
    }
    std::string component = TypeDescriptor(name);
    if (component.empty() || component == "V") {
        ReportError("no Java type '" + std::string(typeName) + "'");
        return 0;
    }
    const std::string type = std::string(size_t(dims) + 1, '[') + component;
    if (component[0] == 'L' && !TypeClass(env, component)) {
        ReportError("unknown class '" + name + "'");
        return 0;
    }
    std::string why;
    auto* list = items && items->kind == HVK_LIST ? reinterpret_cast<hValueList*>(items->object) : nullptr;
    const int count = list ? list->count : length;
    if (count < 0) {
        ReportError("a negative array length");
        return 0;
    }
    jarray a = NewArray(env, type, count, [&](int i) { return list ? &list->items[i] : nullptr; }, &why);
    if (!a) {
        ReportError(why);
        return 0;
    }
    const LocalRef<jarray> made(env, a);
    out->Reset();
    PutHandle(env, out, made);
    return 1;
}

}  // namespace sorrel

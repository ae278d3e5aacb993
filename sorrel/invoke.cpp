// Method invocation and value marshalling: the bodies that call Java
// methods and read and write Java fields, and the argument conversion.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "parts.h"
#include "jtypes.h"
#include "intake.h"
#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"

namespace sorrel {

std::string RecordClassName(JavaObject* jo) {
    JNIEnv* env = CurrentEnv();
    const std::string name = env && jo->clazz ? ClassName(env, jo->clazz) : std::string();
    return name.empty() ? "the class" : name;
}

namespace {

// A function among a table's elements for a list parameter is refused as an
// Object (the element type is erased): the refusal names the interface the
// method's generic parameter type gives them, when it gives one.
void NameElementInterface(JNIEnv* env, jclass c, const char* name, const char* descriptor, bool isStatic) {
    std::string text = holm::host::TakeError();
    if (text.empty()) return;
    constexpr std::string_view kExample = "such as holm.proxy(\"java.util.concurrent.Callable\", f)";
    const size_t example = text.find(kExample);
    const size_t element = text.find(": element ");
    int index = -1;
    if (example != std::string::npos && element != std::string::npos && text.rfind("argument ", 0) == 0)
        index = std::atoi(text.c_str() + 9) - 1;
    static std::atomic<jmethodID> asked{nullptr};
    jmethodID elementInterface = asked.load(std::memory_order_relaxed);
    if (index >= 0 && !elementInterface && g_java.bridgeClass) {
        elementInterface = env->GetStaticMethodID(g_java.bridgeClass, "elementInterface",
                                                  "(Ljava/lang/reflect/Method;I)Ljava/lang/String;");
        if (DropException(env)) elementInterface = nullptr;
        asked.store(elementInterface, std::memory_order_relaxed);
    }
    const jmethodID mid = index >= 0 && elementInterface ? (isStatic ? env->GetStaticMethodID(c, name, descriptor)
                                                                     : env->GetMethodID(c, name, descriptor))
                                                         : nullptr;
    DropException(env);
    const LocalRef<jobject> method(env, mid ? env->ToReflectedMethod(c, mid, isStatic) : nullptr);
    DropException(env);
    if (method) {
        jvalue a[2];
        a[0].l = method.get();
        a[1].i = index;
        const LocalRef<jstring> iface(
            env, static_cast<jstring>(env->CallStaticObjectMethodA(g_java.bridgeClass, elementInterface, a)));
        const char* chars = !DropException(env) && iface ? env->GetStringUTFChars(iface, nullptr) : nullptr;
        if (chars) {
            text.replace(example, kExample.size(), "here holm.proxy(\"" + std::string(chars) + "\", f)");
            env->ReleaseStringUTFChars(iface, chars);
        }
    }
    ReportError(text);
}

// The refusal of an instance member asked of a class object that has no
// Java object (its class has no constructor without arguments, or no
// instances at all).
std::string NotStatic(const char* what, const std::string& name, JavaObject* jo) {
    return name + " is an instance " + what + " of " + RecordClassName(jo) +
           ": its class object has no object to use it on (make one, or call a static member)";
}

void ClearResult(hValue* v) {
    if (v->string) {
        g_java.hostVM->table->FreeString(g_java.hostVM, nullptr, v->string);
        v->string = nullptr;
    }
    v->kind = 0;
}

template <typename T>
void Store(hValue* v, int32_t kind, T payload) {
    ClearResult(v);
    v->kind = kind;
    v->SetPayload(payload);
}

// A Java reference result: kept as a global reference, which the receiver of
// the value releases (SorrelReleaseReference).
void StoreReference(JNIEnv* env, hValue* v, jobject o) {
    ClearResult(v);
    PutHandle(env, v, o);
}

// A primitive result or field value as the host value a script gets: its
// own kind, but Java's byte (signed, where the host's byte kind is not)
// travels as an int, as fields do, and a boolean as HVK_UINT 0 or 1.
void StorePrimitive(hValue* v, char letter, const jvalue& r) {
    switch (letter) {
        case 'Z': Store<uint32_t>(v, HVK_UINT, r.z ? 1 : 0); break;
        case 'B': Store<int32_t>(v, HVK_INT, r.b); break;
        case 'C': Store<uint16_t>(v, HVK_WCHAR, r.c); break;
        case 'S': Store<int16_t>(v, HVK_SHORT, r.s); break;
        case 'I': Store<int32_t>(v, HVK_INT, r.i); break;
        case 'J': Store<int64_t>(v, HVK_INT64, r.j); break;
        case 'F': Store<float>(v, HVK_FLOAT, r.f); break;
        case 'D': Store<double>(v, HVK_DOUBLE, r.d); break;
        default: break;
    }
}

// The JFrame window step after setVisible: the native window found by title,
// polled briefly because the window may appear just after the call.
void FindFrameWindow(JavaObject* jo) {
    if (!jo->title) {
        jo->window = nullptr;
        return;
    }
    void* w = nullptr;
    for (int i = 0; i < 50 && !w; ++i) {
        w = holm::platform::FindWindowA("javax.swing.JFrame", jo->title);
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jo->window = w;
}

}  // namespace

namespace {

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

KnownClass* KnownClassNamed(JNIEnv* env, std::string_view name) {
    static std::mutex mutex;
    // Entries are never erased, so their addresses hold.
    static auto& classes = *new std::unordered_map<std::string, KnownClass, NameHash, std::equal_to<>>();
    // A thread making objects of one class in a loop asks for it again and
    // again: the last answer is kept per thread.
    thread_local KnownClass* last = nullptr;
    if (last && last->name == name) return last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = classes.find(name);
        if (it != classes.end()) return last = &it->second;
    }
    const std::string z(name);
    LocalRef<jclass> local(env, env->FindClass(z.c_str()));
    if (!local || env->ExceptionCheck()) return nullptr;  // not kept: another class loader may know it later
    GlobalRef<jclass> global = NewGlobal(env, local.get());
    if (!global) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, added] = classes.try_emplace(z);
    if (added) {  // else another thread's is kept
        it->second.name = z;
        it->second.wideName = holm::wtext::FromUtf8(z);
        it->second.cls = global.release();
    }
    return last = &it->second;
}

bool StoreJavaText(JNIEnv* env, jstring s, hValue* v) {
    const jsize n = env->GetStringLength(s);
    *v = u"";
    LWideString* text = v->AsString();
    if (!text) return false;
    text->ResetSize(n);
    if (n > 0 && (!text->buffer || text->capacity < n)) return false;
    if (n > 0) {
        env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(text->buffer));
        if (DropException(env)) {
            text->ResetSize(0);
            return false;
        }
    }
    text->length = n;
    if (text->buffer) text->buffer[n] = 0;
    return true;
}

bool LiveJavaRecord(_hobject* obj) {
    hEnv* env = g_java.hostEnv;
    return obj && env && env->table->ObjectId(env, obj) != 0 && HolmObjectIsJava(obj);
}

bool HolmObjectIsJava(_hobject* obj) {
    // Records of this bridge carry its factory and its record size.
    return obj->factory == g_java.factory && obj->size == int32_t(sizeof(JavaObject));
}

namespace {

// Class.forName(String) searches the loader of the class that calls it.
// Called from a script there is none (the JNI's caller is no Java class, and
// the VM then takes its bootstrap loader, which knows none of the class
// path), so the script's call searches the class path's loader, the one its
// classes come from: forName(name, true, the system class loader).
struct ForName {
    jmethodID byCaller = nullptr;  // forName(String)
    jmethodID byLoader = nullptr;  // forName(String, boolean, ClassLoader)
    jclass classClass = nullptr;   // global references, kept for the process
    jobject loader = nullptr;
};

// The ForName to call instead of `mid`, or null when mid is another method.
const ForName* ScriptForName(JNIEnv* env, jmethodID mid) {
    static std::atomic<const ForName*> known{nullptr};
    const ForName* f = known.load(std::memory_order_acquire);
    if (!f) {
        auto* made = new ForName;  // kept for the process (or dropped below)
        const LocalRef<jclass> c(env, env->FindClass("java/lang/Class"));
        const LocalRef<jclass> l(env, c ? env->FindClass("java/lang/ClassLoader") : nullptr);
        jmethodID system = l ? env->GetStaticMethodID(l, "getSystemClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
        made->byCaller = system ? env->GetStaticMethodID(c, "forName", "(Ljava/lang/String;)Ljava/lang/Class;") : nullptr;
        made->byLoader = made->byCaller ? env->GetStaticMethodID(c, "forName",
                                                                "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;")
                                        : nullptr;
        const LocalRef<> loader(env, made->byLoader ? env->CallStaticObjectMethod(l, system) : nullptr);
        if (DropException(env) || !loader) {
            delete made;
            return nullptr;  // asked again next time
        }
        made->classClass = static_cast<jclass>(env->NewGlobalRef(c));
        made->loader = env->NewGlobalRef(loader);
        const ForName* expected = nullptr;
        if (known.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
            f = made;
        } else {  // another thread's is kept
            env->DeleteGlobalRef(made->classClass);
            env->DeleteGlobalRef(made->loader);
            delete made;
            f = expected;
        }
    }
    return mid == f->byCaller ? f : nullptr;
}

}  // namespace

void STDCALL CallJavaMethod(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* result) {
    if (!self || !method) return;
    JNIEnv* env = CurrentEnv();
    if (!env) {
        ReportError("the Java VM is not running");
        return;
    }
    JavaObject* jo = AsJava(self);
    auto* info = static_cast<JavaMemberInfo*>(method->pluginData);
    // Records described by the peer carry their narrow texts; any other record
    // is narrowed here.
    char nameBuffer[256], descriptorBuffer[512];
    const char* name;
    const char* descriptor;
    char ret;
    bool setVisible, needsFrame;
    if (info && info->descriptor) {
        name = info->name;
        descriptor = info->descriptor;
        ret = info->result;
        setVisible = info->setVisible;
        needsFrame = info->needsFrame;
    } else {
        if (!NarrowInto(nameBuffer, sizeof nameBuffer, method->name) ||
            !NarrowInto(descriptorBuffer, sizeof descriptorBuffer, method->signature)) {
            ReportError("method name or descriptor too long");
            return;
        }
        name = nameBuffer;
        descriptor = descriptorBuffer;
        const char* close = std::strrchr(descriptor, ')');
        ret = close && close[1] ? close[1] : 'V';
        if (ret == '[') ret = 'L';
        setVisible = std::strcmp(name, "setVisible") == 0;
        needsFrame = true;
    }
    const bool isStatic = info && info->isStatic;
    LocalFrame frame(needsFrame ? env : nullptr, 80);
    if (needsFrame && !frame.ok()) {
        DropException(env);
        ReportError("out of local references");
        return;
    }
    jvalue values[64];
    // The local references the arguments made go when the call is done.
    struct MadeLocals {
        JNIEnv* env;
        jvalue* values;
        uint64_t bits = 0;
        ~MadeLocals() {
            for (int i = 0; bits; ++i, bits >>= 1)
                if (bits & 1) env->DeleteLocalRef(values[i].l);
        }
    } made{env, values};
    jobject object = ObjectOf(env, jo);
    if (jo->clazz && !isStatic && !object && (jo->flags & kObjectClassOnly)) {
        ReportError(NotStatic("method", name, jo));
        return;
    }
    if (!jo->clazz || (!isStatic && !object)) {
        ReportError(std::string("no Java object for ") + name);
        return;
    }
    // A call without parameters or arguments has nothing to convert.
    const bool nothing = descriptor[0] == '(' && descriptor[1] == ')' && (!args || args->count == 0);
    // One int parameter given an int, the commonest call with an argument:
    // no walk over the descriptor.
    const bool oneInt = !nothing && descriptor[1] == 'I' && descriptor[2] == ')' && args && args->count == 1 &&
                        args->items[0] && args->items[0]->kind == HVK_INT;
    if (oneInt) values[0].i = args->items[0]->AsInt();
    else if (!nothing && ConvertArguments(env, args, values, 64, descriptor, &made.bits, info && info->varargs,
                                          info && info->peer) < 0) {
        NameElementInterface(env, jo->clazz, name, descriptor, isStatic);
        return;
    }
    jmethodID mid = info ? __atomic_load_n(&info->method, __ATOMIC_ACQUIRE) : nullptr;
    if (!mid) {
        mid = isStatic ? env->GetStaticMethodID(jo->clazz, name, descriptor) : env->GetMethodID(jo->clazz, name, descriptor);
        if (TakeException(env, name) || !mid) return;
        if (info) __atomic_store_n(&info->method, mid, __ATOMIC_RELEASE);
    }
    jclass c = jo->clazz;
    if (const PrimitiveOps* ops = OpsOfLetter(ret)) {  // a primitive or void
        const jvalue r = isStatic ? ops->callStatic(env, c, mid, values) : ops->call(env, object, mid, values);
        if (!TakeException(env, name)) StorePrimitive(result, ret, r);
    } else {
        jobject got;
        if (!isStatic) {
            got = env->CallObjectMethodA(object, mid, values);
        } else if (const ForName* f = ScriptForName(env, mid)) {
            const jvalue byLoader[3] = {values[0], jvalue{.z = JNI_TRUE}, jvalue{.l = f->loader}};
            got = env->CallStaticObjectMethodA(f->classClass, f->byLoader, byLoader);
        } else {
            got = env->CallStaticObjectMethodA(c, mid, values);
        }
        const LocalRef<> r(env, got);
        if (!TakeException(env, name)) StoreReference(env, result, r);
    }
    if (setVisible && IsJFrameName(self)) FindFrameWindow(jo);
}

namespace {

// The field a getter or setter call is about, with its JNI id.
jfieldID FieldId(JNIEnv* env, JavaObject* jo, hField* field, bool* isStatic) {
    auto* info = static_cast<JavaMemberInfo*>(field->pluginData);
    *isStatic = info && info->isStatic;
    if (jfieldID known = info ? __atomic_load_n(&info->field, __ATOMIC_ACQUIRE) : nullptr) return known;
    char name[256], type[256];
    if (!NarrowInto(name, sizeof name, field->name) || !NarrowInto(type, sizeof type, field->typeText) || !*type)
        return nullptr;
    jfieldID id = *isStatic ? env->GetStaticFieldID(jo->clazz, name, type) : env->GetFieldID(jo->clazz, name, type);
    if (TakeException(env, name) || !id) return nullptr;
    if (info) __atomic_store_n(&info->field, id, __ATOMIC_RELEASE);
    return id;
}

// The field a getter or setter body is about (with `value`, the value read
// into or written), reached inside a local frame for the body; `ok` is false
// when there is nothing to do or (reported) the field cannot be reached.
struct FieldAccess {
    FieldAccess(_hobject* self, hMethod* method, const hValue* value)
        : env(self && method && method->field && value ? CurrentEnv() : nullptr),
          frame(env, 16),
          field(env ? method->field : nullptr) {
        if (!env) return;
        JavaObject* jo = AsJava(self);
        object = ObjectOf(env, jo);
        id = jo->clazz ? FieldId(env, jo, field, &isStatic) : nullptr;
        if (id && !isStatic && !object && (jo->flags & kObjectClassOnly)) {
            ReportError(NotStatic("field", holm::wtext::ToUtf8(field->name), jo));
            return;
        }
        if (!id || (!isStatic && !object)) {
            ReportError("no Java field " + holm::wtext::ToUtf8(field->name));
            return;
        }
        cls = jo->clazz;
        ok = true;
    }
    JNIEnv* const env;
    const LocalFrame frame;
    hField* const field;
    jobject object = nullptr;
    jclass cls = nullptr;
    jfieldID id = nullptr;
    bool isStatic = false;
    bool ok = false;
};

}  // namespace

void STDCALL GetFieldBody(_hobject* self, hMethod* method, _hobject*, hAutoArg*, hValue* result) {
    const FieldAccess f(self, method, result);
    if (!f.ok) return;
    JNIEnv* env = f.env;
    hField* field = f.field;
    const auto getObject = [&] {
        return f.isStatic ? env->GetStaticObjectField(f.cls, f.id) : env->GetObjectField(f.object, f.id);
    };
    // (A field of kind HVK_LDOUBLE reads as nothing of that kind; written, it is a double.)
    const int32_t kind = field->value.kind;
    if (const JavaPrimitive* p = kind == HVK_LDOUBLE ? nullptr : PrimitiveOfKind(kind)) {
        const PrimitiveOps& ops = OpsOf(*p);
        const jvalue x = f.isStatic ? ops.getStaticField(env, f.cls, f.id) : ops.getField(env, f.object, f.id);
        // A boolean field reads as a byte of 0 or 1 (a call's boolean result as HVK_UINT).
        if (p->letter == 'Z') Store<uint8_t>(result, HVK_BYTE, x.z ? 1 : 0);
        else StorePrimitive(result, p->letter, x);
    } else if (field->value.kind == HVK_WSTRING) {
        // A text, or no value for null (as a call's null result is nil to a
        // script, not an empty text).
        const LocalRef<jstring> s(env, static_cast<jstring>(getObject()));
        if (!s) {
            ClearResult(result);
        } else {
            if (result->kind != HVK_WSTRING) ClearResult(result);
            result->kind = HVK_WSTRING;
            StoreJavaText(env, s, result);
        }
    } else if (field->value.kind == HVK_OBJECT) {
        StoreReference(env, result, getObject());
    } else {
        ClearResult(result);
        result->kind = field->value.kind;
    }
    TakeException(env, "field read failed");
}

void STDCALL SetFieldBody(_hobject* self, hMethod* method, _hobject*, hAutoArg*, hValue* value) {
    const FieldAccess f(self, method, value);
    if (!f.ok) return;
    JNIEnv* env = f.env;
    hField* field = f.field;
    const auto setObject = [&](jobject v) {
        if (f.isStatic) env->SetStaticObjectField(f.cls, f.id, v);
        else env->SetObjectField(f.object, f.id, v);
    };
    // A final field keeps its value: Java code compiled against a constant
    // holds its own copy, so a write would only make the two disagree.
    if (auto* info = static_cast<const JavaMemberInfo*>(field->pluginData); info && info->isFinal) {
        ReportError("cannot set " + holm::wtext::ToUtf8(field->name) + ": the field is final");
        return;
    }
    // A primitive field takes what an argument of its type takes (nothing,
    // a text, a table or an object is refused, not written as 0).
    std::string why;
    if (const JavaPrimitive* p = PrimitiveOfKind(field->value.kind)) {
        jvalue x{};
        if (!ToJavaPrimitive(value, p->letter, &x, &why, false)) {
            ReportError("cannot set " + holm::wtext::ToUtf8(field->name) + ": " + why);
            return;
        }
        const PrimitiveOps& ops = OpsOf(*p);
        if (f.isStatic) ops.setStaticField(env, f.cls, f.id, x);
        else ops.setField(env, f.object, f.id, x);
    } else if (field->value.kind == HVK_OBJECT || field->value.kind == HVK_WSTRING) {
        // Checked and converted as an argument of the field's type is (a
        // String field takes a text, a String object or nil, and refuses
        // an object of another class or a number).
        char type[512];
        jobject ref = nullptr;
        bool made = false;
        if (!NarrowInto(type, sizeof type, field->typeText) || !ToJavaReference(env, value, type, &ref, &made, &why)) {
            ReportError("cannot set " + holm::wtext::ToUtf8(field->name) + ": " + why);
            return;
        }
        const LocalRef<> owned(env, made ? ref : nullptr);
        setObject(ref);
    }
    TakeException(env, "field write failed");
}

// Releases a Java reference that a call or field read returned (HVK_HANDLE).
void ReleaseReference(void* ref) {
    if (!ref) return;
    if (JNIEnv* env = CurrentEnv()) env->DeleteGlobalRef(static_cast<jobject>(ref));
}

}  // namespace sorrel

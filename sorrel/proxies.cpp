// Host objects as Java interfaces: a host object (such as a script function
// the front end wrapped) passed where Java expects an interface becomes a
// java.lang.reflect.Proxy made by the peer, whose calls run the host
// object's methods by name through the host's Invoke service, on the
// calling Java thread. The proxy keeps the host object alive (through the
// host's optional retain and release exports) until Java collects it.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "parts.h"
#include "natives.h"
#include "jtypes.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

using ObjectFn = void (*)(_hobject*);
using TakeErrorFn = int (*)(char*, int);

// Optional exports of the host library, found on first use; a host without
// them still gets proxies, whose host objects then live as long as their
// maker keeps them.
template <typename Fn>
Fn Found(Fn* cache, const char* name) {
    if (!*cache) *cache = reinterpret_cast<Fn>(HostExport(name));
    return *cache;
}
ObjectFn Retain() {
    static ObjectFn fn = nullptr;
    return Found(&fn, "HolmRetain");
}
ObjectFn ReleaseFn() {
    static ObjectFn fn = nullptr;
    return Found(&fn, "HolmRelease");
}
TakeErrorFn TakeError() {
    static TakeErrorFn fn = nullptr;
    return Found(&fn, "HolmTakeError");
}

std::string TakeHostError() {
    TakeErrorFn take = TakeError();
    if (!take) return {};
    char buf[2048];
    buf[0] = 0;
    take(buf, sizeof buf);
    return buf;
}

jmethodID g_midProxy = nullptr;        // LBridge.proxy(Class, long)
jfieldID g_fidNoMethod = nullptr;      // LBridge.NO_METHOD
jmethodID g_midIsInterface = nullptr;  // Class.isInterface()

_hobject* HostObject(jlong id) {
    hEnv* env = g_java.hostEnv;
    return env && id ? env->table->ObjectById(env, uint64_t(id)) : nullptr;
}

}  // namespace

void JNICALL ProxyRetain(JNIEnv*, jclass, jlong id) {
    if (_hobject* o = HostObject(id))
        if (ObjectFn retain = Retain()) retain(o);
}

void JNICALL ProxyGone(JNIEnv*, jclass, jlong id) {
    if (_hobject* o = HostObject(id))
        if (ObjectFn release = ReleaseFn()) release(o);
}

void Throw(JNIEnv* env, const char* cls, const std::string& text) {
    if (env->ExceptionCheck()) return;
    const LocalRef<jclass> c(env, env->FindClass(cls));
    if (c) env->ThrowNew(c, text.c_str());
}

// Runs the host object's method `name` (or, when `anyName`, its "__call"
// method if it has none of that name) with the Java arguments, and gives its
// result as the Java type `returnType` wants (boxed for primitives).
jobject JNICALL ProxyInvoke(JNIEnv* env, jclass, jlong id, jstring jname, jobjectArray jargs, jstring jreturnType,
                            jboolean anyName) {
    _hobject* target = HostObject(id);
    if (!target) {
        Throw(env, "java/lang/IllegalStateException", "the script object behind this proxy has ended");
        return nullptr;
    }
    const jsize argc = jargs ? env->GetArrayLength(jargs) : 0;
    if (argc > kMaxArgs) {
        Throw(env, "java/lang/IllegalArgumentException", "more than 32 arguments for a script function");
        return nullptr;
    }
    std::u16string name;
    if (jname) {
        const jsize n = env->GetStringLength(jname);
        name.resize(size_t(n));
        env->GetStringRegion(jname, 0, n, reinterpret_cast<jchar*>(name.data()));
    }
    std::string returnType;
    if (jreturnType) {
        if (const char* c = env->GetStringUTFChars(jreturnType, nullptr)) {
            returnType = c;
            env->ReleaseStringUTFChars(jreturnType, c);
        }
    }
    if (env->ExceptionCheck()) return nullptr;
    // Texts and wrapped numbers arrive as values; any other object travels
    // as a Java reference, which the host's front end turns into a script
    // object and takes.
    std::array<std::optional<hValue>, kMaxArgs> slots;  // only as many values as arguments are made
    hValue* values[kMaxArgs];
    for (jsize i = 0; i < argc; ++i) values[i] = &slots[size_t(i)].emplace();
    // The references nobody took go when the call is done.
    const auto dropHandles = [&](jsize count) {
        for (jsize i = 0; i < count; ++i)
            if (values[i]->kind == HVK_HANDLE && values[i]->object) {
                env->DeleteGlobalRef(reinterpret_cast<jobject>(values[i]->object));
                values[i]->object = nullptr;
            }
    };
    hAutoArg args;
    for (jsize i = 0; i < argc; ++i) {
        const LocalRef<> a(env, env->GetObjectArrayElement(jargs, i));
        if (a && TakeValue(env, a, values[i], true) < 0) {
            dropHandles(i);
            if (!env->ExceptionCheck())
                Throw(env, "java/lang/IllegalArgumentException", "argument " + std::to_string(i + 1) + " cannot be passed");
            return nullptr;
        }
        args.Append(values[i]);
    }
    hValue result;
    hEnv* henv = g_java.hostEnv;
    TakeHostError();
    // A function stands for an interface by its __call: once a proxy's
    // target is found to lack a method of the name, later calls of it go
    // there directly (per thread; host ids are never used again).
    struct Missing {
        jlong id = 0;
        std::u16string name;
    };
    thread_local Missing lastMissing;
    const bool knownMissing = anyName && lastMissing.id == id && lastMissing.name == name;
    bool missing = knownMissing;
    std::string error;
    if (!knownMissing) {
        henv->table->Invoke(henv, g_java.factory, target, target, nullptr, 0, name.c_str(), &args, &result);
        error = TakeHostError();
        missing = error.rfind("no method", 0) == 0;
        if (missing && anyName) {
            lastMissing.id = id;
            lastMissing.name = name;
        }
    }
    if (missing && anyName) {
        henv->table->Invoke(henv, g_java.factory, target, target, nullptr, 0, u"__call", &args, &result);
        error = TakeHostError();
        missing = error.rfind("no method", 0) == 0;
    }
    args.Clear();
    dropHandles(argc);
    if (missing) return env->GetStaticObjectField(g_java.bridgeClass, g_fidNoMethod);
    if (!error.empty()) {
        Throw(env, "java/lang/RuntimeException", error);
        return nullptr;
    }
    int32_t kind = 0;
    std::string type = TypeDescriptor(returnType, &kind);
    if (type.empty() || type == "V") return nullptr;
    const bool none = result.kind == 0 || result.kind == HVK_VOID;
    if (const JavaPrimitive* p = PrimitiveOfLetter(type[0])) {
        if (none && p->letter == 'Z') result.SetUInt(0);  // nothing is false
        else if (none) {
            Throw(env, "java/lang/IllegalStateException",
                  "the script function " + holm::wtext::ToUtf8(name) + " returned nothing for " +
                      std::string(p->keyword));
            return nullptr;
        }
        type = std::string("L") + p->box + ";";
    }
    jobject out = nullptr;
    bool made = false;
    std::string why;
    if (!ToJavaReference(env, &result, type, &out, &made, &why)) {
        Throw(env, "java/lang/ClassCastException",
              "the script function " + holm::wtext::ToUtf8(name) + " returned what Java cannot use: " + why);
        return nullptr;
    }
    // A reference the function returned as it was (an object of this
    // bridge) is the caller's to keep: hand back a new local one.
    return out && !made ? env->NewLocalRef(out) : out;
}


bool IsInterface(JNIEnv* env, jclass c) {
    if (!g_midIsInterface) {
        const LocalRef<jclass> cc(env, env->FindClass("java/lang/Class"));
        if (cc) g_midIsInterface = env->GetMethodID(cc, "isInterface", "()Z");
        if (env->ExceptionCheck()) env->ExceptionClear();
        if (!g_midIsInterface) return false;
    }
    const bool yes = env->CallBooleanMethod(c, g_midIsInterface);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return false;
    }
    return yes;
}

jobject ProxyFor(JNIEnv* env, _hobject* target, std::string_view type, std::string* why) {
    if (type.empty() || type[0] != 'L') {
        *why = "cannot pass a script object as " + JavaTypeName(type);
        return nullptr;
    }
    // Where any object is taken, a script object is passed as a ScriptObject,
    // which the peer's reflection turns into whatever interface it meets.
    if (type == "Ljava/lang/Object;") type = "LLBridge$ScriptObject;";
    jclass iface = DescriptorClass(env, type.substr(0, type.size() - (type.back() == ';' ? 1 : 0)));
    if (!iface || !IsInterface(env, iface)) {
        *why = "cannot pass a script object as " + JavaTypeName(type) + " (only as an interface)";
        return nullptr;
    }
    hEnv* henv = g_java.hostEnv;
    const uint64_t id = henv ? henv->table->ObjectId(henv, target) : 0;
    if (!id || !g_midProxy) {
        *why = "not a live object";
        return nullptr;
    }
    jvalue a[2];
    a[0].l = iface;
    a[1].j = jlong(id);
    jobject p = env->CallStaticObjectMethodA(g_java.bridgeClass, g_midProxy, a);
    if (env->ExceptionCheck()) {
        TakeException(env, "cannot make a proxy");
        *why = "cannot implement " + JavaTypeName(type);
        return nullptr;
    }
    return p;
}

bool BindProxies(JNIEnv* env, jclass bridge) {
    g_midProxy = env->GetStaticMethodID(bridge, "proxy", "(Ljava/lang/Class;J)Ljava/lang/Object;");
    g_fidNoMethod = g_midProxy ? env->GetStaticFieldID(bridge, "NO_METHOD", "Ljava/lang/Object;") : nullptr;
    if (env->ExceptionCheck() || !g_midProxy || !g_fidNoMethod) {
        TakeException(env, "LBridge has no proxy support");
        return false;
    }
    return true;
}

}  // namespace sorrel

using namespace sorrel;

extern "C" {

// A Java object implementing the interface `interfaceName` (dotted or
// slashed) whose calls run `target`'s methods by name, or its "__call"
// method; an HVK_HANDLE in out, given back like a call's. 1 when made, 0
// with the reason in the host's error slot.
HOLM_EXPORT int32_t SorrelProxy(_hobject* target, const char* interfaceName, hValue* out) {
    JNIEnv* env = CurrentEnv();
    if (!env || !Bound() || !interfaceName || !out) {
        ReportError("the Java bridge is not started");
        return 0;
    }
    std::string type = "L";
    for (const char* p = interfaceName; *p; ++p) type += *p == '.' ? '/' : *p;
    type += ';';
    std::string why;
    if (!DescriptorClass(env, std::string_view(type).substr(0, type.size() - 1))) {
        ReportError("unknown interface '" + std::string(interfaceName) + "'");
        return 0;
    }
    jobject p = ProxyFor(env, target, type, &why);
    if (!p) {
        ReportError(why);
        return 0;
    }
    out->Reset();
    out->kind = HVK_HANDLE;
    out->object = reinterpret_cast<_hobject*>(ToGlobal(env, p));
    return 1;
}

}  // extern "C"

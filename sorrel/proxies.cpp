// Host objects as Java interfaces: a host object (such as a script function
// the front end wrapped) passed where Java expects an interface becomes a
// java.lang.reflect.Proxy made by the peer, whose calls run the host
// object's methods by name through the host's Invoke service, on the
// calling Java thread. The proxy keeps the host object alive (through the
// host's optional retain and release exports) until Java collects it.
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "parts.h"
#include "natives.h"
#include "jtypes.h"
#include "by_number.h"
#include "peer_numbers.h"
#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

// The host's error slot and references (optional: a host without them
// still gets proxies, whose host objects then live as long as their maker
// keeps them).
std::string TakeHostError() { return holm::host::TakeError(); }

jmethodID g_midProxy = nullptr;        // LBridge.proxy(Class, long)
jmethodID g_midNoteScriptError = nullptr;  // LBridge.noteScriptError(Throwable)
jclass g_runtimeException = nullptr;       // java.lang.RuntimeException, kept for the process
jmethodID g_midRuntimeException = nullptr;  // its constructor taking a message

// Set while a Java caller waits on this thread for a script function whose
// failure becomes its exception (a proxy's call). Written twice per call: in
// the static TLS block, not looked up through __tls_get_addr.
thread_local __attribute__((tls_model("initial-exec"))) bool t_callerTakesError = false;

// The front end's report of a script error that ended a Java thread.
std::atomic<int32_t (*)(const char*)> g_uncaughtReport{nullptr};

jfieldID g_fidNoMethod = nullptr;      // LBridge.NO_METHOD
jmethodID g_midIsInterface = nullptr;  // Class.isInterface()
jmethodID g_midInterfaceKind = nullptr;  // LBridge.interfaceKind(Class)

_hobject* HostObject(jlong id) {
    hEnv* env = g_java.hostEnv;
    return env && id ? env->table->ObjectById(env, uint64_t(id)) : nullptr;
}

}  // namespace

void JNICALL ProxyRetain(JNIEnv*, jclass, jlong id) {
    if (_hobject* o = HostObject(id))
        if (auto retain = holm::host::Host().retain) retain(o);
}

void JNICALL ProxyGone(JNIEnv*, jclass, jlong id) {
    if (_hobject* o = HostObject(id))
        if (auto release = holm::host::Host().release) release(o);
}

void Throw(JNIEnv* env, const char* cls, const std::string& text) {
    if (env->ExceptionCheck()) return;
    const LocalRef<jclass> c(env, env->FindClass(cls));
    if (c) env->ThrowNew(c, text.c_str());
}

namespace {

// A script function's failure as its Java caller's exception: a
// java.lang.RuntimeException with the error's text, which the peer notes as
// one (uncaught, it goes to the script's report rather than Java's).
void ThrowScriptError(JNIEnv* env, const std::string& text) {
    if (env->ExceptionCheck()) return;
    if (!g_runtimeException || !g_midRuntimeException) {
        Throw(env, "java/lang/RuntimeException", text);
        return;
    }
    const LocalRef<jstring> message(env, env->NewStringUTF(text.c_str()));
    if (!message) return;  // the VM's OutOfMemoryError is pending
    const LocalRef<jthrowable> e(env, static_cast<jthrowable>(
                                          env->NewObject(g_runtimeException, g_midRuntimeException, message.get())));
    if (!e) return;
    if (g_midNoteScriptError) {
        jvalue a;
        a.l = e;
        env->CallStaticVoidMethodA(g_java.bridgeClass, g_midNoteScriptError, &a);
        DropException(env);  // unnoted, it is still the caller's exception
    }
    env->Throw(e);
}

// An interface method as proxies call it: numbered once by the peer (by its
// name and return type), so that a call passes a number instead of texts.
struct ProxyMethod {
    std::u16string name;
    std::string utf8Name;  // for messages
    std::string type;      // the return type's descriptor: "V", "I", "Ljava/lang/Object;"
};
std::mutex g_proxyMethodsMutex;
ByNumber<const ProxyMethod*>& g_proxyMethods = *new ByNumber<const ProxyMethod*>();
// Guarded by g_proxyMethodsMutex.
std::map<std::pair<std::u16string, std::string>, int>& g_proxyMethodNumbers =
    *new std::map<std::pair<std::u16string, std::string>, int>();

// What the peer says of each of a call's first 16 arguments, four bits
// each (LBridge.HostHandler): null, a wrapper of a primitive, a String, or
// another object. The first two arguments' primitives travel as bits.
enum ArgKind : int {
    kArgNull = k_ARG_NULL,
    kArgInt = k_ARG_INT,
    kArgChar = k_ARG_CHAR,
    kArgObject = k_ARG_OBJECT,
};
static_assert(k_ARG_INT + 6 == k_ARG_CHAR, "the primitives' kinds follow one another (kArgLetters)");
constexpr int kKindedArgs = 16;
constexpr int kPackedArgs = 2;

// The primitive type of each ArgKind from kArgInt to kArgChar.
constexpr char kArgLetters[] = {0, 'I', 'J', 'D', 'F', 'S', 'B', 'C'};

// A primitive argument the peer passed as bits, as TakeValue gives a wrapper's value.
void FromBits(int kind, jlong bits, hValue* out) {
    const char letter = kArgLetters[kind];
    HostValueOf(letter, OpsOfLetter(letter)->fromBits(bits), out);
}

enum class Ran { kDone, kNoMethod, kFailed };  // kFailed: a Java exception is pending

// Runs a proxy's call: the host object's method of the proxy method's name
// (or, when `anyName`, its "__call" method if it has none of that name)
// with the Java arguments; its result into *result.
Ran RunProxyCall(JNIEnv* env, jlong id, jint number, jint count, jlong kinds, jlong first, jlong second,
                 jobjectArray jargs, jboolean anyName, const ProxyMethod** method, hValue* result) {
    const ProxyMethod* pm = g_proxyMethods.Find(number);
    if (!pm || count < 0 || (count > 0 && !jargs)) {
        Throw(env, "java/lang/IllegalArgumentException", "not a call of a proxy method");
        return Ran::kFailed;
    }
    *method = pm;
    _hobject* target = HostObject(id);
    if (!target) {
        Throw(env, "java/lang/IllegalStateException", "the script object behind this proxy has ended");
        return Ran::kFailed;
    }
    if (count > kMaxArgs) {
        Throw(env, "java/lang/IllegalArgumentException", "more than 32 arguments for a script function");
        return Ran::kFailed;
    }
    // Texts and numbers arrive as values; any other object travels as a Java
    // reference, which the host's front end turns into a script object and
    // takes.
    std::array<std::optional<hValue>, kMaxArgs> slots;  // only as many values as arguments are made
    hValue* values[kMaxArgs];
    for (jint i = 0; i < count; ++i) values[i] = &slots[size_t(i)].emplace();
    // The references nobody took go when the call is done.
    const auto dropHandles = [&](jint upTo) {
        for (jint i = 0; i < upTo; ++i) DropHandle(env, values[i]);
    };
    hAutoArg args;
    for (jint i = 0; i < count; ++i) {
        const int kind = i < kKindedArgs ? int((uint64_t(kinds) >> (4 * i)) & 15) : -1;
        if (i < kPackedArgs && kind >= kArgInt && kind <= kArgChar) {
            FromBits(kind, i == 0 ? first : second, values[i]);
        } else if (kind != kArgNull) {
            const LocalRef<> a(env, env->GetObjectArrayElement(jargs, i));
            if (env->ExceptionCheck()) {
                dropHandles(i);
                return Ran::kFailed;
            }
            // What the array holds is classified here (the peer's word is
            // trusted only for what cannot harm: another object is kept as a
            // reference whatever it is).
            int32_t took = 0;
            if (!a) took = 0;
            else if (kind == kArgObject) {
                took = PutHandle(env, values[i], a) ? 4 : -1;
            } else {
                took = TakeValue(env, a, values[i], true);
            }
            if (took < 0) {
                dropHandles(i);
                if (!env->ExceptionCheck())
                    Throw(env, "java/lang/IllegalArgumentException",
                          "argument " + std::to_string(i + 1) + " cannot be passed");
                return Ran::kFailed;
            }
        }
        args.Append(values[i]);
    }
    hEnv* henv = g_java.hostEnv;
    TakeHostError();
    // A function stands for an interface by its __call: once a proxy's
    // target is found to lack a method of the name, later calls of it go
    // there directly (per thread; host ids are never used again).
    thread_local struct {
        jlong id = 0;
        jint method = 0;
    } lastMissing;
    const bool knownMissing = anyName && lastMissing.id == id && lastMissing.method == number;
    bool missing = knownMissing;
    std::string error;
    // The function's failure is the Java caller's exception (below): Java's
    // rules say what becomes of it.
    struct CallerTakes {
        bool outer = t_callerTakesError;
        CallerTakes() { t_callerTakesError = true; }
        ~CallerTakes() { t_callerTakesError = outer; }
    } callerTakes;
    if (!knownMissing) {
        henv->table->Invoke(henv, g_java.factory, target, target, nullptr, 0, pm->name.c_str(), &args, result);
        error = TakeHostError();
        missing = error.rfind("no method", 0) == 0;
        if (missing && anyName) {
            lastMissing.id = id;
            lastMissing.method = number;
        }
    }
    if (missing && anyName) {
        henv->table->Invoke(henv, g_java.factory, target, target, nullptr, 0, u"__call", &args, result);
        error = TakeHostError();
        missing = error.rfind("no method", 0) == 0;
    }
    args.Clear();
    dropHandles(count);
    if (missing) return Ran::kNoMethod;
    if (!error.empty()) {
        ThrowScriptError(env, error);
        return Ran::kFailed;
    }
    return Ran::kDone;
}

bool IsNothing(const hValue& v) { return v.kind == 0 || v.kind == HVK_VOID; }

jfieldID g_fidNoMethodThrown = nullptr;  // LBridge.NO_METHOD_THROWN

}  // namespace

jint JNICALL ProxyMethodNumber(JNIEnv* env, jclass, jstring jname, jstring jreturnType) {
    if (!jname || !jreturnType) return 0;
    ProxyMethod m;
    const jsize n = env->GetStringLength(jname);
    m.name.resize(size_t(n));
    env->GetStringRegion(jname, 0, n, reinterpret_cast<jchar*>(m.name.data()));
    if (const char* c = env->GetStringUTFChars(jreturnType, nullptr)) {
        m.type = TypeDescriptor(c);
        env->ReleaseStringUTFChars(jreturnType, c);
    }
    if (env->ExceptionCheck() || m.type.empty()) return 0;
    m.utf8Name = holm::wtext::ToUtf8(m.name);
    std::lock_guard<std::mutex> lock(g_proxyMethodsMutex);
    auto key = std::make_pair(m.name, m.type);
    if (auto it = g_proxyMethodNumbers.find(key); it != g_proxyMethodNumbers.end()) return it->second;
    const int number = int(g_proxyMethodNumbers.size()) + 1;
    if (!ByNumber<const ProxyMethod*>::InRange(number)) return 0;
    g_proxyMethods.Store(number, new ProxyMethod(std::move(m)));  // kept for the process
    g_proxyMethodNumbers.emplace(std::move(key), number);
    return number;
}

// A call whose method returns a primitive or nothing: the result's bits
// (a float's or double's raw bits, the others as a long), which the peer
// boxes; a host object without the method is LBridge.NO_METHOD_THROWN.
jlong JNICALL ProxyValue(JNIEnv* env, jclass, jlong id, jint number, jint count, jlong kinds, jlong first,
                         jlong second, jobjectArray jargs, jboolean anyName) {
    const ProxyMethod* pm = nullptr;
    hValue result;
    switch (RunProxyCall(env, id, number, count, kinds, first, second, jargs, anyName, &pm, &result)) {
        case Ran::kFailed: return 0;
        case Ran::kNoMethod: {
            const LocalRef<jthrowable> e(
                env, static_cast<jthrowable>(env->GetStaticObjectField(g_java.bridgeClass, g_fidNoMethodThrown)));
            if (e) env->Throw(e);
            return 0;
        }
        case Ran::kDone: break;
    }
    const char letter = pm->type[0];
    if (letter == 'V') return 0;
    const JavaPrimitive* p = PrimitiveOfLetter(letter);
    if (!p) {
        Throw(env, "java/lang/IllegalArgumentException", "not a method returning a primitive");
        return 0;
    }
    jvalue v{};
    std::string why;
    if (IsNothing(result)) {
        if (letter != 'Z') {  // nothing is false
            Throw(env, "java/lang/IllegalStateException",
                  "the script function " + pm->utf8Name + " returned nothing for " + std::string(p->keyword));
            return 0;
        }
    } else if (result.kind == HVK_OBJECT || result.kind == HVK_HANDLE) {
        // An object of the wrapper class serves.
        const std::string box = std::string("L") + p->box + ";";
        jobject out = nullptr;
        bool made = false;
        if (!ToJavaReference(env, &result, box, &out, &made, &why) || !out) {
            Throw(env, "java/lang/ClassCastException",
                  "the script function " + pm->utf8Name + " returned what Java cannot use: " + why);
            return 0;
        }
        const bool read = UnboxedValue(env, out, letter, &v);
        if (made) env->DeleteLocalRef(out);
        if (!read) return 0;
    } else if (!ToJavaPrimitive(&result, letter, &v, &why, false)) {
        // As an argument of the type: in range, a boolean for a boolean.
        Throw(env, "java/lang/ClassCastException",
              "the script function " + pm->utf8Name + " returned what Java cannot use: " + why);
        return 0;
    }
    return OpsOf(*p).toBits(v);
}

// A call whose method returns an object: the result as the return type
// wants it; a host object without the method gives LBridge.NO_METHOD.
jobject JNICALL ProxyObject(JNIEnv* env, jclass, jlong id, jint number, jint count, jlong kinds, jlong first,
                            jlong second, jobjectArray jargs, jboolean anyName) {
    const ProxyMethod* pm = nullptr;
    hValue result;
    switch (RunProxyCall(env, id, number, count, kinds, first, second, jargs, anyName, &pm, &result)) {
        case Ran::kFailed: return nullptr;
        case Ran::kNoMethod: return env->GetStaticObjectField(g_java.bridgeClass, g_fidNoMethod);
        case Ran::kDone: break;
    }
    if (pm->type[0] != 'L' && pm->type[0] != '[') {
        Throw(env, "java/lang/IllegalArgumentException", "not a method returning an object");
        return nullptr;
    }
    jobject out = nullptr;
    bool made = false;
    std::string why;
    if (!ToJavaReference(env, &result, pm->type, &out, &made, &why)) {
        Throw(env, "java/lang/ClassCastException",
              "the script function " + pm->utf8Name + " returned what Java cannot use: " + why);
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
        DropException(env);
        if (!g_midIsInterface) return false;
    }
    const bool yes = env->CallBooleanMethod(c, g_midIsInterface);
    if (DropException(env)) return false;
    return yes;
}

namespace {

// The peer's word on a reference type descriptor's class ("Ljava/util/Comparator",
// no ";"), asked once per class; no interface when it cannot be told. For
// an interface of one method, the word holds its parameter count too.
int PeerInterfaceWord(JNIEnv* env, std::string_view type) {
    if (type.size() < 2 || type[0] != 'L') return k_NO_INTERFACE;
    KnownClass* known = KnownClassNamed(env, type.substr(1));
    if (!known) {
        DropException(env);
        return kNoInterface;
    }
    int kind = known->interfaceKind.load(std::memory_order_relaxed);
    if (kind < 0 && g_midInterfaceKind) {
        jvalue a;
        a.l = known->cls;
        kind = env->CallStaticIntMethodA(g_java.bridgeClass, g_midInterfaceKind, &a);
        if (DropException(env)) return kNoInterface;  // asked again next time
        known->interfaceKind.store(kind, std::memory_order_relaxed);
    }
    return kind;
}

int PeerInterfaceKind(JNIEnv* env, std::string_view type) {
    return PeerInterfaceWord(env, type) & ((1 << k_INTERFACE_PARAMETERS_SHIFT) - 1);
}

}  // namespace

int FunctionalParameters(JNIEnv* env, std::string_view type) {
    const int word = PeerInterfaceWord(env, type);
    const int kind = word & ((1 << k_INTERFACE_PARAMETERS_SHIFT) - 1);
    if (kind != k_FUNCTIONAL_INTERFACE && kind != k_VOID_FUNCTIONAL_INTERFACE) return -1;
    return word >> k_INTERFACE_PARAMETERS_SHIFT;
}

bool FunctionTakes(_hobject* function, int parameters) {
    // The front end declares a function's parameters in its __call's
    // signature ("lua function(2)", "lua function(1,...)"); an object that
    // declares none takes any number.
    hFactory* fac = g_java.factory;
    const hMethod* call =
        fac && function && fac->table->LookupMethod ? fac->table->LookupMethod(fac, function, u"__call", nullptr) : nullptr;
    const std::u16string_view signature(call && call->signature ? call->signature : u"");
    const size_t open = signature.find(u'(');
    if (open == std::u16string_view::npos || parameters < 0) return true;
    int declared = 0;
    size_t i = open + 1;
    for (; i < signature.size() && signature[i] >= u'0' && signature[i] <= u'9'; ++i)
        declared = declared * 10 + (signature[i] - u'0');
    if (i == open + 1) return true;
    const bool vararg = signature.substr(i, 4) == u",...";
    return vararg ? parameters >= declared : parameters == declared;
}

InterfaceSort InterfaceKind(JNIEnv* env, std::string_view type) {
    const int kind = PeerInterfaceKind(env, type);
    if (kind == k_FUNCTIONAL_INTERFACE || kind == k_VOID_FUNCTIONAL_INTERFACE) return kFunctionalInterface;
    return kind == k_INTERFACE ? kInterface : kNoInterface;
}

bool FunctionalGivesResult(JNIEnv* env, std::string_view type) {
    return PeerInterfaceKind(env, type) == k_FUNCTIONAL_INTERFACE;
}

jobject ProxyFor(JNIEnv* env, _hobject* target, std::string_view type, std::string* why) {
    if (type.empty() || type[0] != 'L') {
        *why = "cannot pass a script object as " + JavaTypeName(type);
        return nullptr;
    }
    jclass iface = DescriptorClass(env, type.substr(0, type.size() - (type.back() == ';' ? 1 : 0)));
    if (!iface || !IsInterface(env, iface)) {
        *why = "cannot pass a script object as " + JavaTypeName(type) + " (only as an interface)";
        // Where any object is taken (a list's element, whose type Java
        // erased), the script says which interface the object is.
        if (type == "Ljava/lang/Object;" || type == "Ljava/lang/Object")
            *why += ": name the interface with holm.proxy, such as holm.proxy(\"java.util.concurrent.Callable\", f)";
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
    jobject p;
    if (!Checked(env, "cannot make a proxy", &p, &JNIEnv::CallStaticObjectMethodA, g_java.bridgeClass, g_midProxy, a)) {
        *why = "cannot implement " + JavaTypeName(type);
        return nullptr;
    }
    return p;
}

bool BindProxies(JNIEnv* env, jclass bridge) {
    g_midProxy = env->GetStaticMethodID(bridge, "proxy", "(Ljava/lang/Class;J)Ljava/lang/Object;");
    g_midInterfaceKind = g_midProxy ? env->GetStaticMethodID(bridge, "interfaceKind", "(Ljava/lang/Class;)I") : nullptr;
    g_fidNoMethod = g_midInterfaceKind ? env->GetStaticFieldID(bridge, "NO_METHOD", "Ljava/lang/Object;") : nullptr;
    g_fidNoMethodThrown =
        g_fidNoMethod ? env->GetStaticFieldID(bridge, "NO_METHOD_THROWN", "LLBridge$NoScriptMethod;") : nullptr;
    g_midNoteScriptError =
        g_fidNoMethodThrown ? env->GetStaticMethodID(bridge, "noteScriptError", "(Ljava/lang/Throwable;)V") : nullptr;
    if (env->ExceptionCheck() || !g_midProxy || !g_fidNoMethod || !g_fidNoMethodThrown || !g_midNoteScriptError) {
        TakeException(env, "LBridge has no proxy support");
        return false;
    }
    if (!g_runtimeException) {
        const LocalRef<jclass> c(env, env->FindClass("java/lang/RuntimeException"));
        jmethodID init = c ? env->GetMethodID(c, "<init>", "(Ljava/lang/String;)V") : nullptr;
        if (env->ExceptionCheck() || !init) {
            TakeException(env, "java.lang.RuntimeException is missing");
            return false;
        }
        g_midRuntimeException = init;
        g_runtimeException = static_cast<jclass>(env->NewGlobalRef(c));
    }
    return true;
}

bool CallerTakesError() { return t_callerTakesError; }

void OnUncaughtScriptError(int32_t (*report)(const char* utf8)) { g_uncaughtReport.store(report); }

jboolean JNICALL ScriptErrorUncaught(JNIEnv* env, jclass, jstring text) {
    auto report = g_uncaughtReport.load();
    if (!report || !text) return JNI_FALSE;
    std::u16string wide(size_t(env->GetStringLength(text)), u'\0');
    env->GetStringRegion(text, 0, jsize(wide.size()), reinterpret_cast<jchar*>(wide.data()));
    if (DropException(env)) return JNI_FALSE;
    return report(holm::wtext::ToUtf8(wide).c_str()) ? JNI_TRUE : JNI_FALSE;
}

// A Java object implementing the interface `interfaceName` (dotted or
// slashed) whose calls run `target`'s methods by name, or its "__call"
// method; an HVK_HANDLE in out, given back like a call's. 1 when made, 0
// with the reason in the host's error slot.
int32_t MakeProxy(_hobject* target, const char* interfaceName, hValue* out) {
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
    const LocalRef<> made(env, p);
    out->Reset();
    PutHandle(env, out, made);
    return 1;
}

}  // namespace sorrel

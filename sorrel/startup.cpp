// Plug-in entry and JVM start-up: finding libjvm.so, the class path (and
// what later start-ups add to it), creating or attaching the VM, binding the
// peer class LBridge; classes that are there but cannot be loaded.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "parts.h"
#include "natives.h"
#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"

JavaGlobals g_java;

namespace sorrel {
namespace pf = holm::platform;

namespace {

using CreateJavaVMFn = jint(JNICALL*)(JavaVM**, void**, void*);
using GetCreatedJavaVMsFn = jint(JNICALL*)(JavaVM**, jsize, jsize*);
using GetDefaultArgsFn = jint(JNICALL*)(void*);

std::recursive_mutex g_startMutex;  // start-up runs once at a time

// The directory this library was loaded from; LBridge's jar sits beside it.
std::string OwnDirectory() {
    std::string p;
    if (!pf::ModuleFileOf(reinterpret_cast<void*>(&OwnDirectory), &p)) return ".";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The files the search asked the loader for, each with the loader's reason
// for refusing it, one line each ("tried <file>: <reason>"); the error a
// failed search leaves names them.
using LoadLog = std::vector<std::string>;

holm::platform::HMODULE TryLoad(const char* path, LoadLog* log) {
    auto h = pf::LoadLibraryExA(path, nullptr, pf::LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) {
        std::string why = pf::LastLoadError();
        const std::string named = std::string(path) + ": ";  // the loader names the file first
        if (why.compare(0, named.size(), named) == 0) why.erase(0, named.size());
        log->push_back(std::string("tried ") + path + ": " + why);
    }
    return h;
}

// The PATH walk: each entry is tried as a directory holding libjvm.so and as
// a JDK's bin directory leading to its VM.
holm::platform::HMODULE SearchPath(LoadLog* log) {
    char path[2000];
    pf::DWORD n = pf::GetEnvironmentVariableA("PATH", path, sizeof path - 1);
    if (n >= sizeof path - 1) log->push_back("PATH not searched: longer than " + std::to_string(sizeof path - 2) + " bytes");
    if (n == 0 || n >= sizeof path - 1) return nullptr;  // none, or too long to hold: skipped
    path[n] = 0;
    std::strcat(path, ":");
    char* entry = path;
    for (char* p = path; *p; ++p) {
        if (*p != ':') continue;
        *p = 0;
        const size_t len = std::strlen(entry);
        const char* sep = (len == 0 || entry[len - 1] == '/') ? "" : "/";
        char candidate[260];
        for (const char* tail : {"libjvm.so", "../lib/server/libjvm.so"}) {
            int w = std::snprintf(candidate, sizeof candidate, "%s%s%s", entry, sep, tail);
            if (w < 0 || size_t(w) >= sizeof candidate) continue;  // too long: skipped
            if (auto h = TryLoad(candidate, log)) return h;
        }
        entry = p + 1;
    }
    return nullptr;
}

// Class path entries as `java` takes them: separated by ':'; an entry that
// is "*" or ends in "/*" (and names no file) stands for every file of that
// directory whose name ends in ".jar" or ".JAR" (not the files of its
// subdirectories; in name order, where `java` leaves the order open); any
// other entry as it is (an empty one is the working directory).
std::vector<std::string> ClassPathEntries(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(':', start);
        std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const bool wildcard = (entry == "*" || (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, "/*") == 0)) &&
                              !pf::IsReadableFile(entry.c_str());
        if (!wildcard) {
            out.push_back(std::move(entry));
        } else {
            const std::string dir = entry.substr(0, entry.size() - 1);  // "" or ".../"
            std::vector<std::string> names;
            pf::ListDirectory(dir.empty() ? "." : dir.c_str(), &names);  // an unreadable one adds nothing
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                const size_t n = name.size();
                if (n >= 4 && (name.compare(n - 4, 4, ".jar") == 0 || name.compare(n - 4, 4, ".JAR") == 0))
                    out.push_back(dir + name);
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The class path text the VM starts with: the caller's, or, when it gives
// none, $CLASSPATH (as `java` without -cp takes it).
std::string StartClassPath() {
    if (g_java.classPath && *g_java.classPath) return holm::wtext::ToUtf8(g_java.classPath);
    const char* env = pf::GetEnv("CLASSPATH");
    return env ? env : "";
}

// The words of an options text, as the JDK's own JDK_JAVA_OPTIONS takes
// them: blanks (spaces, tabs, line ends) separate the options, and single or
// double quotes keep blanks inside one (`-Dtitle="two words"` is the one
// option -Dtitle=two words); the quotes themselves are dropped, and there is
// no escape character. False, with *why, for a quote left open.
bool SplitOptions(const std::string& text, std::vector<std::string>* out, std::string* why) {
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) out->push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) {
        *why = std::string("a ") + quote + " is not closed";
        return false;
    }
    if (inWord) out->push_back(word);
    return true;
}

// The option list: the class path first, then -Xrs so that the host keeps
// its signals, then whatever HOLM_JVM_OPTIONS adds (see SplitOptions).
bool BuildOptions(std::vector<std::string>* out) {
    std::string cp = ".";
    for (const std::string& entry : ClassPathEntries(StartClassPath())) cp += ":" + entry;
    // The option is built here at its whole length: a class path of many jars
    // is longer than the 300 bytes the VM's option buffer once had.
    out->push_back("-Djava.class.path=" + OwnDirectory() + "/LBridge.jar:" + cp);
    out->push_back("-Xrs");
    if (const char* extra = pf::GetEnv("HOLM_JVM_OPTIONS")) {
        std::string why;
        if (!SplitOptions(extra, out, &why)) {
            ReportError("HOLM_JVM_OPTIONS cannot be read: " + why + " (" + extra + ")");
            return false;
        }
    }
    return true;
}

// The JNI versions this process asked JNI_CreateJavaVM for, in order (for
// diagnostics: which version the registry's text led to).
std::vector<jint> g_askedVersions;

// Why the VM refused to start after reading its options; empty while no
// such refusal happened. The VM cannot be made again in this process then.
std::string g_refusal;

// Whether this bridge made the VM (rather than finding one running).
bool g_createdVm = false;

// What the VM prints while it is being created is held back, so that a
// refused start-up gives the VM's own words to the host's error slot rather
// than to a terminal the script's user may not see. The VM keeps the hook
// for its life and prints everything through it (warnings, -Xcheck:jni,
// -verbose); outside creation that goes straight where the VM sends it.
// Made once and never destroyed: the VM's threads may print while the
// process runs its exit handlers.
struct VmOutput {
    std::mutex mutex;
    bool holding = false;
    std::vector<std::pair<FILE*, std::string>> held;  // in the order printed
    std::string options;                               // HOLM_JVM_OPTIONS of this creation
};
VmOutput& Output() {
    static VmOutput* out = new VmOutput;
    return *out;
}

jint JNICALL VmPrint(FILE* stream, const char* format, va_list args) {
    VmOutput& out = Output();
    {
        std::lock_guard<std::mutex> lock(out.mutex);
        if (out.holding) {
            va_list measure;
            va_copy(measure, args);
            const int n = std::vsnprintf(nullptr, 0, format, measure);
            va_end(measure);
            if (n <= 0) return n;
            std::string text(size_t(n) + 1, '\0');
            std::vsnprintf(&text[0], text.size(), format, args);
            text.resize(size_t(n));
            out.held.emplace_back(stream, std::move(text));
            return n;
        }
    }
    return std::vfprintf(stream, format, args);
}

// The VM ends the process when options it parsed leave it unable to start
// (-Xmx1k: "Too small maximum heap"); it runs this hook just before. Nothing
// can be given back to the caller then: the half-made VM holds its locks and
// cannot be made again, so leaving the hook any other way than by returning
// is unsound. What is left is to say why, on stderr: the VM's held words and
// the options that came from the user. Outside creation (a fatal error later)
// the VM's own report stands alone.
void SayWhyTheVmEnds() {
    VmOutput& out = Output();
    std::unique_lock<std::mutex> lock(out.mutex, std::try_to_lock);
    if (!lock || !out.holding) return;
    for (const auto& chunk : out.held) std::fputs(chunk.second.c_str(), stderr);
    if (!out.held.empty() && out.held.back().second.back() != '\n') std::fputc('\n', stderr);
    std::fprintf(stderr, "sorrel: the Java VM ended the process while starting (HOLM_JVM_OPTIONS=\"%s\")\n",
                 out.options.c_str());
    std::fflush(stderr);
    out.held.clear();
}
void JNICALL VmAbort() { SayWhyTheVmEnds(); }
void JNICALL VmExit(jint) { SayWhyTheVmEnds(); }

// Starts holding the VM's output; Release() gives it back: on success it is
// printed where the VM meant it to go (start-up warnings are not lost), on
// failure its text is returned for the error.
void HoldVmOutput() {
    VmOutput& out = Output();
    std::lock_guard<std::mutex> lock(out.mutex);
    out.held.clear();
    const char* extra = pf::GetEnv("HOLM_JVM_OPTIONS");
    out.options = extra ? extra : "";
    out.holding = true;
}
std::string ReleaseVmOutput(bool print) {
    VmOutput& out = Output();
    std::lock_guard<std::mutex> lock(out.mutex);
    out.holding = false;
    std::string text;
    for (const auto& chunk : out.held) {
        if (print) std::fputs(chunk.second.c_str(), chunk.first);
        else text += chunk.second;
    }
    out.held.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// One attempt at creating the VM. The options are taken as given: an option
// the VM does not know refuses the start-up (with its message in *said)
// rather than being dropped without a word.
jint CreateVM(CreateJavaVMFn create, jint version, const std::vector<std::string>& opts, std::string* said) {
    g_askedVersions.push_back(version);
    // The VM's hooks come first: it takes the options in order, and what it
    // says about an option before the print hook would go to the terminal.
    std::vector<JavaVMOption> options = {
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&VmPrint)},
        {const_cast<char*>("abort"), reinterpret_cast<void*>(&VmAbort)},
        {const_cast<char*>("exit"), reinterpret_cast<void*>(&VmExit)},
    };
    for (const std::string& o : opts) options.push_back({const_cast<char*>(o.c_str()), nullptr});
    JavaVMInitArgs args{};
    args.version = version;
    args.nOptions = jint(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    HoldVmOutput();
    jint rc = create(&g_java.javaVM, reinterpret_cast<void**>(&env), &args);
    const std::string text = ReleaseVmOutput(rc == JNI_OK);
    if (rc == JNI_OK) {
        g_createdVm = true;
        KeepCreatorEnv(env);
    } else {
        g_java.javaVM = nullptr;
        if (!text.empty()) *said = text;  // a later attempt that says nothing keeps this
    }
    return rc;
}

// Binds LBridge: class, natives, method ids, the one instance. Leaves the
// plug-in unbound (so that the next call retries) when anything is missing.
bool BindBridge(JNIEnv* env, hVM* vm, hEnv* henv, hFactory* factory) {
    const LocalFrame frame(env, 16);
    if (!frame) return false;
    jclass cls = env->FindClass("LBridge");
    if (TakeException(env, "cannot find class LBridge") || !cls) return false;
    if (!RegisterPeerNatives(env, cls) || !BindProxies(env, cls))
        return false;
    struct {
        jmethodID* slot;
        const char* name;
        const char* sig;
    } methods[] = {
        {&g_java.midSetDefaultVM, "setDefaultVM", "(" JPTR_SIG JPTR_SIG JPTR_SIG ")V"},
        {&g_java.midGetObject, "getObject", "(I)Ljava/lang/Object;"},
        {&g_java.midSetObject, "setObject", "(Ljava/lang/Object;)I"},
        {&g_java.midRecvObjectFieldCount, "recvObjectFieldCount", "(" JPTR_SIG "Ljava/lang/Object;)V"},
        {&g_java.midRecvObjectFields, "recvObjectFields", "(" JPTR_SIG "Ljava/lang/Object;)V"},
        {&g_java.midSetEvnets, "setEvnets", "(" JPTR_SIG "Ljava/lang/Object;)V"},
        {&g_java.midReleaseObject, "releaseObject", "(I)V"},
        {&g_java.midDropEvents, "dropEvents", "(" JPTR_SIG ")V"},
        {&g_java.midClassId, "classId", "(Ljava/lang/Object;)I"},
        {&g_java.midClassOnly, "classOnly", "(Ljava/lang/Class;)Ljava/lang/Object;"},
        {&g_java.midReserveChunk, "reserveChunk", "()I"},
        {&g_java.midChunk, "chunk", "(I)[Ljava/lang/Object;"},
    };
    for (auto& m : methods) {
        *m.slot = env->GetMethodID(cls, m.name, m.sig);
        if (TakeException(env, (std::string("LBridge lacks ") + m.name).c_str()) || !*m.slot) return false;
    }
    if (!BindBoxes(env)) return false;
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    if (TakeException(env, "LBridge lacks its constructor") || !init) return false;
    jobject bridge = env->NewObject(cls, init);
    if (TakeException(env, "cannot make the LBridge instance") || !bridge) return false;
    g_java.bridgeClass = static_cast<jclass>(env->NewGlobalRef(cls));
    g_java.bridgeObject = env->NewGlobalRef(bridge);
    env->CallVoidMethod(g_java.bridgeObject, g_java.midSetDefaultVM, jptr(reinterpret_cast<intptr_t>(vm)),
                        jptr(reinterpret_cast<intptr_t>(henv)), jptr(reinterpret_cast<intptr_t>(factory)));
    TakeException(env, "LBridge.setDefaultVM failed");
    return true;
}

}  // namespace

void ReportError(const std::string& text) { holm::host::ReportError(text); }

bool Bound() {
    return g_java.bridgeClass && g_java.midGetObject && g_java.midSetObject && g_java.midRecvObjectFieldCount &&
           g_java.midRecvObjectFields && g_java.midSetEvnets && g_java.bridgeObject;
}

bool NarrowInto(char* out, size_t size, const wchar16* in) {
    if (!in) {
        out[0] = 0;
        return true;
    }
    std::string s = holm::wtext::ToUtf8(in);
    if (s.size() >= size) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

int32_t ReadRegistryText(pf::HKEY key, const char* name, char* out, int32_t size) {
    pf::DWORD type = 0, bytes = 0;
    if (pf::RegQueryValueExA(key, name, nullptr, &type, nullptr, &bytes) != pf::ERROR_SUCCESS) return 0;
    if (type != pf::REG_SZ || size <= 0 || bytes >= pf::DWORD(size)) return 0;
    bytes = pf::DWORD(size);
    if (pf::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(out), &bytes) !=
        pf::ERROR_SUCCESS)
        return 0;
    out[size - 1] = 0;
    return 1;
}

int32_t ReadJavaHome(char* out, int32_t size) {
    pf::HKEY key = nullptr;
    if (pf::RegOpenKeyExA(pf::HKEY_LOCAL_MACHINE, "Software\\JavaSoft\\Java Runtime Environment", 0, pf::KEY_READ,
                          &key) != pf::ERROR_SUCCESS)
        return 0;
    char version[60] = {};
    if (!ReadRegistryText(key, "CurrentVersion", version, sizeof version)) {
        pf::RegCloseKey(key);
        return 0;
    }
    if (const char* dot = static_cast<const char*>(std::memchr(version, '.', std::strlen(version)))) {
        int major = std::atoi(version);
        int minor = std::atoi(dot + 1);
        g_java.jniVersion = major * 65536 + minor;
    }
    if (!out || size == 0) {
        pf::RegCloseKey(key);
        return 1;
    }
    pf::HKEY sub = nullptr;
    if (pf::RegOpenKeyExA(key, version, 0, pf::KEY_READ, &sub) != pf::ERROR_SUCCESS) {
        pf::RegCloseKey(key);
        return 0;
    }
    int32_t ok = ReadRegistryText(sub, "JavaHome", out, size);
    pf::RegCloseKey(sub);
    pf::RegCloseKey(key);
    return ok;
}

int32_t JavaClassExists(const wchar16* slashName) {
    JNIEnv* env = CurrentEnv();
    if (!env || !slashName) return 0;
    char narrow[128];
    if (!NarrowInto(narrow, sizeof narrow, slashName)) return 0;
    const LocalRef<jclass> c(env, env->FindClass(narrow));
    if (c) return 1;
    ReportClassFailure(env, narrow);
    return 0;
}

namespace {

// The first failure of each class whose static initializer threw, by slash
// name: later look-ups are told only "Could not initialize class".
std::mutex g_initFailuresMutex;
std::map<std::string, std::string, std::less<>>& g_initFailures = *new std::map<std::string, std::string, std::less<>>();

bool IsInstance(JNIEnv* env, jobject o, const char* className) {
    const LocalRef<jclass> c(env, env->FindClass(className));
    const bool yes = c && env->IsInstanceOf(o, c);
    DropException(env);
    return yes;
}

std::string MessageOf(JNIEnv* env, jthrowable ex) {
    const LocalRef<jclass> c(env, env->FindClass("java/lang/Throwable"));
    jmethodID getMessage = c ? env->GetMethodID(c, "getMessage", "()Ljava/lang/String;") : nullptr;
    const LocalRef<jstring> m(env, getMessage ? static_cast<jstring>(env->CallObjectMethod(ex, getMessage)) : nullptr);
    std::string text;
    if (!DropException(env) && m) {
        if (const char* chars = env->GetStringUTFChars(m, nullptr)) {
            text = chars;
            env->ReleaseStringUTFChars(m, chars);
        }
        DropException(env);
    }
    return text;
}

}  // namespace

bool ReportClassFailure(JNIEnv* env, std::string_view slashName) {
    if (!env->ExceptionCheck()) return false;
    const LocalFrame frame(env, 16);
    const LocalRef<jthrowable> ex(env, env->ExceptionOccurred());
    env->ExceptionClear();
    // A class that is not there at all: the VM's NoClassDefFoundError names
    // just the class.
    if (IsInstance(env, ex, "java/lang/NoClassDefFoundError")) {
        std::string message = MessageOf(env, ex);
        if (message == slashName) return false;
        for (char& c : message)
            if (c == '.') c = '/';
        if (message == slashName) return false;
    }
    const bool initializer = IsInstance(env, ex, "java/lang/ExceptionInInitializerError");
    env->Throw(ex);
    jthrowable kept = nullptr;
    const JavaError error = TakeJavaError(env, SORREL_UNLOADABLE_CLASS, &kept);
    std::string text = error.Text();
    {
        std::lock_guard<std::mutex> lock(g_initFailuresMutex);
        auto it = g_initFailures.find(slashName);
        if (initializer) {
            if (it == g_initFailures.end()) g_initFailures.emplace(std::string(slashName), error.thrown);
        } else if (it != g_initFailures.end()) {
            text += "; its static initializer failed at first: " + it->second;
        }
    }
    ReportError(text);
    KeepThrown(env, kept, text);
    return true;
}

bool AddToClassPath(JNIEnv* env, const std::string& text) {
    const std::vector<std::string> entries = ClassPathEntries(text);
    if (entries.empty()) return true;
    const char* where = "cannot add to the class path of the running Java VM";
    const LocalFrame frame(env, 32);
    if (!frame) {
        TakeException(env, where);
        return false;
    }
    // What the class path holds now (java.class.path).
    const LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    jmethodID getProperty = system ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;") : nullptr;
    jmethodID setProperty = getProperty ? env->GetStaticMethodID(system, "setProperty",
                                                                "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;")
                                        : nullptr;
    const LocalRef<jstring> key(env, setProperty ? env->NewStringUTF("java.class.path") : nullptr);
    if (TakeException(env, where) || !key) return false;
    jobject now;
    if (!Checked(env, where, &now, &JNIEnv::CallStaticObjectMethod, system.get(), getProperty, key.get())) return false;
    std::string current;
    if (now) {
        if (const char* chars = env->GetStringUTFChars(static_cast<jstring>(now), nullptr)) {
            current = chars;
            env->ReleaseStringUTFChars(static_cast<jstring>(now), chars);
        }
        if (TakeException(env, where)) return false;
    }
    std::set<std::string> present;
    for (size_t start = 0;;) {
        const size_t end = current.find(':', start);
        present.insert(current.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The system class loader, which searches the class path, takes entries
    // after start-up as it takes an agent's (the VM's own path for
    // Instrumentation.appendToSystemClassLoaderSearch, which unlike that one
    // takes directories as well as jars).
    const LocalRef<jclass> loaderClass(env, env->FindClass("java/lang/ClassLoader"));
    jmethodID systemLoader =
        loaderClass ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
    if (TakeException(env, where) || !systemLoader) return false;
    jobject loader;
    if (!Checked(env, where, &loader, &JNIEnv::CallStaticObjectMethod, loaderClass.get(), systemLoader) || !loader) {
        if (!loader) ReportError(std::string(where) + ": no system class loader");
        return false;
    }
    const LocalRef<jclass> actual(env, env->GetObjectClass(loader));
    jmethodID append = env->GetMethodID(actual, "appendToClassPathForInstrumentation", "(Ljava/lang/String;)V");
    if (DropException(env) || !append) {
        ReportError(std::string(where) + ": its system class loader takes no entries after start-up");
        return false;
    }
    for (const std::string& entry : entries) {
        if (!present.insert(entry).second) continue;  // there already
        const std::u16string wide = holm::wtext::FromUtf8(entry);
        const LocalRef<jstring> s(env, env->NewString(reinterpret_cast<const jchar*>(wide.data()), jsize(wide.size())));
        if (TakeException(env, where) || !s ||
            !Checked(env, (std::string(where) + ": " + entry).c_str(), &JNIEnv::CallVoidMethod, loader, append, s.get()))
            return false;
        current += (current.empty() ? "" : ":") + entry;
    }
    const std::u16string wide = holm::wtext::FromUtf8(current);
    const LocalRef<jstring> value(env, env->NewString(reinterpret_cast<const jchar*>(wide.data()), jsize(wide.size())));
    jobject previous;
    return !TakeException(env, where) && value &&
           Checked(env, where, &previous, &JNIEnv::CallStaticObjectMethod, system.get(), setProperty, key.get(), value.get());
}

int32_t StartJava(hVM* vm, hEnv* henv, hFactory* factory) {
    std::lock_guard<std::recursive_mutex> lock(g_startMutex);
    if (Bound()) return 1;

    // A VM handed over by Java code that runs first (HintJEnv) needs no search.
    if (!g_java.javaVM) {
        LoadLog tried;
        if (!g_java.jvmLibrary && !g_java.javaVM) {
            char home[300];
            if (ReadJavaHome(home, sizeof home)) {
                const char* tail = "/lib/server/libjvm.so";
                if (std::strlen(home) + std::strlen(tail) < sizeof home) {  // else: no room, skipped
                    std::strcat(home, tail);
                    g_java.jvmLibrary = TryLoad(home, &tried);
                }
            }
        }
        if (!g_java.jvmLibrary) g_java.jvmLibrary = TryLoad("libjvm.so", &tried);
        if (!g_java.jvmLibrary) {
            g_java.jvmLibrary = SearchPath(&tried);
            g_java.jniVersion = 0x10005;
        }
        if (!g_java.jvmLibrary) {
            std::u16string cp = g_java.classPath ? g_java.classPath : u"";
            std::u16string text = u"Can not load java vm \"" + cp + u"\".";
            pf::MessageBoxW(nullptr, text.c_str(), u"Holm", pf::MB_OK | pf::MB_ICONERROR);
            std::string error = "Can not load java vm \"" + holm::wtext::ToUtf8(cp) + "\".";
            for (const std::string& line : tried) error += "\n  " + line;
            ReportError(error);
            return 0;
        }

        auto created = reinterpret_cast<GetCreatedJavaVMsFn>(pf::GetProcAddress(g_java.jvmLibrary, "JNI_GetCreatedJavaVMs"));
        auto create = reinterpret_cast<CreateJavaVMFn>(pf::GetProcAddress(g_java.jvmLibrary, "JNI_CreateJavaVM"));
        auto defaults = reinterpret_cast<GetDefaultArgsFn>(pf::GetProcAddress(g_java.jvmLibrary, "JNI_GetDefaultJavaVMInitArgs"));
        if (!created || !create) {
            ReportError("the Java VM library lacks the invocation interface");
            return 0;
        }

        // A VM already in the process (made by Java code that ran first, or by an
        // earlier attempt) is attached to; a second one is never created.
        JavaVM* running = nullptr;
        jsize count = 0;
        if (created(&running, 1, &count) != JNI_OK) return 0;
        if (count > 0 && running) {
            g_java.javaVM = running;
        } else {
            if (!g_refusal.empty()) {
                ReportError("the Java VM cannot be started again in this process: " + g_refusal);
                return 0;
            }
            std::vector<std::string> opts;
            if (!BuildOptions(&opts)) return 0;
            // A version the VM does not take is refused before it reads its
            // options, and the next version can be asked for. Any other
            // refusal comes after the VM took in its options, and a VM made
            // after that has lost them (the class path among them): no second
            // attempt then, in this call or a later one.
            std::string said;  // what the VM printed when it refused
            jint rc = g_java.jniVersion ? CreateVM(create, g_java.jniVersion, opts, &said) : JNI_EVERSION;
            if (rc == JNI_EVERSION && g_java.jniVersion) rc = CreateVM(create, g_java.jniVersion - 1, opts, &said);
            if (rc == JNI_EVERSION && defaults) {
                // No usable version from the registry or the PATH rule: ask the VM
                // which version it accepts, newest first.
                for (jint v : {0xa0000, 0x90000, 0x10008, 0x10006, 0x10004, 0x10002}) {
                    JavaVMInitArgs probe{};
                    probe.version = v;
                    if (defaults(&probe) == JNI_OK) {
                        rc = CreateVM(create, v, opts, &said);
                        break;
                    }
                }
            }
            if (rc != JNI_OK) {
                const std::string why = "JNI error " + std::to_string(rc) + (said.empty() ? "" : ": " + said);
                if (rc != JNI_EVERSION) g_refusal = why;
                ReportError("the Java VM refused to start (" + why + ")");
                return 0;
            }
        }
    }
    JNIEnv* env = CurrentEnv();
    if (!env) {
        ReportError("cannot attach to the Java VM");
        return 0;
    }
    g_java.jniVersion = env->GetVersion();

    if (!g_java.hostLibrary) g_java.hostLibrary = pf::LoadLibraryA("libHolm.so");
    if (g_java.hostLibrary) {
        if (auto report = reinterpret_cast<SetJREVersonFn>(pf::GetProcAddress(g_java.hostLibrary, "SetJREVerson")))
            report(g_java.jniVersion);
    }
    if (!BindBridge(env, vm, henv, factory)) return 0;
    // In a VM of its own, the bridge says what becomes of a script error
    // that ends a Java thread (LBridge.Uncaught).
    if (g_createdVm) {
        jmethodID watch = env->GetStaticMethodID(g_java.bridgeClass, "watchUncaught", "()V");
        if (!TakeException(env, "LBridge lacks watchUncaught") && watch)
            if (!Checked(env, "LBridge.watchUncaught failed", &JNIEnv::CallStaticVoidMethod, g_java.bridgeClass, watch))
                return 0;
    }
    return 1;
}

// The JNI versions the bridge asked JNI_CreateJavaVM for, in order: fills up
// to `capacity` and returns how many there were (0 when it attached to a VM
// that was running already). A diagnostic of start-up.
int32_t AskedVersions(int32_t* out, int32_t capacity) {
    const auto n = int32_t(g_askedVersions.size());
    for (int32_t i = 0; i < n && i < capacity; ++i) out[i] = g_askedVersions[size_t(i)];
    return n;
}

int32_t SetDefaultVM(hVM* vm, hEnv* env, hFactory*, const wchar16* classPath) {
    const bool running = Bound();
    g_java.classPath = classPath;
    if (!g_java.hostVM) g_java.hostVM = vm;
    if (!g_java.hostEnv) g_java.hostEnv = env;
    if (!g_java.factory && env) {
        hFactory* f = env->table->NewFactory(env);
        if (f) {
            std::memcpy(f->name, u"sorrel", sizeof(u"sorrel"));
            f->table->CreateClass = CreateClass;
            f->table->ResolveMethod = ResolveMethod;
            f->table->WrapNative = WrapNative;
            g_java.factory = f;
        }
    }
    if (g_java.hostVM) holm::iface::SetInterfaceVM(g_java.hostVM);
    if (!StartJava(vm, env, g_java.factory)) return 0;
    // A class path the VM did not start with (a later start-up, or a VM that
    // was running already) is added to it now.
    if ((running || !g_createdVm) && classPath && *classPath) {
        JNIEnv* jni = CurrentEnv();
        return jni && AddToClassPath(jni, holm::wtext::ToUtf8(classPath)) ? 1 : 0;
    }
    return 1;
}

jint JNICALL HintJEnv(JNIEnv* env, jclass) {
    if (!g_java.javaVM) env->GetJavaVM(&g_java.javaVM);
    return StartJava(g_java.hostVM, g_java.hostEnv, g_java.factory);
}

void JNICALL TakeHostRecords(JNIEnv*, jclass, jptr vm, jptr henv, jptr factory) {
    if (!g_java.hostVM) g_java.hostVM = reinterpret_cast<hVM*>(intptr_t(vm));
    if (!g_java.hostEnv) g_java.hostEnv = reinterpret_cast<hEnv*>(intptr_t(henv));
    if (!g_java.factory) g_java.factory = reinterpret_cast<hFactory*>(intptr_t(factory));
}

void JNICALL SetNotJavaClass(JNIEnv*, jclass, jint mode) { g_java.notJavaClass = mode; }

}  // namespace sorrel

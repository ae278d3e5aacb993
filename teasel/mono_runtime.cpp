// Starting Mono inside a host process, and the few calls into Teasel.dll.
#include "mono_runtime.h"


#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/threads.h>

#include <cstdio>
#if defined(__SANITIZE_THREAD__)
// The sanitizer runtime's (its header here does not declare them).
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif
#include <cstring>
#include <mutex>

#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"

namespace teasel {

namespace {

namespace pf = holm::platform;

std::mutex g_startMutex;
MonoDomain* g_domain = nullptr;
Thunks g_thunks{};
MonoClass* g_bridge = nullptr;  // Teasel.Bridge, for entry points fetched later
bool g_started = false;       // the runtime runs (never stopped again)
bool g_startFailed = false;   // a start failed: it is not retried (Mono starts once)
std::string g_startError;
thread_local bool t_attached = false;
thread_local bool t_ours = false;  // the host's or Java's thread, attached by teasel (or the starting one)

void Report(const std::string& text) { holm::host::ReportError(text); }

// The directory of this library: Teasel.dll lies beside it.
std::string OwnDirectory() {
    std::string path;
    if (!pf::ModuleFileOf(reinterpret_cast<void*>(&OwnDirectory), &path)) return ".";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <typename Fn>
bool Thunk(MonoClass* cls, const char* name, int params, Fn* out) {
    MonoMethod* m = mono_class_get_method_from_name(cls, name, params);
    *out = m ? reinterpret_cast<Fn>(mono_method_get_unmanaged_thunk(m)) : nullptr;
    if (!*out) g_startError = std::string("Teasel.dll has no entry point ") + name;
    return *out != nullptr;
}

thread_local bool t_failed = false;

void ManagedReport(MonoString* text) {
    t_failed = true;
    std::string utf8;
    {
        Managed managed;  // internal calls run GC safe: read the text as managed code
        utf8 = holm::wtext::ToUtf8(Chars(text));
    }
    Report(utf8);
}

// A thread that the host or Java owns counts as GC safe whenever it is
// outside teasel (as the thread that started the runtime is left):
// each Managed scope moves it to running managed code and back. Attaching
// leaves it running, and a thread left running would have to reach a
// safepoint before any collection could go on, which a thread waiting in
// Java or in the host never does: every collection on another thread would
// hang. Mono's own threads keep the states Mono gives them.
void LeaveRunning() {
    void* stack[4] = {};
    mono_threads_enter_gc_safe_region_unbalanced(stack);
}

bool Start() {
    // Mono's own symbols must be global for its components to find each other.
    if (!pf::LoadLibraryGlobal("libmonosgen-2.0.so.1")) {
        g_startError = "cannot load Mono: " + pf::LastLoadError();
        return false;
    }
    mono_config_parse(nullptr);
    // Chained signals: a JVM in the same process keeps its handlers, in
    // either start order.
    mono_set_signal_chaining(1);
    const std::string path = OwnDirectory() + "/Teasel.dll";
    if (!pf::IsReadableFile(path.c_str())) {
        g_startError = "no Teasel.dll beside libteasel.so (" + path + ")";
        return false;
    }
    g_domain = mono_jit_init_version("teasel", "v4.0.30319");
    if (!g_domain) {
        g_startError = "the Mono runtime did not start";
        return false;
    }
    mono_add_internal_call("Teasel.Native::Report", reinterpret_cast<const void*>(&ManagedReport));
    mono_add_internal_call("Teasel.Native::Libraries", reinterpret_cast<const void*>(&LibraryPaths));
    mono_add_internal_call("Teasel.Native::ScriptRules", reinterpret_cast<const void*>(&ScriptRulesCall));
    mono_add_internal_call("Teasel.EventNative::HandlerTypes", reinterpret_cast<const void*>(&EventHandlerTypes));
    mono_add_internal_call("Teasel.EventNative::Raise", reinterpret_cast<const void*>(&EventRaise));
    mono_add_internal_call("Teasel.EventNative::FreeName", reinterpret_cast<const void*>(&EventFreeName));
    mono_add_internal_call("Teasel.ScriptNative::Call", reinterpret_cast<const void*>(&ScriptFunctionCall));
    mono_add_internal_call("Teasel.ScriptNative::Retain", reinterpret_cast<const void*>(&ScriptFunctionRetain));
    mono_add_internal_call("Teasel.ScriptNative::Release", reinterpret_cast<const void*>(&ScriptFunctionRelease));
    mono_add_internal_call("Teasel.ScriptNative::DeclaredParameters",
                           reinterpret_cast<const void*>(&ScriptFunctionParameters));
    mono_add_internal_call("Teasel.ScriptNative::OnRuntimeThread", reinterpret_cast<const void*>(&OnRuntimeThread));
    struct {
        const char* name;
        const void* fn;
    } const script[] = {
        {"Teasel.Script::GetSharedObject", reinterpret_cast<const void*>(&ScriptGetSharedObject)},
        {"Teasel.Script::NewObject", reinterpret_cast<const void*>(&ScriptNewObject)},
        {"Teasel.Script::Invoke", reinterpret_cast<const void*>(&ScriptInvoke)},
        {"Teasel.Script::GetField", reinterpret_cast<const void*>(&ScriptGetField)},
        {"Teasel.Script::SetField", reinterpret_cast<const void*>(&ScriptSetField)},
        {"Teasel.Script::Share", reinterpret_cast<const void*>(&ScriptShare)},
        {"Teasel.Script::Delegate", reinterpret_cast<const void*>(&ScriptDelegate)},
        {"Teasel.Script::LoadBridge", reinterpret_cast<const void*>(&ScriptLoadBridge)},
        {"Teasel.Script::Release", reinterpret_cast<const void*>(&ScriptRelease)},
    };
    for (const auto& s : script) mono_add_internal_call(s.name, s.fn);
    MonoAssembly* assembly = mono_domain_assembly_open(g_domain, path.c_str());
    MonoImage* image = assembly ? mono_assembly_get_image(assembly) : nullptr;
    MonoClass* bridge = image ? mono_class_from_name(image, "Teasel", "Bridge") : nullptr;
    if (!bridge) {
        g_startError = "cannot load Teasel.Bridge from " + path;
        return false;
    }
    g_bridge = bridge;
    return Thunk(bridge, "ResolveType", 1, &g_thunks.resolveType) &&
           Thunk(bridge, "CreateInstance", 2, &g_thunks.createInstance) &&
           Thunk(bridge, "TypeOf", 1, &g_thunks.typeOf) && Thunk(bridge, "SetTarget", 2, &g_thunks.setTarget) &&
           Thunk(bridge, "Equal", 2, &g_thunks.equal) && Thunk(bridge, "Text", 2, &g_thunks.text) &&
           Thunk(bridge, "Counts", 1, &g_thunks.counts) && Thunk(bridge, "Report", 1, &g_thunks.report) &&
           Thunk(bridge, "WaitForFinalizers", 0, &g_thunks.waitForFinalizers) &&
           Thunk(bridge, "Invoke", 4, &g_thunks.invoke) &&
           Thunk(bridge, "InvokeSlots", 5, &g_thunks.invokeSlots) &&
           Thunk(bridge, "GetValueSlots", 3, &g_thunks.getValueSlots) &&
           Thunk(bridge, "SetValue", 3, &g_thunks.setValue) && Thunk(bridge, "FullName", 1, &g_thunks.fullName) &&
           Thunk(bridge, "Construct", 3, &g_thunks.construct) && Thunk(bridge, "PumpWindows", 0, &g_thunks.pumpWindows) &&
           Thunk(bridge, "IsDelegateType", 1, &g_thunks.isDelegateType) &&
           Thunk(bridge, "Assignable", 2, &g_thunks.assignable) &&
           Thunk(bridge, "DelegateShape", 1, &g_thunks.delegateShape) && Thunk(bridge, "Fits", 2, &g_thunks.fits) &&
           Thunk(bridge, "ArrayLength", 1, &g_thunks.arrayLength) && Thunk(bridge, "ArrayGet", 2, &g_thunks.arrayGet) &&
           Thunk(bridge, "ArraySet", 3, &g_thunks.arraySet) && Thunk(bridge, "Fail", 1, &g_thunks.fail) &&
           Thunk(bridge, "RequiredArguments", 1, &g_thunks.requiredArguments) &&
           Thunk(bridge, "TakeOuts", 1, &g_thunks.takeOuts) &&
           Thunk(bridge, "Thrown", 1, &g_thunks.thrown) &&
           Thunk(bridge, "ArrayShape", 1, &g_thunks.arrayShape) &&
           Thunk(bridge, "ArrayGetAt", 2, &g_thunks.arrayGetAt) &&
           Thunk(bridge, "ArraySetAt", 3, &g_thunks.arraySetAt) &&
           Thunk(mono_class_from_name(image, "Teasel", "EventHandlerClass"), "Bind", 7, &g_thunks.bindEvent) &&
           Thunk(mono_class_from_name(image, "Teasel", "EventHandlerClass"), "Unbind", 4, &g_thunks.unbindEvent) &&
           Thunk(mono_class_from_name(image, "Teasel", "EventHandlerClass"), "UnbindAll", 2, &g_thunks.unbindAll);
}

}  // namespace

bool Enter() {
    if (!__atomic_load_n(&g_started, __ATOMIC_ACQUIRE)) {
        std::lock_guard<std::mutex> lock(g_startMutex);
        if (!g_started && !g_startFailed) {
            if (Start()) {
                __atomic_store_n(&g_started, true, __ATOMIC_RELEASE);
                // The starting thread is the runtime's first; starting
                // leaves it GC safe already.
                t_attached = true;
                t_ours = true;
            } else {
                g_startFailed = true;
            }
        }
        if (!g_started) {
            Report("the .NET runtime is not available: " + g_startError);
            return false;
        }
    }
    if (!t_attached) {
        // A thread the runtime made (one a delegate or an internal call runs
        // on) is attached already, and runs internal calls GC safe, where
        // attaching again aborts the process: only a thread with no domain
        // is attached.
        if (!mono_domain_get()) {
            mono_thread_attach(g_domain);
            LeaveRunning();
            t_ours = true;
        }
        t_attached = true;
    }
    return true;
}

// Under ThreadSanitizer, teasel's reads and writes inside a Managed scope
// (the managed heap's objects, which the collector moves and whose memory it
// hands to other threads, guarded by managed locks the sanitizer cannot see)
// are left out of its bookkeeping; host callbacks (Native) are checked.
#if defined(__SANITIZE_THREAD__)
namespace {
thread_local int t_managedDepth = 0;
}
void SanitizerManagedBegin() {
    if (t_managedDepth++ == 0) __tsan_ignore_thread_begin();
}
void SanitizerManagedEnd() {
    if (--t_managedDepth == 0) __tsan_ignore_thread_end();
}
int SanitizerNativeBegin() {
    const int depth = t_managedDepth;
    if (depth > 0) __tsan_ignore_thread_end();
    t_managedDepth = 0;
    return depth;
}
void SanitizerNativeEnd(int depth) {
    t_managedDepth = depth;
    if (depth > 0) __tsan_ignore_thread_begin();
}
#endif

Managed::Managed() : ok_(Enter()) {
    if (ok_) cookie_ = mono_threads_enter_gc_unsafe_region(stack_);
    if (ok_) SanitizerManagedBegin();
}

Managed::~Managed() {
    if (ok_) SanitizerManagedEnd();
    if (ok_) mono_threads_exit_gc_unsafe_region(cookie_, stack_);
}

const Thunks& T() { return g_thunks; }
MonoClass* BridgeClass() { return g_bridge; }

bool TakeFailure() {
    const bool failed = t_failed;
    t_failed = false;
    return failed;
}
MonoDomain* Domain() { return g_domain; }
MonoBoolean OnRuntimeThread() { return !t_ours; }
bool Running() { return __atomic_load_n(&g_started, __ATOMIC_ACQUIRE); }

int32_t NewHandle(MonoObject* target) { return int32_t(mono_gchandle_new(target, 0)); }

MonoObject* Target(int32_t handle) { return handle ? mono_gchandle_get_target(uint32_t(handle)) : nullptr; }

void SetTarget(int32_t handle, MonoObject* target) {
    if (handle) Call(g_thunks.setTarget, handle, target);
}

void FreeHandle(int32_t handle) {
    if (handle) mono_gchandle_free(uint32_t(handle));
}

void Collect() { mono_gc_collect(mono_gc_max_generation()); }

MonoString* NewString(const wchar16* text) {
    if (!text) return nullptr;
    int32_t n = 0;
    while (text[n]) ++n;
    return mono_string_new_utf16(g_domain, reinterpret_cast<const mono_unichar2*>(text), n);
}

std::u16string Chars(MonoString* s) {
    if (!s) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(mono_string_chars(s)), size_t(mono_string_length(s)));
}

void CopyText(MonoString* s, wchar16* out, int units) {
    if (!out || units <= 0) return;
    int n = s ? mono_string_length(s) : 0;
    if (n > units - 1) n = units - 1;  // cut at the buffer's room
    if (n > 0) std::memcpy(out, mono_string_chars(s), size_t(n) * sizeof(wchar16));
    out[n] = 0;
}

void ReportError(const std::string& utf8) { Report(utf8); }

void ReportException(MonoException* exc) {
    t_failed = true;
    MonoException* again = nullptr;
    g_thunks.fail(reinterpret_cast<MonoObject*>(exc), &again);
    if (again) Report("a .NET exception");  // Fail catches everything; kept for safety
}

}  // namespace teasel

extern "C" {
// For tests: the table of managed entry points, to put a failing one in
// place of one (valid once the runtime runs; null before).
__attribute__((visibility("default"))) teasel::Thunks* TeaselThunks() {
    return teasel::Running() ? &teasel::g_thunks : nullptr;
}
}

// libHolm's start: the records handed to plug-ins, made once, and the loading
// of plug-ins into them.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "holm/platform/platform.h"
#include "store.h"

namespace holm::store {

// The records that plug-ins receive. Init links g_vm to g_env and each record to its service
// table, once per process.
hVM g_vm;
hEnv g_env;
// Stays null until Init has made and named the base factory.
hFactory* g_baseFactory = nullptr;
hFactoryTable g_defaultFactoryTable;

void SetMemoryServices(hVMTable* t);
void SetRecordServices(hVMTable* vm, hEnvTable* env, hFactoryTable* slots);
void SetFactorySlots(hFactoryTable* t);
void SetDispatchServices(hEnvTable* t);

namespace {

hVMTable g_vmTable;
hEnvTable g_envTable;
hEnvBase g_envBase;
std::once_flag g_initOnce;
std::atomic<int> g_jreVersion{0};

// A null file becomes an empty path, which HolmLoadPlugin refuses with -1. Only a positive result
// counts as loaded, so a SetDefaultVM that returns 0 also gives null, and the message written to
// err is dropped.
void* STDCALL SvcLoadBridge(hVM*, const wchar16* file, const wchar16* text) {
    std::string path = holm::wtext::ToUtf8(file ? file : u"");
    char err[256];
    int rc = HolmLoadPlugin(path.c_str(), text, err, sizeof err);
    // Non-null means the bridge loaded and started.
    return rc > 0 ? static_cast<void*>(HolmVM()) : nullptr;
}

void Init() {
    g_vmTable.LoadBridge = SvcLoadBridge;
    SetMemoryServices(&g_vmTable);
    g_envTable.NewFactory = NewFactory;
    SetDispatchServices(&g_envTable);
    SetFactorySlots(&g_defaultFactoryTable);
    // SetRecordServices runs after SetFactorySlots and adds ShareObject to the same default table.
    SetRecordServices(&g_vmTable, &g_envTable, &g_defaultFactoryTable);

    g_vm.table = &g_vmTable;
    g_vm.env = &g_env;
    g_env.table = &g_envTable;
    g_env.base = &g_envBase;
    g_baseFactory = nullptr;
    hFactory* base = NewFactory(&g_env);
    const char16_t kName[] = u"Holm";
    // sizeof kName is 10 bytes, four letters and the terminating zero, so the copied name arrives
    // terminated.
    std::memcpy(base->name, kName, sizeof kName);
    g_envBase.baseFactory = base;
    g_baseFactory = base;
    // Handed over last, once every record and table is linked.
    holm::iface::SetInterfaceVM(&g_vm);
}

struct Plugin {
    std::string path;
    void* handle;
};
std::mutex g_pluginMutex;
std::vector<Plugin> g_plugins;  // never unloaded: their records may still be in use

}  // namespace

// Every entry point asks: once made, a flag answers (std::call_once costs
// calls into the dynamic loader for its thread-locals each time).
void EnsureInit() {
    static std::atomic<bool> done{false};
    // The acquire load pairs with the release store after Init, so a thread that sees true also
    // sees everything Init wrote. The first callers all wait inside call_once.
    if (done.load(std::memory_order_acquire)) return;
    std::call_once(g_initOnce, [] {
        Init();
        done.store(true, std::memory_order_release);
    });
}

}  // namespace holm::store

using namespace holm::store;

extern "C" {

hVM* HolmVM() {
    EnsureInit();
    return &g_vm;
}

hEnv* HolmEnv() {
    EnsureInit();
    return &g_env;
}

hFactory* HolmBaseFactory() {
    EnsureInit();
    return g_baseFactory;
}

// Returns -1 when the path is empty, the library fails to load or it lacks SetDefaultVM; otherwise
// it returns whatever SetDefaultVM returns. Messages are cut to errorSize - 1 bytes plus a zero,
// so errorSize 8 keeps 7 bytes.
int HolmLoadPlugin(const char* path, const wchar16* text, char* error, int errorSize) {
    EnsureInit();
    auto fail = [&](const std::string& why) {
        SetErrorText(why);
        if (error && errorSize > 0) {
            size_t n = std::min(why.size(), size_t(errorSize - 1));
            std::memcpy(error, why.data(), n);
            error[n] = 0;
        }
        return -1;
    };
    if (!path || !*path) return fail("no plug-in file named");
    void* h = holm::platform::LoadLibraryA(path);
    if (!h) return fail("cannot load plug-in " + std::string(path) + ": " + holm::platform::LastLoadError());
    auto entry = reinterpret_cast<SetDefaultVMFn>(holm::platform::GetProcAddress(h, "SetDefaultVM"));
    if (!entry) return fail("plug-in " + std::string(path) + " has no SetDefaultVM");
    {
        std::lock_guard<std::mutex> lock(g_pluginMutex);
        // Recorded before SetDefaultVM runs, so a plug-in whose start fails stays loaded and
        // listed.
        g_plugins.push_back({path, h});
    }
    int rc;
    {
        // The script lock is let go while the plug-in's start runs and retaken after it.
        ScriptUnlockScope unlocked;
        rc = entry(&g_vm, &g_env, nullptr, text ? text : u"");
    }
    // Only a result of 0 writes the message. The thread's error text is preferred, else a generic
    // one naming the path.
    if (rc == 0 && error && errorSize > 0) {
        std::string why = !HolmHasError() ? "SetDefaultVM of " + std::string(path) + " failed" : ErrorText();
        size_t n = std::min(why.size(), size_t(errorSize - 1));
        std::memcpy(error, why.data(), n);
        error[n] = 0;
    }
    return rc;
}

int HolmJREVersion() { return g_jreVersion.load(); }

// Always returns 1; HolmJREVersion reads 0 until this is called.
int SetJREVerson(int32_t version) {
    g_jreVersion.store(version);
    return 1;
}

}  // extern "C"

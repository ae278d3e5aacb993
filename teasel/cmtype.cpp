// CMType: type look-up with the registered libraries, creation, release and
// member reports.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/reflection.h>
#include <mono/metadata/object.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "mono_runtime.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

// The registered library list: buffers of 300 UTF-16 units (299 characters
// and the terminator), in registration order, duplicates kept; the table
// grows by 20 entries whenever a path is added while the count is a
// multiple of 20.
constexpr int kPathUnits = 300;
constexpr int kGrowth = 20;
wchar16** g_DllFiles = nullptr;
int g_DllFilesCount = 0;
std::mutex g_dllMutex;  // registration may come from any thread

// Collections of what the script let go. Each object's handles are freed
// the moment it ends; what makes its finalizer due is a full collection.
// - coalesced (the default): a release asks for one, and the collector
//   thread runs it a short while later, once for all the releases in
//   between (at most one per kCoalesce, or per four times the last one's
//   length when collections are slow); a finalizer of a released object
//   thus runs within about that time, whatever the script does meanwhile;
// - exact (HOLM_DOTNET_COLLECT=exact): _Create forces two full collections
//   and _Release one, on the calling thread (the bridge's first behaviour);
// - none: for benchmarks (TeaselForcedCollections(0)).
enum CollectionMode : int { kCollectNone = 0, kCollectExact = 1, kCollectCoalesced = 2 };

CollectionMode ModeFromEnvironment() {
    const char* mode = holm::platform::GetEnv("HOLM_DOTNET_COLLECT");
    return mode && std::strcmp(mode, "exact") == 0 ? kCollectExact : kCollectCoalesced;
}
std::atomic<int> g_collections{ModeFromEnvironment()};

constexpr auto kCoalesce = std::chrono::milliseconds(10);

// The collector thread: started by the first release that asks for a
// collection, kept for the process (the runtime is never stopped either).
// It attaches itself to the runtime on its first collection and is GC safe
// while it waits.
class Collector {
public:
    static Collector& Instance() {
        static auto* collector = new Collector;  // never destroyed: its thread may outlive static destruction
        return *collector;
    }
    void Request() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (due_) return;
        due_ = true;
        if (!started_) {
            started_ = true;
            std::thread([this] { Run(); }).detach();
        }
        wake_.notify_one();
    }
    // Runs the collection now when one is due (the unload's wait for
    // finalizers comes after it). Inside a Managed scope.
    void RunDueNow() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!due_) return;
            due_ = false;
        }
        Collect();
    }

private:
    void Run() {
        std::chrono::steady_clock::duration pause = kCoalesce;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return due_; });
            lock.unlock();
            std::this_thread::sleep_for(pause);  // releases that come meanwhile share the collection
            lock.lock();
            if (!due_) continue;  // run already (an unload)
            due_ = false;
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            {
                Managed managed;
                if (managed) Collect();
            }
            const auto took = std::chrono::steady_clock::now() - start;
            pause = std::max<std::chrono::steady_clock::duration>(kCoalesce, 4 * took);
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false;
    bool started_ = false;
};

// Windows Forms fails for good in a process whose first form finds no X
// display: a Forms type asked for without one is refused (and reported)
// before anything starts.
bool FormsWithoutDisplay(const wchar16* name) {
    static const std::u16string forms = u"System.Windows.Forms.";
    if (!name || std::u16string_view(name).substr(0, forms.size()) != forms) return false;
    const char* display = holm::platform::GetEnv("DISPLAY");
    if (display && *display) return false;
    ReportError("System.Windows.Forms needs an X display (DISPLAY is not set)");
    return true;
}

// A creation's collections: exact mode runs them here.
void MaybeCollect() {
    if (g_collections.load(std::memory_order_relaxed) == kCollectExact) Collect();
}

// A release: exact mode collects here, coalesced mode asks the collector.
void CollectReleased() {
    const int mode = g_collections.load(std::memory_order_relaxed);
    if (mode == kCollectExact) Collect();
    else if (mode == kCollectCoalesced) Collector::Instance().Request();
}

// The peer's instance replaced (the old one freed): the peer owns it.
void SetInstance(CMType& peer, std::unique_ptr<CMObject> next) {
    std::unique_ptr<CMObject> old(peer.instance);
    peer.instance = next.release();
}

// Hands a member's new wrapper to the receiver's callback, which keeps it;
// without a callback it is freed. The callback runs as native code (the
// report array on the caller's stack keeps the objects).
template <typename W>
void HandOver(std::unique_ptr<W> wrapper, MemberCallback callback, void* context, wchar16* name, wchar16* params,
              wchar16* text) {
    if (!callback) return;
    Native host;
    callback(context, reinterpret_cast<CMObject*>(wrapper.release()), name, params, text);
}
void HandOver(std::unique_ptr<CMPropertyInfo> wrapper, PropertyCallback callback, void* context, wchar16* name,
              wchar16* text) {
    if (!callback) return;
    Native host;
    callback(context, wrapper.release(), name, text);
}

bool IsBoxedValue(MonoObject* obj) { return obj && mono_class_is_valuetype(mono_object_get_class(obj)); }

// Types found by name, each by a handle kept for the process: a type once
// found stays that type, until a library is registered (which may hold a
// closer match: the cache is emptied then). The lock is taken GC safe
// (never wait on a lock while managed).
class KnownTypes {
public:
    int32_t Find(const wchar16* name) {
        Native wait;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(name);
        return it == handles_.end() ? 0 : it->second;
    }
    void Keep(const wchar16* name, MonoObject* type) {
        const int32_t handle = NewHandle(type);
        int32_t had = 0;
        {
            Native wait;
            std::lock_guard<std::mutex> lock(mutex_);
            int32_t& slot = handles_[name];
            had = slot;
            slot = handle;
        }
        FreeHandle(had);
    }
    // Called GC safe (outside managed time).
    void Forget() {
        std::unordered_map<std::u16string, int32_t> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gone.swap(handles_);
        }
        if (gone.empty()) return;
        Managed managed;
        for (auto& entry : gone) FreeHandle(entry.second);
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::u16string, int32_t> handles_;
};
KnownTypes& Known() {
    static auto* known = new KnownTypes;  // the handles are the runtime's, kept for the process
    return *known;
}

MonoObject* Resolve(void* handle, const wchar16* name) {
    if (handle) return Target(*static_cast<const int32_t*>(handle));
    if (!name) return nullptr;
    if (const int32_t known = Known().Find(name)) return Target(known);
    MonoObject* type = Call(T().resolveType, NewString(name));
    if (type) Known().Keep(name, type);
    return type;
}

}  // namespace

// The registered files for the managed look-up, which asks only for names
// that no prefix row takes. An internal call: it runs GC safe, so the copy
// is taken under the lock first (never wait on a lock while managed) and
// the array made as managed code.
MonoArray* teasel::LibraryPaths() {
    std::vector<std::u16string> paths;
    {
        std::lock_guard<std::mutex> lock(g_dllMutex);
        paths.assign(g_DllFiles, g_DllFiles + g_DllFilesCount);
    }
    Managed managed;
    MonoArray* a = mono_array_new(Domain(), mono_get_string_class(), uintptr_t(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) mono_array_setref(a, i, NewString(paths[i].c_str()));
    return a;
}

gcroot STDCALL CMType::InteralTestTypeHandle(void* handle, const wchar16* name) {
    Managed managed;
    if (!managed) return gcroot(nullptr);
    return gcroot(Resolve(handle, name));
}

bool STDCALL CMType::TestTypeHandle(void* handle, const wchar16* name) {
    Managed managed;
    if (!managed) return false;
    // A handle is tested as it is (no handle of its own made for the answer).
    if (handle) return Target(*static_cast<const int32_t*>(handle)) != nullptr;
    gcroot found = InteralTestTypeHandle(handle, name);
    return Target(found.handle) != nullptr;
}

void STDCALL CMType::SetDotNETLibraryFileName(wchar16* path) {
    if (!path) {
        ReportError("LoadDotNETLibrary: no file named");
        return;
    }
    if (Running()) Known().Forget();
    std::lock_guard<std::mutex> lock(g_dllMutex);
    if (g_DllFilesCount % kGrowth == 0) {
        auto** grown = static_cast<wchar16**>(std::calloc(size_t(g_DllFilesCount + kGrowth), sizeof(wchar16*)));
        if (!grown) return;
        for (int i = 0; i < g_DllFilesCount; ++i) {
            grown[i] = static_cast<wchar16*>(std::malloc(kPathUnits * sizeof(wchar16)));
            std::memcpy(grown[i], g_DllFiles[i], kPathUnits * sizeof(wchar16));
            std::free(g_DllFiles[i]);
        }
        std::free(g_DllFiles);
        g_DllFiles = grown;
    }
    auto* buffer = static_cast<wchar16*>(std::calloc(kPathUnits, sizeof(wchar16)));
    if (!buffer) return;
    // A longer path is cut to the buffer's 299 characters (and then names no
    // file, which the look-up reports).
    int n = 0;
    while (path[n] && n < kPathUnits - 1) {
        buffer[n] = path[n];
        ++n;
    }
    buffer[n] = 0;
    g_DllFiles[g_DllFilesCount++] = buffer;
}

void STDCALL CMType::_ReleaseAll() {
    if (!Running()) return;
    Managed managed;
    if (!managed) return;
    Collector::Instance().RunDueNow();
    Call(T().waitForFinalizers);
}

CMType* STDCALL CMType::WrapDotNETObject(gcroot obj) {
    Managed managed;
    if (!managed) return nullptr;
    auto peer = std::make_unique<CMType>(nullptr);
    peer->_Create(Target(obj.handle));
    return peer.release();  // the caller's
}

bool CMType::_Create(MonoObject* obj) {
    Managed managed;
    if (!managed) return false;
    // A boxed value (a Boolean, an Int64, a DateTime a call gave back) holds
    // nothing that a collection would free: no forced collections for it
    // (three of them made every call that returns one take a millisecond).
    const bool boxedValue = IsBoxedValue(obj);
    teasel::SetTarget(handle, nullptr);
    if (!boxedValue) MaybeCollect();
    MonoObject* type = obj ? Call(T().typeOf, obj) : nullptr;
    teasel::SetTarget(handle, type);
    if (!boxedValue) MaybeCollect();
    SetInstance(*this, std::make_unique<CMObject>(obj));  // a peer that held one gets the new object instead
    return false;
}

bool CMType::_Create(const wchar16* name) {
    Managed managed;
    if (!managed) return false;
    if (FormsWithoutDisplay(name)) return false;
    teasel::SetTarget(handle, nullptr);
    MaybeCollect();
    {
        gcroot found = InteralTestTypeHandle(nullptr, name);
        teasel::SetTarget(handle, Target(found.handle));
    }
    MaybeCollect();
    MonoObject* type = Target(handle);
    if (type && !instance) {
        MonoObject* made = Call(T().createInstance, type, NewString(name));
        if (made) SetInstance(*this, std::make_unique<CMObject>(made));
    }
    return instance != nullptr;
}

bool CMType::_CreateType(const wchar16* name) {
    Managed managed;
    if (!managed) return false;
    if (FormsWithoutDisplay(name)) return false;
    {
        gcroot found = InteralTestTypeHandle(nullptr, name);
        teasel::SetTarget(handle, Target(found.handle));
    }
    if (!Target(handle)) {
        ReportError("no .NET type " + holm::wtext::ToUtf8(name ? name : u""));
        return false;
    }
    if (!instance) SetInstance(*this, std::make_unique<CMObject>());
    return true;
}

bool CMType::_HasInstance() const { return instance && !instance->IsNull(); }

bool CMType::_Construct(CMObject* constructor, hAutoArg* args) {
    Managed managed;
    if (!managed) return false;
    MonoObject* type = Target(handle);
    if (!type) {
        ReportError("no .NET type to construct");
        return false;
    }
    TakeFailure();
    MonoObject* made = nullptr;
    if (!constructor) {
        // The type's parameterless constructor, as _Create(name) runs it.
        MaybeCollect();
        made = Call(T().createInstance, type, static_cast<MonoString*>(nullptr));
    } else {
        MonoArray* types = nullptr;
        MonoArray* values = ConvertArguments(args, &types);
        made = Call(T().construct, Target(constructor->handle), values, types);
    }
    if (TakeFailure() || !made) return false;
    if (!instance) SetInstance(*this, std::make_unique<CMObject>(made));
    else teasel::SetTarget(instance->handle, made);
    if (!constructor) MaybeCollect();
    return true;
}

int32_t STDCALL CMType::PumpWindows() {
    if (!Running()) return -1;
    Managed managed;
    if (!managed) return -1;
    return Call(T().pumpWindows);
}

bool STDCALL CMType::IsDelegateTypeName(const wchar16* name) {
    if (!name || !Running()) return false;
    Managed managed;
    if (!managed) return false;
    const bool yes = Call(T().isDelegateType, NewString(name)) != 0;
    TakeFailure();  // a name that resolves to nothing is no failure here
    return yes;
}

int32_t STDCALL CMType::AssignableName(const wchar16* from, const wchar16* to) {
    if (!from || !to || !Running()) return -1;
    Managed managed;
    if (!managed) return -1;
    const int32_t yes = CallOr(int32_t(-1), T().assignable, NewString(from), NewString(to));
    TakeFailure();  // a name that resolves to nothing is no failure here
    return yes;
}

int32_t STDCALL CMType::DelegateShapeName(const wchar16* name) {
    if (!name || !Running()) return -1;
    Managed managed;
    if (!managed) return -1;
    const int32_t shape = CallOr(int32_t(-1), T().delegateShape, NewString(name));
    TakeFailure();
    return shape;
}

void CMType::_Release() {
    Managed managed;
    if (!managed) return;
    const bool boxedValue = instance && IsBoxedValue(Target(instance->handle));
    SetInstance(*this, nullptr);
    teasel::SetTarget(handle, nullptr);
    if (!boxedValue) CollectReleased();
}

void* CMType::_TypeKey() const {
    Managed managed;
    if (!managed) return nullptr;
    MonoObject* type = Target(handle);
    MonoType* t = type ? mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type)) : nullptr;
    return t ? mono_class_from_mono_type(t) : nullptr;
}

void CMType::_RecvObjectFieldCount(void* context, CountCallback members, CountCallback properties) {
    if (!instance) return;
    Managed managed;
    if (!managed) return;
    MonoArray* counts = Call(T().counts, Target(handle));
    if (!counts || mono_array_length(counts) < 2) return;
    const int32_t memberCount = mono_array_get(counts, int32_t, 0);
    const int32_t propertyCount = mono_array_get(counts, int32_t, 1);
    Native host;  // the host's callbacks run outside managed time
    if (members) members(context, memberCount);
    if (properties) properties(context, propertyCount);
}

void CMType::_RecvObjectFields(void* context, MemberCallback constructors, MemberCallback methodsAndEvents,
                               PropertyCallback properties) {
    if (!instance) return;
    Managed managed;
    if (!managed) return;
    MonoArray* report = Call(T().report, Target(handle));
    if (!report) return;
    // Reused for every member: the receiver copies what it keeps. Longer
    // texts are cut at 299 characters.
    wchar16 name[300], params[300], text[300];
    const uintptr_t n = mono_array_length(report);
    for (uintptr_t i = 0; i + 4 < n; i += 5) {
        MonoObject* kindBox = mono_array_get(report, MonoObject*, i);
        const int32_t kind = kindBox ? *static_cast<int32_t*>(mono_object_unbox(kindBox)) : -1;
        MonoObject* info = mono_array_get(report, MonoObject*, i + 1);
        CopyText(mono_array_get(report, MonoString*, i + 2), name, 300);
        CopyText(mono_array_get(report, MonoString*, i + 3), params, 300);
        CopyText(mono_array_get(report, MonoString*, i + 4), text, 300);
        // The wrapper is made while managed, and handed over as native code.
        switch (kind) {
            case 0:
                HandOver(std::make_unique<CMConstructorInfo>(info), constructors, context, name, params, text);
                break;
            case 1: HandOver(std::make_unique<CMMethodInfo>(info), methodsAndEvents, context, name, params, text); break;
            case 2: HandOver(std::make_unique<CMEventInfo>(info), methodsAndEvents, context, name, params, text); break;
            case 3: HandOver(std::make_unique<CMPropertyInfo>(info), properties, context, name, text); break;
            default: break;
        }
    }
}

extern "C" {
// For benchmarks and tests: how released objects are collected: 0 not at
// all, 1 exactly at each creation and release, 2 coalesced (the default).
TEASEL_API void TeaselForcedCollections(int mode) {
    if (mode >= kCollectNone && mode <= kCollectCoalesced) g_collections = mode;
}
}

void CMType::UseScriptRules(bool on) { teasel::UseScriptRules(on); }

// libHolm's shared inside: the object store, its lock, pins, the script
// lock's call wrapper and the records handed to plug-ins. Only the files of
// libHolm include this.
//
// All host state sits behind one mutex (g_storeLock). It is never held while
// a plug-in's code runs: every service gathers what it needs under the lock,
// pins the objects involved, lets go, and only then calls out. Functions
// named ...Locked expect the caller to hold g_storeLock.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/runtime.h"
#include "holm/host/wtext.h"
#include "pointer_map.h"
#include "script_lock.h"

// libHolm is linked by the programs that use it, never only loaded later, so
// its thread-locals can live in the static TLS block (no lookup per access).
// Plain types only (no constructor, no wrapper call from other files).
#define HOLM_TLS __thread __attribute__((tls_model("initial-exec")))

namespace holm::store {

// A method the host keeps for a script (RegisterMethod with a target).
struct ScriptMethod {
    hMethod* record = nullptr;
    bool hostRecord = false;  // the record and its texts are the host's own
    std::u16string name, signature;
    _hobject* owner = nullptr;  // retained when it is not the target
};

// A class name as records carry it: one per name for the life of the process
// (records of a class share it), with its UTF-8 form for the _Create call.
struct ClassName {
    std::u16string wide;
    std::string narrow;
};
const ClassName* InternClassNameLocked(std::u16string_view name);

struct ObjectInfo {
    uint64_t id = 0;
    hFactory* factory = nullptr;
    int32_t size = 0;
    int refs = 0;
    // Calls in progress on the object (pins) and whether it is ending, in
    // one word: pins << 1 | dying. A pin is taken under g_storeLock; the last
    // pin of a dying object is noticed without the lock (see Unpin).
    std::atomic<uint32_t> state{0};
    bool dying() const { return state.load(std::memory_order_acquire) & 1; }
    uint32_t pins() const { return state.load(std::memory_order_acquire) >> 1; }
    bool discard = false;  // ends without its _Release (set-up failed)
    std::vector<void*> blocks;  // Alloc blocks owned by the object (each knows its slot here)
    std::unordered_set<LWideString*> strings;  // string objects owned by it
    std::unordered_map<std::u16string, std::unique_ptr<ScriptMethod>> scriptMethods;
    const ClassName* className = nullptr;  // for classes and objects made by class name
};

struct BlockInfo {
    _hobject* owner = nullptr;       // Alloc blocks
    LWideString* textOf = nullptr;   // AllocText buffers
    int32_t textUnits = 0;           // AllocText buffers: their size in units
    uint32_t slot = 0;               // Alloc blocks with an owner: where in its list
    uint32_t bytes = 0;              // Alloc blocks: their size when pooled (else 0)
};

struct StringInfo {
    _hobject* owner = nullptr;
    std::vector<void*> texts;  // its text buffers (one, mostly)
};

// Looks names up without making a string of them.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
};

struct FactoryInfo {
    std::unordered_map<std::u16string, _hobject*, TextHash, std::equal_to<>> classes;
};

// The store lives as long as the process: objects may be in use until exit.
extern std::mutex g_storeLock;
// Live records' bookkeeping (owned: made by NewInfoLocked, given back by
// DropInfoLocked).
extern holm::detail::PointerMap<ObjectInfo*>& g_objects;
extern std::unordered_map<uint64_t, _hobject*>& g_ids;
extern holm::detail::PointerMap<BlockInfo>& g_blocks;
// Host string objects, each with its bookkeeping (owned here).
extern holm::detail::PointerMap<StringInfo*>& g_strings;
extern std::vector<hFactory*>& g_factoryOrder;  // plug-in factories in creation order
extern std::unordered_map<hFactory*, std::unique_ptr<FactoryInfo>>& g_factories;
extern std::unordered_map<std::u16string, _hobject*>& g_shared;
extern std::atomic<int64_t> g_refusedFrees;

// Strict mode (HOLM_STRICT=1): the services do what the documented interface
// promises and nothing more, so that a plug-in that leans on this host's
// generosity fails its tests here. New records hold no zeros but at offset
// 0, blocks from Alloc are not cleared, and the host writes nothing into a
// record's header.
extern const bool g_strict;
constexpr unsigned char kStrictFill = 0xA5;

// The records handed to plug-ins (plugins.cpp), set up once by EnsureInit.
extern hVM g_vm;
extern hEnv g_env;
extern hFactory* g_baseFactory;
extern hFactoryTable g_defaultFactoryTable;
void EnsureInit();
// A new factory with the host's slots (factory_slots.cpp); the NewFactory
// service.
hFactory* STDCALL NewFactory(hEnv* env);

// The calling thread's error slot (dispatch.cpp).
void SetErrorText(std::string text);
const std::string& ErrorText();
std::string U8(const wchar16* s);

// Objects (store.cpp).
ObjectInfo* InfoLocked(const _hobject* obj);  // null unless live
// The bookkeeping of obj, live or ending; null when it has none.
inline ObjectInfo* AnyInfoLocked(const _hobject* obj) {
    ObjectInfo** found = g_objects.find(obj);
    return found ? *found : nullptr;
}
_hobject* NewRecordLocked(hFactory* factory, int32_t size);
void RetainLocked(_hobject* obj);
// Lets go of one reference to obj; true when that ends it (the caller then
// destroys it, outside the lock).
bool DropRefLocked(_hobject* obj);
// Drops a reference; an object that lost its last one goes to toDestroy,
// which the caller ends (DestroyAll) after letting go of the lock.
void ReleaseRefLocked(_hobject* obj, std::vector<_hobject*>* toDestroy);
void DestroyAll(const std::vector<_hobject*>& objs);
// Frees the record and everything it owns. With runRelease, the object's
// "_Release" method runs first (the plug-in frees its tables there).
void DestroyObject(_hobject* obj, bool runRelease);
// Marks the object as ending; true when no call has it pinned, so that the
// caller ends it now (otherwise the last Unpin does).
bool MarkDyingLocked(ObjectInfo* info);

// Memory (memory.cpp).
void FreeStringLocked(LWideString* s);
// Gives an Alloc block back (to the pool of its size when it has one).
void GiveBlockLocked(void* block, uint32_t pooledBytes);

// Pins keep an object's record alive while a call runs on it.
inline ObjectInfo* PinLocked(ObjectInfo* info) {
    if (info) info->state.fetch_add(2, std::memory_order_acq_rel);
    return info;
}
void Unpin(_hobject* obj, ObjectInfo* info);

// Holds one pin taken under g_storeLock until the end of the scope.
class PinGuard {
public:
    PinGuard() = default;
    PinGuard(const PinGuard&) = delete;
    PinGuard& operator=(const PinGuard&) = delete;
    ~PinGuard() {
        if (obj_ && info_) Unpin(obj_, info_);
    }
    void Hold(_hobject* obj, ObjectInfo* pinned) {
        obj_ = obj;
        info_ = pinned;
    }

private:
    _hobject* obj_ = nullptr;
    ObjectInfo* info_ = nullptr;
};

// Walks the method table of a live object; the caller holds g_storeLock.
// Only a table the host handed out is read.
template <typename F>
hMethod* WalkMethodsLocked(_hobject* obj, F&& match) {
    if (!InfoLocked(obj)) return nullptr;
    auto* table = obj->methods;
    if (!table || !g_blocks.count(table)) return nullptr;
    for (int i = 0; i < table->count; ++i) {
        hMethod* m = table->at(i);
        if (m->name && match(m)) return m;
    }
    return nullptr;
}

// The script lock: taken by the script thread around script code and given
// up around every plug-in call; see script_lock.h.
extern holm::detail::ScriptLock g_scriptLock;
extern HOLM_TLS bool t_scriptHeld;

// Lets go of the script lock for the duration of a plug-in call.
struct ScriptUnlockScope {
    bool held;
    ScriptUnlockScope() : held(t_scriptHeld) {
        if (held) {
            t_scriptHeld = false;
            g_scriptLock.unlock();
        }
    }
    ~ScriptUnlockScope() {
        if (held) {
            g_scriptLock.lock();
            t_scriptHeld = true;
        }
    }
};

// Runs a plug-in's method body with the script lock given up.
inline void CallBody(void* code, _hobject* self, hMethod* method, _hobject* caller, hAutoArg* args,
                     hValue* result) {
    ScriptUnlockScope unlocked;
    reinterpret_cast<NativeMethodFn>(code)(self, method, caller, args, result);
}

}  // namespace holm::store

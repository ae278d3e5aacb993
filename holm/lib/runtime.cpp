// libHolm: the host's records, services and object store.
//
// All host state sits behind one mutex (g_state). It is never held while a
// plug-in's code runs: every service gathers what it needs under the lock,
// pins the objects involved, lets go, and only then calls out.
#include "holm/runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holm/host_values.h"
#include "holm/platform.h"
#include "holm/wtext.h"
#include "pointer_map.h"
#include "script_lock.h"

namespace {

using holm::wtext::Equal;

// ---------------------------------------------------------------------------
// State.

// A method the host keeps for a script (RegisterMethod with a target).
struct ScriptMethod {
    hMethod* record = nullptr;
    bool hostRecord = false;  // the record and its texts are the host's own
    std::u16string name, signature;
    _hobject* owner = nullptr;  // retained when it is not the target
};

struct ObjectInfo {
    uint64_t id = 0;
    hFactory* factory = nullptr;
    int32_t size = 0;
    int refs = 0;
    // Calls in progress on the object (pins) and whether it is ending, in
    // one word: pins << 1 | dying. A pin is taken under g_state; the last pin
    // of a dying object is noticed without the lock (see Unpin).
    std::atomic<uint32_t> state{0};
    bool dying() const { return state.load(std::memory_order_acquire) & 1; }
    uint32_t pins() const { return state.load(std::memory_order_acquire) >> 1; }
    bool discard = false;  // ends without its _Release (set-up failed)
    std::vector<void*> blocks;  // Alloc blocks owned by the object (each knows its slot here)
    std::unordered_set<LWideString*> strings;  // string objects owned by it
    std::unordered_map<std::u16string, std::unique_ptr<ScriptMethod>> scriptMethods;
    std::u16string className;  // for classes and objects made by class name
};

struct BlockInfo {
    _hobject* owner = nullptr;       // Alloc blocks
    LWideString* textOf = nullptr;   // AllocText buffers
    int32_t textUnits = 0;           // AllocText buffers: their size in units
    uint32_t slot = 0;               // Alloc blocks with an owner: where in its list
};

// Small text buffers are used again instead of going back to the C heap:
// strings come and go by the thousand (every token of a parsed argument
// text has one). One list per size of 8 units up to kCachedUnits; g_state.
constexpr int32_t kCachedUnits = 64;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kCachedPerSize = 0;  // AddressSanitizer sees every reuse after free
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kCachedPerSize = 0;
#else
constexpr size_t kCachedPerSize = 256;
#endif
#else
constexpr size_t kCachedPerSize = 256;
#endif
std::vector<void*> g_textCache[kCachedUnits / 8 + 1];

void* TakeTextLocked(int32_t units) {
    if (units <= kCachedUnits && units % 8 == 0) {
        auto& list = g_textCache[units / 8];
        if (!list.empty()) {
            void* block = list.back();
            list.pop_back();
            // Cleared as a fresh buffer is: with constant sizes the compiler
            // stores inline (a variable-size clear costs more than the rest).
            switch (units / 8) {
                case 1: std::memset(block, 0, 8 * sizeof(wchar16)); break;
                case 2: std::memset(block, 0, 16 * sizeof(wchar16)); break;
                case 3: std::memset(block, 0, 24 * sizeof(wchar16)); break;
                case 4: std::memset(block, 0, 32 * sizeof(wchar16)); break;
                case 5: std::memset(block, 0, 40 * sizeof(wchar16)); break;
                case 6: std::memset(block, 0, 48 * sizeof(wchar16)); break;
                case 7: std::memset(block, 0, 56 * sizeof(wchar16)); break;
                default: std::memset(block, 0, 64 * sizeof(wchar16)); break;
            }
            return block;
        }
    }
    return std::calloc(size_t(units), sizeof(wchar16));
}

void GiveTextLocked(void* block, int32_t units) {
    if (units > 0 && units <= kCachedUnits && units % 8 == 0 && g_textCache[units / 8].size() < kCachedPerSize) {
        g_textCache[units / 8].push_back(block);
        return;
    }
    std::free(block);
}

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

// The host's bytes of an hField hold the field's getter and setter.
struct FieldAccessors {
    hMethod* getter;
    hMethod* setter;
};
static_assert(sizeof(FieldAccessors) <= sizeof(hField::host56));

// The store lives as long as the process: objects may be in use until exit.
std::mutex g_state;
std::unordered_map<const _hobject*, std::unique_ptr<ObjectInfo>>& g_objects = *new std::unordered_map<const _hobject*, std::unique_ptr<ObjectInfo>>();
std::unordered_map<uint64_t, _hobject*>& g_ids = *new std::unordered_map<uint64_t, _hobject*>();
uint64_t g_nextId = 1;
holm::detail::PointerMap<BlockInfo>& g_blocks = *new holm::detail::PointerMap<BlockInfo>();
// Host string objects, each with its bookkeeping (owned here).
holm::detail::PointerMap<StringInfo*>& g_strings = *new holm::detail::PointerMap<StringInfo*>();
std::vector<hFactory*>& g_factoryOrder = *new std::vector<hFactory*>();  // plug-in factories in creation order
std::unordered_map<hFactory*, std::unique_ptr<FactoryInfo>>& g_factories = *new std::unordered_map<hFactory*, std::unique_ptr<FactoryInfo>>();
std::unordered_map<std::u16string, _hobject*>& g_shared = *new std::unordered_map<std::u16string, _hobject*>();
std::atomic<int64_t> g_refusedFrees{0};
std::atomic<int> g_jreVersion{0};

// libHolm is linked by the programs that use it, never only loaded later, so
// its thread-locals can live in the static TLS block (no lookup per access).
#define HOLM_TLS thread_local __attribute__((tls_model("initial-exec")))
HOLM_TLS std::string t_error;

void SetErrorText(std::string text) { t_error = std::move(text); }

std::string U8(const wchar16* s) { return s ? holm::wtext::ToUtf8(s) : std::string("(null)"); }

ObjectInfo* InfoLocked(const _hobject* obj) {
    auto it = g_objects.find(obj);
    return it == g_objects.end() || it->second->dying() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// Records.

hVMTable g_vmTable;
hEnvTable g_envTable;
hFactoryTable g_defaultFactoryTable;
hVM g_vm;
hEnv g_env;
hEnvBase g_envBase;
hFactory* g_baseFactory = nullptr;
std::once_flag g_initOnce;

// Strict mode (HOLM_STRICT=1): the services do what the documented interface
// promises and nothing more, so that a plug-in that leans on this host's
// generosity fails its tests here. New records hold no zeros but at offset
// 0, blocks from Alloc are not cleared, and the host writes nothing into a
// record's header.
const bool g_strict = [] {
    const char* s = std::getenv("HOLM_STRICT");
    return s && *s && std::strcmp(s, "0") != 0;
}();
constexpr unsigned char kStrictFill = 0xA5;

// Called with every object that ends, before its record is freed.
std::atomic<void (*)(_hobject*)> g_endHook{nullptr};

void Init();

// ---------------------------------------------------------------------------
// Pins keep an object's record alive while a call runs on it.

void DestroyObject(_hobject* obj, bool runRelease);

ObjectInfo* PinLocked(ObjectInfo* info) {
    if (info) info->state.fetch_add(2, std::memory_order_acq_rel);
    return info;
}

// Marks the object as ending; true when no call has it pinned, so that the
// caller ends it now (otherwise the last Unpin does).
bool MarkDyingLocked(ObjectInfo* info) {
    const uint32_t old = info->state.fetch_or(1, std::memory_order_acq_rel);
    return (old & 1) == 0 && (old >> 1) == 0;
}

void Unpin(_hobject* obj, ObjectInfo* info) {
    // Only the last pin of an object already marked as ending has more to
    // do; any other unpin leaves the object alone and never touches it again.
    if (info->state.fetch_sub(2, std::memory_order_acq_rel) != 3) return;
    bool runRelease = true;
    {
        std::lock_guard<std::mutex> lock(g_state);
        auto it = g_objects.find(obj);
        if (it == g_objects.end() || it->second.get() != info) return;
        runRelease = !info->discard;
    }
    DestroyObject(obj, runRelease);
}

// Holds one pin taken under g_state until the end of the scope.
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

// ---------------------------------------------------------------------------
// Script lock.

// Taken by the script thread around script code and given up around every
// plug-in call; see script_lock.h.
holm::detail::ScriptLock g_scriptLock;
HOLM_TLS bool t_scriptHeld = false;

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

void CallBody(void* code, _hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result) {
    ScriptUnlockScope unlocked;
    reinterpret_cast<NativeMethodFn>(code)(self, method, caller, args, result);
}

// ---------------------------------------------------------------------------
// Memory services.

void* STDCALL SvcAlloc(hVM*, _hobject* owner, uint64_t size) {
    if (size > (uint64_t{1} << 40)) return nullptr;
    std::lock_guard<std::mutex> lock(g_state);
    ObjectInfo* info = nullptr;
    if (owner) {
        info = InfoLocked(owner);
        if (!info) {
            SetErrorText("Alloc: owner is not a live object");
            return nullptr;
        }
    }
    void* block = std::malloc(size ? size_t(size) : 1);
    if (!block) return nullptr;
    if (g_strict) std::memset(block, kStrictFill, size_t(size));
    uint32_t slot = 0;
    if (info) {
        slot = uint32_t(info->blocks.size());
        info->blocks.push_back(block);
    }
    g_blocks.set(block, BlockInfo{owner, nullptr, 0, slot});
    return block;
}

void FreeBlockLocked(void* block, const BlockInfo& b) {
    if (b.owner) {
        auto it = g_objects.find(b.owner);
        ObjectInfo* info = it != g_objects.end() ? it->second.get() : nullptr;
        if (info && b.slot < info->blocks.size() && info->blocks[b.slot] == block) {
            // The last block takes the freed one's slot.
            void* moved = info->blocks.back();
            info->blocks[b.slot] = moved;
            info->blocks.pop_back();
            if (moved != block)
                if (BlockInfo* m = g_blocks.find(moved)) m->slot = b.slot;
        }
    }
    if (b.textOf) {
        if (StringInfo** si = g_strings.find(b.textOf)) {
            auto& texts = (*si)->texts;
            for (size_t i = 0; i < texts.size(); ++i)
                if (texts[i] == block) {
                    texts[i] = texts.back();
                    texts.pop_back();
                    break;
                }
        }
    }
    g_blocks.erase(block);
    GiveTextLocked(block, b.textUnits);
}

void STDCALL SvcFree(hVM*, _hobject*, void* block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(g_state);
    BlockInfo* found = g_blocks.find(block);
    if (!found) {
        ++g_refusedFrees;  // freed twice, or never ours
        return;
    }
    const BlockInfo b = *found;
    FreeBlockLocked(block, b);
}

LWideString* STDCALL SvcCreateString(hVM*, _hobject* owner) {
    std::lock_guard<std::mutex> lock(g_state);
    ObjectInfo* info = nullptr;
    if (owner && !(info = InfoLocked(owner))) return nullptr;
    void* mem = std::calloc(1, sizeof(LWideString));
    if (!mem) return nullptr;
    // An empty string that already has storage, so that an empty text
    // assigned to it still has a buffer (and reads as present, not missing).
    constexpr int32_t kInitialCapacity = 16;
    void* text = TakeTextLocked(kInitialCapacity + 8);
    if (!text) {
        std::free(mem);
        return nullptr;
    }
    auto* s = static_cast<LWideString*>(mem);
    s->buffer = static_cast<wchar16*>(text);
    s->capacity = kInitialCapacity;
    g_strings.set(s, new StringInfo{owner, {text}});
    g_blocks.set(text, BlockInfo{nullptr, s, kInitialCapacity + 8});
    if (info) info->strings.insert(s);
    return s;
}

wchar16* STDCALL SvcAllocText(hVM*, LWideString* s, int32_t count) {
    if (count <= 0 || !s) return nullptr;
    std::lock_guard<std::mutex> lock(g_state);
    // Strings a plug-in constructs in place are not registered; their texts
    // are then blocks of no owner.
    StringInfo** si = g_strings.find(s);
    void* block = TakeTextLocked(count);
    if (!block) return nullptr;
    g_blocks.set(block, BlockInfo{nullptr, si ? s : nullptr, count});
    if (si) (*si)->texts.push_back(block);
    return static_cast<wchar16*>(block);
}

void FreeStringLocked(LWideString* s) {
    StringInfo** found = g_strings.find(s);
    if (!found) return;
    StringInfo* info = *found;
    for (void* t : info->texts) {
        const BlockInfo* b = g_blocks.find(t);
        const int32_t units = b ? b->textUnits : 0;
        g_blocks.erase(t);
        GiveTextLocked(t, units);
    }
    if (info->owner) {
        auto o = g_objects.find(info->owner);
        if (o != g_objects.end()) o->second->strings.erase(s);
    }
    g_strings.erase(s);
    delete info;
    std::free(s);
}

void STDCALL SvcFreeString(hVM*, _hobject*, LWideString* s) {
    if (!s) return;
    std::lock_guard<std::mutex> lock(g_state);
    if (!g_strings.count(s)) {
        ++g_refusedFrees;
        return;
    }
    FreeStringLocked(s);
}

// ---------------------------------------------------------------------------
// Objects.

_hobject* NewRecordLocked(hFactory* factory, int32_t size) {
    if (size < int32_t(offsetof(_hobject, host232))) size = int32_t(offsetof(_hobject, host232));
    if (size > (1 << 24)) return nullptr;
    auto* obj = static_cast<_hobject*>(std::calloc(1, size_t(size)));
    if (!obj) return nullptr;
    if (g_strict) std::memset(static_cast<void*>(obj), kStrictFill, size_t(size));
    obj->peer = nullptr;
    if (!g_strict) obj->factory = factory;
    auto info = std::make_unique<ObjectInfo>();
    info->id = g_nextId++;
    info->factory = factory;
    info->size = size;
    g_ids[info->id] = obj;
    // The record's host bytes keep its bookkeeping for callers that hold a
    // reference (HolmInvokeHeld); plug-ins never write them.
    ObjectInfo* raw = info.get();
    std::memcpy(obj->host28, &raw, sizeof raw);
    g_objects[obj] = std::move(info);
    return obj;
}

_hobject* STDCALL SvcNewObjectRecord(hVM*, hFactory* factory, int32_t size) {
    std::lock_guard<std::mutex> lock(g_state);
    return NewRecordLocked(factory, size);
}

void ReleaseRefLocked(_hobject* obj, std::vector<_hobject*>* toDestroy);

// Frees the record and everything it owns. With runRelease, the object's
// "_Release" method runs first (the plug-in frees its tables there).
void DestroyObject(_hobject* obj, bool runRelease) {
    if (runRelease) {
        hMethod* rel = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_state);
            auto it = g_objects.find(obj);
            if (it == g_objects.end()) return;
            it->second->state.fetch_or(1, std::memory_order_acq_rel);
            it->second->state.fetch_add(2, std::memory_order_acq_rel);
            auto* table = obj->methods;
            if (table && g_blocks.count(table))  // only a table the host handed out
                for (int i = 0; i < table->count; ++i) {
                    hMethod* m = table->at(i);
                    if (m->name && m->code && Equal(m->name, u"_Release")) {
                        rel = m;
                        break;
                    }
                }
        }
        if (rel) {
            hAutoArg args;
            hValue result;
            CallBody(rel->code, obj, rel, obj, &args, &result);
        }
    }
    if (auto hook = g_endHook.load(std::memory_order_acquire)) {
        bool live;
        {
            std::lock_guard<std::mutex> lock(g_state);
            live = g_objects.count(obj) != 0;
        }
        if (live) hook(obj);  // the address is still the object's: it is freed below
    }
    std::vector<_hobject*> cascade;
    {
        std::lock_guard<std::mutex> lock(g_state);
        auto it = g_objects.find(obj);
        if (it == g_objects.end()) return;
        std::unique_ptr<ObjectInfo> info = std::move(it->second);
        g_objects.erase(it);
        g_ids.erase(info->id);
        for (void* b : info->blocks) {
            g_blocks.erase(b);
            std::free(b);
        }
        for (LWideString* s : std::vector<LWideString*>(info->strings.begin(), info->strings.end())) {
            if (StringInfo** si = g_strings.find(s)) (*si)->owner = nullptr;
            FreeStringLocked(s);
        }
        for (auto& [name, sm] : info->scriptMethods) {
            if (sm->hostRecord) std::free(sm->record);
            if (sm->owner && sm->owner != obj) ReleaseRefLocked(sm->owner, &cascade);
        }
        std::free(obj);
    }
    for (_hobject* o : cascade) DestroyObject(o, true);
}

void ReleaseRefLocked(_hobject* obj, std::vector<_hobject*>* toDestroy) {
    ObjectInfo* info = InfoLocked(obj);
    if (!info || info->refs <= 0) return;
    if (--info->refs == 0 && MarkDyingLocked(info)) toDestroy->push_back(obj);
}

void STDCALL SvcReleaseObject(hVM*, hFactory*, _hobject* obj) {
    {
        std::lock_guard<std::mutex> lock(g_state);
        ObjectInfo* info = InfoLocked(obj);
        if (!info) return;
        // A record whose set-up failed is discarded without its _Release.
        info->discard = true;
        if (!MarkDyingLocked(info)) return;
    }
    DestroyObject(obj, false);
}

uint64_t STDCALL SvcObjectId(hEnv*, void* obj) {
    std::lock_guard<std::mutex> lock(g_state);
    ObjectInfo* info = InfoLocked(static_cast<_hobject*>(obj));
    return info ? info->id : 0;
}

_hobject* STDCALL SvcObjectById(hEnv*, uint64_t id) {
    std::lock_guard<std::mutex> lock(g_state);
    auto it = g_ids.find(id);
    if (it == g_ids.end()) return nullptr;
    return InfoLocked(it->second) ? it->second : nullptr;
}

_hobject* STDCALL SvcSharedObject(hEnv*, const wchar16* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_state);
    auto it = g_shared.find(name);
    return it != g_shared.end() && InfoLocked(it->second) ? it->second : nullptr;
}

void* STDCALL SvcLoadBridge(hVM*, const wchar16* file, const wchar16* text) {
    std::string path = holm::wtext::ToUtf8(file ? file : u"");
    char err[256];
    int rc = HolmLoadPlugin(path.c_str(), text, err, sizeof err);
    // Non-null means the bridge loaded and started.
    return rc > 0 ? static_cast<void*>(HolmVM()) : nullptr;
}

// ---------------------------------------------------------------------------
// Factory slots (host side).

FactoryInfo* FactoryLocked(hFactory* f) {
    auto it = g_factories.find(f);
    return it == g_factories.end() ? nullptr : it->second.get();
}

void RetainLocked(_hobject* obj) {
    if (ObjectInfo* info = InfoLocked(obj)) ++info->refs;
}

void DestroyAll(const std::vector<_hobject*>& objs) {
    for (_hobject* o : objs) DestroyObject(o, true);
}

void STDCALL SlotRegisterClass(hFactory* f, const wchar16* name, _hobject* cls) {
    if (!name || !cls) return;
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_state);
        FactoryInfo* fi = FactoryLocked(f);
        ObjectInfo* info = InfoLocked(cls);
        if (!fi || !info) return;
        _hobject*& slot = fi->classes[name];
        if (slot == cls) return;
        if (slot) ReleaseRefLocked(slot, &dead);
        slot = cls;
        ++info->refs;
        if (info->className.empty()) info->className = name;
    }
    DestroyAll(dead);
}

_hobject* STDCALL SlotLookupClass(hFactory* f, const wchar16* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_state);
    FactoryInfo* fi = FactoryLocked(f);
    if (!fi) return nullptr;
    auto it = fi->classes.find(std::u16string_view(name));
    return it != fi->classes.end() && InfoLocked(it->second) ? it->second : nullptr;
}

void STDCALL SlotRegisterMethod(hFactory*, _hobject* target, _hobject* owner, hMethod* record, int32_t kind,
                                void* code, const wchar16* name, const wchar16* signature, int32_t returnKind,
                                int32_t) {
    if (!name) return;
    if (!target) {
        // A plug-in filling a record of its own table; it keeps the texts alive.
        if (!record) return;
        record->next = nullptr;
        record->name = name;
        record->signature = signature;
        record->kind = kind;
        record->resultKind = returnKind;
        record->code = code;
        return;
    }
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_state);
        ObjectInfo* info = InfoLocked(target);
        if (!info || (owner && !InfoLocked(owner))) {
            SetErrorText("RegisterMethod: target is not a live object");
            return;
        }
        auto& slot = info->scriptMethods[name];
        if (slot) {  // replaced: let go of the previous one
            if (slot->hostRecord) std::free(slot->record);
            if (slot->owner && slot->owner != target) ReleaseRefLocked(slot->owner, &dead);
            slot.reset();
        }
        if (!code) {  // registering no code removes the method
            info->scriptMethods.erase(name);
        } else {
            auto sm = std::make_unique<ScriptMethod>();
            sm->name = name;
            sm->signature = signature ? signature : u"";
            sm->owner = owner ? owner : target;
            if (sm->owner != target) RetainLocked(sm->owner);
            sm->hostRecord = record == nullptr;
            sm->record = record ? record : static_cast<hMethod*>(std::calloc(1, sizeof(hMethod)));
            // The host keeps its own copies of the texts for as long as the target lives.
            sm->record->next = nullptr;
            sm->record->name = sm->name.c_str();
            sm->record->signature = sm->signature.c_str();
            sm->record->kind = kind;
            sm->record->resultKind = returnKind;
            sm->record->code = code;
            sm->record->receiver = sm->owner;
            slot = std::move(sm);
        }
    }
    DestroyAll(dead);
}

// Walks the method table of a live object; the caller holds g_state.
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

hMethod* STDCALL SlotLookupMethod(hFactory*, _hobject* obj, const wchar16* name, const wchar16* signature) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_state);
    return WalkMethodsLocked(obj, [&](hMethod* m) {
        return Equal(m->name, name) && (!signature || Equal(m->signature ? m->signature : u"", signature));
    });
}

hMethod* STDCALL SlotResolveMethod(hFactory*, _hobject* obj, const wchar16* name, hAutoArg*) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_state);
    hMethod* head = nullptr;
    hMethod* tail = nullptr;
    WalkMethodsLocked(obj, [&](hMethod* m) {
        if (Equal(m->name, name)) {
            m->next = nullptr;
            (tail ? tail->next : head) = m;
            tail = m;
        }
        return false;
    });
    return head;
}

void STDCALL SlotRegisterField(hFactory*, _hobject*, hField* record, hMethod* getter, hMethod* setter,
                               const wchar16* name, const wchar16* typeText, int32_t kind) {
    if (!record) return;
    record->name = name;
    record->typeText = typeText;
    record->value.kind = kind;
    FieldAccessors acc{getter, setter};
    std::memcpy(record->host56, &acc, sizeof acc);
}

hField* LookupFieldLocked(_hobject* obj, const wchar16* name) {
    if (!name || !InfoLocked(obj)) return nullptr;
    auto* table = obj->fields;
    if (!table || !g_blocks.count(table)) return nullptr;
    for (int i = 0; i < table->count; ++i) {
        hField* f = table->at(i);
        if (f->name && Equal(f->name, name)) return f;
    }
    return nullptr;
}

hField* STDCALL SlotLookupField(hFactory*, _hobject* obj, const wchar16* name) {
    std::lock_guard<std::mutex> lock(g_state);
    return LookupFieldLocked(obj, name);
}

// Copies a value, giving the destination its own string object.
void CopyValue(hValue* dst, const hValue* src) {
    if (src->kind == HVK_ASTRING && !src->string) {
        // A narrow text is only lent for the call: the field keeps its own copy.
        const char* t = src->AStringPointer();
        *dst = holm::wtext::FromUtf8(t ? t : "", t ? std::strlen(t) : 0).c_str();
        return;
    }
    if (src->kind == HVK_WSTRING || (src->kind == HVK_ASTRING && src->string)) {
        const wchar16* t = src->string ? src->string->buffer : nullptr;
        std::u16string copy = t ? std::u16string(t, size_t(src->string->length)) : std::u16string();
        *dst = copy.c_str();
        return;
    }
    LWideString* keep = dst->kind == HVK_WSTRING ? nullptr : dst->string;
    if (dst->kind == HVK_WSTRING && dst->string) {
        hVM* vm = HolmVM();
        vm->table->FreeString(vm, nullptr, dst->string);
    }
    dst->kind = src->kind;
    std::memcpy(dst->data, src->data, sizeof dst->data);
    dst->object = src->object;
    dst->string = keep;
}

// Finds the field and its accessor for a read or write; pins obj on success.
hField* PrepareFieldAccess(_hobject* obj, hField* field, const wchar16* name, bool write, hMethod** accessor,
                           PinGuard* pin) {
    std::lock_guard<std::mutex> lock(g_state);
    ObjectInfo* info = InfoLocked(obj);
    if (!info) return nullptr;
    if (!field) field = LookupFieldLocked(obj, name);
    if (!field) {
        SetErrorText("no field '" + U8(name) + "'");
        return nullptr;
    }
    FieldAccessors acc;
    std::memcpy(&acc, field->host56, sizeof acc);
    *accessor = write ? acc.setter : acc.getter;
    pin->Hold(obj, PinLocked(info));
    return field;
}

void STDCALL SlotWriteField(hFactory*, _hobject* obj, hField* field, const wchar16* name, hValue* value) {
    if (!value) return;
    hMethod* setter = nullptr;
    PinGuard pin;
    field = PrepareFieldAccess(obj, field, name, true, &setter, &pin);
    if (!field) return;
    if (setter && setter->code) {
        hAutoArg args;
        hField* saved = setter->field;
        setter->field = field;
        CallBody(setter->code, obj, setter, obj, &args, value);  // the new value travels as the result
        setter->field = saved;
    } else {
        CopyValue(&field->value, value);
    }
}

void STDCALL SlotFetchField(hFactory*, _hobject* obj, hField* field, const wchar16* name, hValue* out) {
    if (!out) return;
    hMethod* getter = nullptr;
    PinGuard pin;
    field = PrepareFieldAccess(obj, field, name, false, &getter, &pin);
    if (!field) return;
    if (getter && getter->code) {
        hAutoArg args;
        hField* saved = getter->field;
        getter->field = field;
        CallBody(getter->code, obj, getter, obj, &args, out);
        getter->field = saved;
    } else {
        CopyValue(out, &field->value);
    }
}

void STDCALL SlotShareObject(hFactory*, _hobject*, _hobject* obj, const wchar16* name) {
    if (!name) return;
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_state);
        if (obj && !InfoLocked(obj)) return;
        auto it = g_shared.find(name);
        if (it != g_shared.end()) {
            if (it->second == obj) return;
            ReleaseRefLocked(it->second, &dead);
            g_shared.erase(it);
        }
        if (obj) {
            g_shared[name] = obj;
            RetainLocked(obj);
        }
    }
    DestroyAll(dead);
}

// ---------------------------------------------------------------------------
// Environment services.

hFactory* STDCALL SvcNewFactory(hEnv* env) {
    auto* f = static_cast<hFactory*>(std::calloc(1, sizeof(hFactory)));
    auto* table = static_cast<hFactoryTable*>(std::calloc(1, sizeof(hFactoryTable)));
    if (!f || !table) {
        std::free(f);
        std::free(table);
        return nullptr;
    }
    *table = g_defaultFactoryTable;
    f->table = table;
    f->env = env ? env : &g_env;
    std::lock_guard<std::mutex> lock(g_state);
    g_factories[f] = std::make_unique<FactoryInfo>();
    if (g_baseFactory) g_factoryOrder.push_back(f);  // the base factory makes no classes
    return f;
}

void STDCALL SvcInvoke(hEnv*, hFactory* factory, _hobject* target, _hobject* caller, hMethod* method, int32_t,
                       const wchar16* name, hAutoArg* args, hValue* result) {
    std::optional<hAutoArg> empty;  // made only when needed: the list is 264 bytes
    if (!args) args = &empty.emplace();
    void* code = nullptr;
    _hobject* self = target;
    ResolveMethodFn resolve = nullptr;
    hFactory* resolveFactory = factory;
    PinGuard pinTarget, pinSelf;
    {
        std::lock_guard<std::mutex> lock(g_state);
        ObjectInfo* info = InfoLocked(target);
        if (!info) {
            SetErrorText("Invoke: the target is not a live object");
            return;
        }
        if (method) {
            code = method->code;
            if (method->receiver && InfoLocked(method->receiver)) self = method->receiver;
        } else if (!name) {
            SetErrorText("Invoke: no method named");
            return;
        } else if (!info->scriptMethods.empty()) {
            auto it = info->scriptMethods.find(name);
            if (it != info->scriptMethods.end()) {
                method = it->second->record;
                code = method->code;
                self = it->second->owner;
            }
        }
        if (!method) {
            hFactory* own = target->factory;  // a copy: the record is packed
            hFactory* f = own && g_factories.count(own) ? own : factory;
            if (f && g_factories.count(f)) {
                resolve = f->table->ResolveMethod;
                resolveFactory = f;
            }
        }
        if (method || resolve) {
            pinTarget.Hold(target, PinLocked(info));
            if (self != target) pinSelf.Hold(self, PinLocked(InfoLocked(self)));
        }
    }
    if (!method && resolve) {
        method = resolve(resolveFactory, target, name, args);
        for (hMethod* m = method; m; m = m->next)
            if (m->code) {
                method = m;
                break;
            }
        if (method) code = method->code;
    }
    if (!method || !code) {
        SetErrorText("no method '" + U8(name ? name : (method ? method->name : nullptr)) + "'");
        return;
    }
    if (!result) {
        hValue scratch;
        CallBody(code, self, method, caller, args, &scratch);
        return;
    }
    CallBody(code, self, method, caller, args, result);
}

_hobject* STDCALL SvcCreateObject(hEnv*, _hobject* owner, const wchar16* className, hAutoArg* args) {
    return HolmCreateObject(owner, className, args);
}

// ---------------------------------------------------------------------------

void Init() {
    g_vmTable.LoadBridge = SvcLoadBridge;
    g_vmTable.Alloc = SvcAlloc;
    g_vmTable.Free = SvcFree;
    g_vmTable.DeleteObject = SvcReleaseObject;
    g_vmTable.NewObjectRecord = SvcNewObjectRecord;
    g_vmTable.ReleaseObject = SvcReleaseObject;
    g_vmTable.CreateString = SvcCreateString;
    g_vmTable.AllocText = SvcAllocText;
    g_vmTable.FreeString = SvcFreeString;

    g_envTable.NewFactory = SvcNewFactory;
    g_envTable.Invoke = SvcInvoke;
    g_envTable.CreateObject = SvcCreateObject;
    g_envTable.ObjectId = SvcObjectId;
    g_envTable.ObjectById = SvcObjectById;
    g_envTable.SharedObject = SvcSharedObject;

    g_defaultFactoryTable.RegisterClass = SlotRegisterClass;
    g_defaultFactoryTable.LookupClass = SlotLookupClass;
    g_defaultFactoryTable.RegisterMethod = SlotRegisterMethod;
    g_defaultFactoryTable.LookupMethod = SlotLookupMethod;
    g_defaultFactoryTable.ResolveMethod = SlotResolveMethod;
    g_defaultFactoryTable.RegisterField = SlotRegisterField;
    g_defaultFactoryTable.WriteField = SlotWriteField;
    g_defaultFactoryTable.FetchField = SlotFetchField;
    g_defaultFactoryTable.LookupField = SlotLookupField;
    g_defaultFactoryTable.ShareObject = SlotShareObject;

    g_vm.table = &g_vmTable;
    g_vm.env = &g_env;
    g_env.table = &g_envTable;
    g_env.base = &g_envBase;
    g_baseFactory = nullptr;
    hFactory* base = SvcNewFactory(&g_env);
    const char16_t kName[] = u"Holm";
    std::memcpy(base->name, kName, sizeof kName);
    g_envBase.baseFactory = base;
    g_baseFactory = base;
    holm::iface::SetInterfaceVM(&g_vm);
}

void EnsureInit() { std::call_once(g_initOnce, Init); }

struct Plugin {
    std::string path;
    void* handle;
};
std::mutex g_pluginMutex;
std::vector<Plugin> g_plugins;  // never unloaded: their records may still be in use

}  // namespace

// ---------------------------------------------------------------------------
// Exported API.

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
        g_plugins.push_back({path, h});
    }
    int rc;
    {
        ScriptUnlockScope unlocked;
        rc = entry(&g_vm, &g_env, nullptr, text ? text : u"");
    }
    if (rc == 0 && error && errorSize > 0) {
        std::string why = t_error.empty() ? "SetDefaultVM of " + std::string(path) + " failed" : t_error;
        size_t n = std::min(why.size(), size_t(errorSize - 1));
        std::memcpy(error, why.data(), n);
        error[n] = 0;
    }
    return rc;
}

// HolmInvokeHeld without an argument list or a result: empty ones stand in
// (kept out of the common path: the list is 264 bytes to clear).
static __attribute__((noinline)) void InvokeHeldWithDefaults(_hobject* obj, hMethod* method, hAutoArg* args,
                                                            hValue* result) {
    hAutoArg empty;
    hValue scratch;
    CallBody(method->code, obj, method, nullptr, args ? args : &empty, result ? result : &scratch);
}

int HolmInvokeHeld(_hobject* obj, hMethod* method, hAutoArg* args, hValue* result) {
    if (!obj || !method || !method->code) {
        SetErrorText("Invoke: no method");
        return 0;
    }
    if (method->receiver && method->receiver != obj) {  // bound elsewhere: the general path
        t_error.clear();
        SvcInvoke(&g_env, nullptr, obj, nullptr, method, 0, nullptr, args, result);
        return t_error.empty() ? 1 : 0;
    }
    ObjectInfo* info;
    std::memcpy(&info, obj->host28, sizeof info);
    // The caller's reference keeps the record alive through the call, so no
    // lookup and no pin; only a record already ending is refused.
    if (info->dying()) {
        SetErrorText("Invoke: the target is not a live object");
        return 0;
    }
    if (!t_error.empty()) t_error.clear();  // what the body reports is this call's
    if (!args || !result) InvokeHeldWithDefaults(obj, method, args, result);
    else CallBody(method->code, obj, method, nullptr, args, result);
    return t_error.empty() ? 1 : 0;
}

void HolmRetain(_hobject* obj) {
    std::lock_guard<std::mutex> lock(g_state);
    RetainLocked(obj);
}

void HolmRelease(_hobject* obj) {
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_state);
        ReleaseRefLocked(obj, &dead);
    }
    DestroyAll(dead);
}

_hobject* HolmNewPlainObject() {
    EnsureInit();
    std::lock_guard<std::mutex> lock(g_state);
    _hobject* obj = NewRecordLocked(g_baseFactory, int32_t(sizeof(_hobject)));
    if (obj) {
        // The host's own record: its header is set, whatever the mode.
        std::memset(static_cast<void*>(obj), 0, offsetof(_hobject, host28));
        obj->factory = g_baseFactory;
        obj->size = int32_t(sizeof(_hobject));
        obj->methods = nullptr;
        obj->fields = nullptr;
    }
    return obj;
}

void HolmSetEndHook(void (*hook)(_hobject*)) { g_endHook.store(hook, std::memory_order_release); }

int HolmIsObject(const _hobject* obj) {
    std::lock_guard<std::mutex> lock(g_state);
    return InfoLocked(obj) ? 1 : 0;
}

const wchar16* HolmClassName(const _hobject* obj) {
    std::lock_guard<std::mutex> lock(g_state);
    ObjectInfo* info = InfoLocked(obj);
    return info && !info->className.empty() ? info->className.c_str() : nullptr;
}

// The class object of a name: a factory that knows the name, else the first
// that can make it. Sets the error when none can.
static _hobject* FindClass(const wchar16* className, hFactory** factoryOut) {
    t_error.clear();
    std::vector<hFactory*> order;
    {
        std::lock_guard<std::mutex> lock(g_state);
        order = g_factoryOrder;
    }
    _hobject* cls = nullptr;
    hFactory* factory = nullptr;
    for (hFactory* f : order)
        if (f->table->LookupClass && (cls = f->table->LookupClass(f, className))) {
            factory = f;
            break;
        }
    for (size_t i = 0; !cls && i < order.size(); ++i) {
        hFactory* f = order[i];
        if (!f->table->CreateClass) continue;
        {
            ScriptUnlockScope unlocked;
            cls = f->table->CreateClass(f, className);
        }
        if (cls) factory = f;
    }
    if (!cls) {
        // A factory that knew the class but could not make it said why.
        SetErrorText(t_error.empty() ? "unknown class '" + U8(className) + "'"
                                     : "cannot use class '" + U8(className) + "': " + t_error);
    }
    if (factoryOut) *factoryOut = factory;
    return cls;
}

_hobject* HolmFindClass(const wchar16* className) {
    EnsureInit();
    if (!className || !*className) {
        SetErrorText("no class named");
        return nullptr;
    }
    return FindClass(className, nullptr);
}

_hobject* HolmCreateObject(_hobject* owner, const wchar16* className, hAutoArg* args) {
    EnsureInit();
    if (!className || !*className) {
        SetErrorText("no class named");
        return nullptr;
    }
    hAutoArg empty;
    if (!args) args = &empty;
    hFactory* factory = nullptr;
    _hobject* cls = FindClass(className, &factory);
    if (!cls) return nullptr;
    hMethod* create = nullptr;
    _hobject* obj = nullptr;
    ObjectInfo* oi = nullptr;
    std::u16string registered;
    {
        std::lock_guard<std::mutex> lock(g_state);
        ObjectInfo* ci = InfoLocked(cls);
        if (!ci) {
            SetErrorText("class object of '" + U8(className) + "' is gone");
            return nullptr;
        }
        hFactory* own = cls->factory;  // a copy: the record is packed
        if (own && g_factories.count(own)) factory = own;
        registered = ci->className.empty() ? std::u16string(className) : ci->className;
        create = WalkMethodsLocked(cls, [](hMethod* m) { return m->code && Equal(m->name, u"_Create"); });
        // A fresh record for every instance: sharing the class's record would
        // make instances share one peer.
        obj = NewRecordLocked(factory, cls->size > 0 ? cls->size : int32_t(sizeof(_hobject)));
        if (!obj) return nullptr;
        oi = InfoLocked(obj);
        oi->className = registered;
        PinLocked(oi);  // held while it is set up
    }
    bool ok = true;
    bool created = false;
    {
        // The class name, lent as narrow text for the call.
        const std::string narrowName = holm::wtext::ToUtf8(registered);
        hAutoArg createArgs;
        hValue nameValue;
        nameValue.SetAString(narrowName.c_str());
        createArgs.Append(&nameValue);
        hValue result;
        if (create) {
            CallBody(create->code, obj, create, owner, &createArgs, &result);
            created = result.object != nullptr;
            ok = created;
        }
        if (!ok) SetErrorText("cannot create an object of class '" + U8(className) + "'");
    }
    if (ok) {
        hMethod* ctor = factory->table->ResolveMethod
                            ? factory->table->ResolveMethod(factory, obj, u"_Constructor", args)
                            : nullptr;
        while (ctor && !ctor->code) ctor = ctor->next;
        if (ctor) {
            hValue result;
            CallBody(ctor->code, obj, ctor, owner, args, &result);
            ok = result.object != nullptr;
            if (!ok && !HolmHasError())
                SetErrorText("the constructor of '" + U8(className) + "' failed");
        } else if (args->count > 0) {
            ok = false;
            SetErrorText("no constructor of '" + U8(className) + "' takes " + std::to_string(args->count) +
                         " arguments");
        }
    }
    if (!ok) {
        {
            // The set-up pin goes and the record ends here, whatever a
            // release during the set-up marked.
            std::lock_guard<std::mutex> lock(g_state);
            auto it = g_objects.find(obj);
            if (it != g_objects.end() && it->second.get() == oi) oi->state.fetch_sub(2, std::memory_order_acq_rel);
        }
        DestroyObject(obj, created);
        return nullptr;
    }
    Unpin(obj, oi);
    return obj;
}

int HolmScriptEnter() {
    if (t_scriptHeld) return 0;
    g_scriptLock.lock();
    t_scriptHeld = true;
    return 1;
}

void HolmScriptLeave(int entered) {
    if (!entered || !t_scriptHeld) return;
    t_scriptHeld = false;
    g_scriptLock.unlock();
}

int HolmScriptHeld() { return t_scriptHeld ? 1 : 0; }

void HolmSetError(const char* utf8) { t_error = utf8 ? utf8 : ""; }

int HolmTakeError(char* buf, int size) {
    int n = int(t_error.size());
    if (buf && size > 0) {
        size_t k = std::min(t_error.size(), size_t(size - 1));
        std::memcpy(buf, t_error.data(), k);
        buf[k] = 0;
    }
    t_error.clear();
    return n;
}

int HolmHasError() { return t_error.empty() ? 0 : 1; }

int HolmJREVersion() { return g_jreVersion.load(); }

int SetJREVerson(int32_t version) {
    g_jreVersion.store(version);
    return 1;
}

void HolmGetCounters(HolmCounters* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_state);
    out->objects = int64_t(g_objects.size());
    out->blocks = int64_t(g_blocks.size());
    out->strings = int64_t(g_strings.size());
    out->refusedFrees = g_refusedFrees.load();
}

}  // extern "C"

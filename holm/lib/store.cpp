// libHolm's object store: the live objects and their bookkeeping, references
// and pins, and the end of an object with everything it owns.
#include <cstdlib>
#include <cstring>
#include <new>

#include "holm/platform/platform.h"
#include "store.h"

namespace holm::store {

using holm::wtext::Equal;

// Guards every container below and the plain fields of each ObjectInfo; only ObjectInfo::state is
// also touched without it, by Unpin's atomic subtract.
std::mutex g_storeLock;
// The store's containers are made with new and never destroyed, so objects still in use while
// static destructors run at exit can still be looked up.
holm::detail::PointerMap<ObjectInfo*>& g_objects = *new holm::detail::PointerMap<ObjectInfo*>();
std::unordered_map<uint64_t, _hobject*>& g_ids = *new std::unordered_map<uint64_t, _hobject*>();
holm::detail::PointerMap<BlockInfo>& g_blocks = *new holm::detail::PointerMap<BlockInfo>();
holm::detail::PointerMap<StringInfo*>& g_strings = *new holm::detail::PointerMap<StringInfo*>();
std::vector<hFactory*>& g_factoryOrder = *new std::vector<hFactory*>();
std::unordered_map<hFactory*, std::unique_ptr<FactoryInfo>>& g_factories = *new std::unordered_map<hFactory*, std::unique_ptr<FactoryInfo>>();
std::unordered_map<std::u16string, _hobject*>& g_shared = *new std::unordered_map<std::u16string, _hobject*>();
// Only read here, by HolmGetCounters.
std::atomic<int64_t> g_refusedFrees{0};

// Read once at static initialisation: any non-empty value other than "0" turns strict mode on, so
// "1" or "yes" turn it on and "0" or an unset variable leave it off.
const bool g_strict = [] {
    const char* s = holm::platform::GetEnv("HOLM_STRICT");
    return s && *s && std::strcmp(s, "0") != 0;
}();

namespace {

// Ids start at 1 and only grow, under g_storeLock, so 0 is never an object's id and an ended
// object's id is never handed out again.
uint64_t g_nextId = 1;

// Called with every object that ends, before its record is freed.
std::atomic<void (*)(_hobject*)> g_endHook{nullptr};

}  // namespace

// Finds the name through TextHash without building a string and adds the UTF-16 and UTF-8 forms on
// first use; the map is never destroyed, so the returned pointer stays valid for the process.
const ClassName* InternClassNameLocked(std::u16string_view name) {
    // Node-based: an entry never moves once made.
    static auto& names = *new std::unordered_map<std::u16string, ClassName, TextHash, std::equal_to<>>();
    auto it = names.find(name);
    if (it == names.end()) {
        std::u16string key(name);
        it = names.emplace(key, ClassName{key, holm::wtext::ToUtf8(key)}).first;
    }
    return &it->second;
}

// A record that is ending still has bookkeeping but reads as gone here, so retain, lookup and
// class-name calls all ignore it.
ObjectInfo* InfoLocked(const _hobject* obj) {
    ObjectInfo* info = AnyInfoLocked(obj);
    return info && !info->dying() ? info : nullptr;
}

namespace {

// Bookkeeping of ended records, cleared, for the next record (objects come
// and go by the thousand); under g_storeLock.
constexpr size_t kSpareInfos = 256;
std::vector<ObjectInfo*>& g_spareInfos = *new std::vector<ObjectInfo*>();

// A spare comes back already reset to defaults by DropInfoLocked.
ObjectInfo* NewInfoLocked() {
    if (g_spareInfos.empty()) return new ObjectInfo();
    ObjectInfo* info = g_spareInfos.back();
    g_spareInfos.pop_back();
    return info;
}

// Destroying and rebuilding in place frees the record's vectors and maps and puts state back to 0;
// past 256 spares the bookkeeping is simply deleted.
void DropInfoLocked(ObjectInfo* info) {
    if (g_spareInfos.size() >= kSpareInfos) {
        delete info;
        return;
    }
    info->~ObjectInfo();
    new (info) ObjectInfo();
    g_spareInfos.push_back(info);
}

}  // namespace

// True only when this call set the dying bit and nothing is pinned: old 0 gives true, old 4 (two
// pins) gives false and the last Unpin ends it, old 1 (already dying) gives false.
bool MarkDyingLocked(ObjectInfo* info) {
    const uint32_t old = info->state.fetch_or(1, std::memory_order_acq_rel);
    return (old & 1) == 0 && (old >> 1) == 0;
}

// A value of 3 before the subtract means one pin plus the dying bit, so this was the last pin of
// an ending object.
void Unpin(_hobject* obj, ObjectInfo* info) {
    // Only the last pin of an object already marked as ending has more to
    // do; any other unpin leaves the object alone and never touches it again.
    if (info->state.fetch_sub(2, std::memory_order_acq_rel) != 3) return;
    bool runRelease = true;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        // The object is ended only if it still has this very bookkeeping; otherwise this call does
        // nothing more.
        if (AnyInfoLocked(obj) != info) return;
        runRelease = !info->discard;
    }
    DestroyObject(obj, runRelease);
}

// Sizes below offsetof(_hobject, host232) are raised to it, and sizes over 1 << 24 (16777216
// bytes) give null; in strict mode the zeroed record is refilled with kStrictFill and its factory
// field is left unwritten.
_hobject* NewRecordLocked(hFactory* factory, int32_t size) {
    if (size < int32_t(offsetof(_hobject, host232))) size = int32_t(offsetof(_hobject, host232));
    if (size > (1 << 24)) return nullptr;
    auto* obj = static_cast<_hobject*>(std::calloc(1, size_t(size)));
    if (!obj) return nullptr;
    if (g_strict) std::memset(static_cast<void*>(obj), kStrictFill, size_t(size));
    obj->peer = nullptr;
    if (!g_strict) obj->factory = factory;
    ObjectInfo* info = NewInfoLocked();
    info->id = g_nextId++;
    info->factory = factory;
    info->size = size;
    // Registered by id and by address, so both HolmRetainById and the address lookups find it.
    g_ids[info->id] = obj;
    // The record's host bytes keep its bookkeeping for callers that hold a
    // reference (HolmInvokeHeld); plug-ins never write them.
    std::memcpy(obj->host28, &info, sizeof info);
    g_objects.set(obj, info);
    return obj;
}

// Three steps, each under its own hold of g_storeLock, with _Release and the end hook run between
// them with the lock free.
void DestroyObject(_hobject* obj, bool runRelease) {
    if (runRelease) {
        hMethod* rel = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_storeLock);
            ObjectInfo* info = AnyInfoLocked(obj);
            if (!info) return;
            info->state.fetch_or(1, std::memory_order_acq_rel);
            // This extra pin is never taken back, so no later Unpin sees the value 3 and starts a
            // second destroy of the same object.
            info->state.fetch_add(2, std::memory_order_acq_rel);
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
        // _Release runs with the object as both self and caller and with empty arguments.
        if (rel) {
            hAutoArg args;
            hValue result;
            CallBody(rel->code, obj, rel, obj, &args, &result);
        }
    }
    if (auto hook = g_endHook.load(std::memory_order_acquire)) {
        bool live;
        {
            std::lock_guard<std::mutex> lock(g_storeLock);
            live = AnyInfoLocked(obj) != nullptr;
        }
        if (live) hook(obj);  // the address is still the object's: it is freed below
    }
    // Owners of script methods whose last reference is dropped here are collected and ended after
    // the lock is let go, since DestroyObject takes the lock itself.
    std::vector<_hobject*> cascade;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        ObjectInfo* info = AnyInfoLocked(obj);
        if (!info) return;
        g_objects.erase(obj);
        g_ids.erase(info->id);
        // A block with no BlockInfo is given back with size 0.
        for (void* b : info->blocks) {
            const BlockInfo* bi = g_blocks.find(b);
            const uint32_t bytes = bi ? bi->bytes : 0;
            g_blocks.erase(b);
            GiveBlockLocked(b, bytes);
        }
        // The loop walks a copy of the set, and each string's owner is cleared before
        // FreeStringLocked runs on it.
        for (LWideString* s : std::vector<LWideString*>(info->strings.begin(), info->strings.end())) {
            if (StringInfo** si = g_strings.find(s)) (*si)->owner = nullptr;
            FreeStringLocked(s);
        }
        for (auto& [name, sm] : info->scriptMethods) {
            // Only records the host made are freed, and the owner is released only when it is not
            // obj itself, matching the retain rule of ScriptMethod.
            if (sm->hostRecord) std::free(sm->record);
            if (sm->owner && sm->owner != obj) ReleaseRefLocked(sm->owner, &cascade);
        }
        // The bookkeeping goes back to the spare list before the record is freed; obj must not be
        // used after this block.
        DropInfoLocked(info);
        std::free(obj);
    }
    for (_hobject* o : cascade) DestroyObject(o, true);
}

// Unknown, ending or zero-count objects return false and their count is left alone; true only when
// the count reaches 0 and MarkDyingLocked reports no pins.
bool DropRefLocked(_hobject* obj) {
    ObjectInfo* info = InfoLocked(obj);
    if (!info || info->refs <= 0) return false;
    return --info->refs == 0 && MarkDyingLocked(info);
}

void ReleaseRefLocked(_hobject* obj, std::vector<_hobject*>* toDestroy) {
    if (DropRefLocked(obj)) toDestroy->push_back(obj);
}

// Ending or unknown objects are ignored.
void RetainLocked(_hobject* obj) {
    if (ObjectInfo* info = InfoLocked(obj)) ++info->refs;
}

void DestroyAll(const std::vector<_hobject*>& objs) {
    for (_hobject* o : objs) DestroyObject(o, true);
}

}  // namespace holm::store

using namespace holm::store;

extern "C" {

void HolmRetain(_hobject* obj) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    RetainLocked(obj);
}

// The lock is let go before DestroyObject, which takes it again and may run plug-in code.
void HolmRelease(_hobject* obj) {
    bool ends;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        ends = DropRefLocked(obj);
    }
    if (ends) DestroyObject(obj, true);
}

// Null for an unknown id and for an object that is ending; otherwise the caller receives one new
// reference.
_hobject* HolmRetainById(uint64_t id) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    auto it = g_ids.find(id);
    if (it == g_ids.end()) return nullptr;
    ObjectInfo* info = InfoLocked(it->second);
    if (!info) return nullptr;
    ++info->refs;
    return it->second;
}

// EnsureInit must run first because g_baseFactory is set up there.
_hobject* HolmNewPlainObject() {
    EnsureInit();
    std::lock_guard<std::mutex> lock(g_storeLock);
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
    std::lock_guard<std::mutex> lock(g_storeLock);
    return InfoLocked(obj) ? 1 : 0;
}

const wchar16* HolmClassName(const _hobject* obj) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    ObjectInfo* info = InfoLocked(obj);
    // The pointer comes from the interned name table, so it stays valid after the object ends.
    return info && info->className ? info->className->wide.c_str() : nullptr;
}



// A null out does nothing; the counts are read together under the lock.
void HolmGetCounters(HolmCounters* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_storeLock);
    out->objects = int64_t(g_objects.size());
    out->blocks = int64_t(g_blocks.size());
    out->strings = int64_t(g_strings.size());
    out->refusedFrees = g_refusedFrees.load();
}

}  // extern "C"

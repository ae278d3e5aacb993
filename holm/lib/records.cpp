// libHolm's services on object records: new records, their ids, the early
// end of a record whose set-up failed, and objects shared under a name.
#include "store.h"

namespace holm::store {
namespace {

// NewRecordLocked needs the store lock, which is taken here for the whole creation.
_hobject* STDCALL SvcNewObjectRecord(hVM*, hFactory* factory, int32_t size) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    return NewRecordLocked(factory, size);
}

// Serves both DeleteObject and ReleaseObject. An unknown or already ending record is left alone.
void STDCALL SvcReleaseObject(hVM*, hFactory*, _hobject* obj) {
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        ObjectInfo* info = InfoLocked(obj);
        if (!info) return;
        // A record whose set-up failed is discarded without its _Release.
        info->discard = true;
        // If calls have the record pinned, the last of them ends it, and the discard flag set
        // above still applies then.
        if (!MarkDyingLocked(info)) return;
    }
    // Destroyed outside the lock, with no _Release.
    DestroyObject(obj, false);
}

// Gives 0 for a record that is unknown or already ending.
uint64_t STDCALL SvcObjectId(hEnv*, void* obj) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    ObjectInfo* info = InfoLocked(static_cast<_hobject*>(obj));
    return info ? info->id : 0;
}

_hobject* STDCALL SvcObjectById(hEnv*, uint64_t id) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    auto it = g_ids.find(id);
    if (it == g_ids.end()) return nullptr;
    // An id whose record is ending yields null.
    return InfoLocked(it->second) ? it->second : nullptr;
}

_hobject* STDCALL SvcSharedObject(hEnv*, const wchar16* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_storeLock);
    auto it = g_shared.find(name);
    return it != g_shared.end() && InfoLocked(it->second) ? it->second : nullptr;
}

// A null obj removes the name. Sharing the current holder again changes nothing, so it is retained
// once per name. An obj that is not live leaves the share untouched.
void STDCALL SlotShareObject(hFactory*, _hobject*, _hobject* obj, const wchar16* name) {
    if (!name) return;
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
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
    // A previous holder whose last reference went is destroyed only after the lock is released.
    DestroyAll(dead);
}

}  // namespace

void SetRecordServices(hVMTable* vm, hEnvTable* env, hFactoryTable* slots) {
    vm->NewObjectRecord = SvcNewObjectRecord;
    vm->DeleteObject = SvcReleaseObject;
    vm->ReleaseObject = SvcReleaseObject;
    env->ObjectId = SvcObjectId;
    env->ObjectById = SvcObjectById;
    env->SharedObject = SvcSharedObject;
    slots->ShareObject = SlotShareObject;
}

}  // namespace holm::store

// libHolm's memory and text services: Alloc and Free, host string objects
// and their text buffers.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <sanitizer/asan_interface.h>

#include "store.h"

namespace holm::store {
namespace {

// Small text buffers are used again instead of going back to the C heap:
// strings come and go by the thousand (every token of a parsed argument
// text has one). One list per size of 8 units up to kCachedUnits, under
// g_storeLock. A cached block is poisoned for AddressSanitizer while it waits,
// so a use after Free is still caught.
constexpr int32_t kCachedUnits = 64;
constexpr size_t kCachedPerSize = 256;
// Never destroyed: blocks may be cached until the process ends, and stay
// reachable through it (no leak to report at exit).
std::vector<void*>* const g_textCache = new std::vector<void*>[kCachedUnits / 8 + 1];

void* TakeTextLocked(int32_t units) {
    if (units <= kCachedUnits && units % 8 == 0) {
        auto& list = g_textCache[units / 8];
        if (!list.empty()) {
            void* block = list.back();
            list.pop_back();
            ASAN_UNPOISON_MEMORY_REGION(block, size_t(units) * sizeof(wchar16));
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
        ASAN_POISON_MEMORY_REGION(block, size_t(units) * sizeof(wchar16));
        return;
    }
    std::free(block);
}

// Large Alloc blocks (the method and field tables every object gets: the
// same few sizes by the thousand) are kept for the next Alloc of their size
// instead of going back to the C heap, which would trim and fault them in
// again. Bounded in count per size and in bytes overall; poisoned for
// AddressSanitizer while they wait.
constexpr size_t kPooledMin = 2048;
constexpr size_t kPooledMax = size_t{1} << 20;
constexpr size_t kPooledPerSize = 256;
constexpr size_t kPooledTotal = size_t{32} << 20;
std::unordered_map<size_t, std::vector<void*>>& g_blockPool = *new std::unordered_map<size_t, std::vector<void*>>();
size_t g_pooledBytes = 0;

bool Pooled(uint64_t size) { return size >= kPooledMin && size <= kPooledMax; }

void* TakeBlockLocked(size_t size) {
    if (Pooled(size)) {
        auto it = g_blockPool.find(size);
        if (it != g_blockPool.end() && !it->second.empty()) {
            void* block = it->second.back();
            it->second.pop_back();
            g_pooledBytes -= size;
            ASAN_UNPOISON_MEMORY_REGION(block, size);
            return block;
        }
    }
    return std::malloc(size ? size : 1);
}

}  // namespace

void GiveBlockLocked(void* block, uint32_t pooledBytes) {
    const size_t size = pooledBytes;
    if (size && g_pooledBytes + size <= kPooledTotal) {
        auto& list = g_blockPool[size];
        if (list.size() < kPooledPerSize) {
            list.push_back(block);
            g_pooledBytes += size;
            ASAN_POISON_MEMORY_REGION(block, size);
            return;
        }
    }
    std::free(block);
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
        if (ObjectInfo* o = AnyInfoLocked(info->owner)) o->strings.erase(s);
    }
    g_strings.erase(s);
    delete info;
    std::free(s);
}

namespace {

void* STDCALL SvcAlloc(hVM*, _hobject* owner, uint64_t size) {
    if (size > (uint64_t{1} << 40)) return nullptr;
    std::lock_guard<std::mutex> lock(g_storeLock);
    ObjectInfo* info = nullptr;
    if (owner) {
        info = InfoLocked(owner);
        if (!info) {
            SetErrorText("Alloc: owner is not a live object");
            return nullptr;
        }
    }
    void* block = TakeBlockLocked(size_t(size));
    if (!block) return nullptr;
    if (g_strict) std::memset(block, kStrictFill, size_t(size));
    uint32_t slot = 0;
    if (info) {
        slot = uint32_t(info->blocks.size());
        info->blocks.push_back(block);
    }
    g_blocks.set(block, BlockInfo{owner, nullptr, 0, slot, Pooled(size) ? uint32_t(size) : 0});
    return block;
}

void FreeBlockLocked(void* block, const BlockInfo& b) {
    if (b.owner) {
        ObjectInfo* info = AnyInfoLocked(b.owner);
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
    if (b.bytes) GiveBlockLocked(block, b.bytes);
    else GiveTextLocked(block, b.textUnits);
}

void STDCALL SvcFree(hVM*, _hobject*, void* block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(g_storeLock);
    BlockInfo* found = g_blocks.find(block);
    if (!found) {
        ++g_refusedFrees;  // freed twice, or never ours
        return;
    }
    const BlockInfo b = *found;
    FreeBlockLocked(block, b);
}

LWideString* STDCALL SvcCreateString(hVM*, _hobject* owner) {
    std::lock_guard<std::mutex> lock(g_storeLock);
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
    std::lock_guard<std::mutex> lock(g_storeLock);
    // Strings a plug-in constructs in place are not registered; their texts
    // are then blocks of no owner.
    StringInfo** si = g_strings.find(s);
    void* block = TakeTextLocked(count);
    if (!block) return nullptr;
    g_blocks.set(block, BlockInfo{nullptr, si ? s : nullptr, count});
    if (si) (*si)->texts.push_back(block);
    return static_cast<wchar16*>(block);
}

void STDCALL SvcFreeString(hVM*, _hobject*, LWideString* s) {
    if (!s) return;
    std::lock_guard<std::mutex> lock(g_storeLock);
    if (!g_strings.count(s)) {
        ++g_refusedFrees;
        return;
    }
    FreeStringLocked(s);
}

}  // namespace

void SetMemoryServices(hVMTable* t) {
    t->Alloc = SvcAlloc;
    t->Free = SvcFree;
    t->CreateString = SvcCreateString;
    t->AllocText = SvcAllocText;
    t->FreeString = SvcFreeString;
}

}  // namespace holm::store

// A hash map from non-null pointers to small values, with open addressing:
// no allocation per entry, which matters for the host's block registry (one
// entry per text buffer a plug-in allocates and frees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace holm::detail {

template <typename V>
class PointerMap {
public:
    PointerMap() : slots_(16) {}

    V* find(const void* key) {
        if (!key || key == kTomb) return nullptr;
        for (size_t i = Hash(key) & mask();; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.key == key) return &s.value;
            if (!s.key) return nullptr;
        }
    }
    size_t count(const void* key) { return find(key) ? 1 : 0; }

    // Sets the value of key (null keys are not stored).
    void set(void* key, const V& value) {
        if (!key || key == kTomb) return;
        if (V* v = find(key)) {
            *v = value;
            return;
        }
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        for (size_t i = Hash(key) & mask();; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (!s.key || s.key == kTomb) {
                if (!s.key) ++used_;
                s.key = key;
                s.value = value;
                ++size_;
                return;
            }
        }
    }

    bool erase(const void* key) {
        if (!key || key == kTomb) return false;
        for (size_t i = Hash(key) & mask();; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.key == key) {
                s.key = kTomb;
                s.value = V();
                --size_;
                return true;
            }
            if (!s.key) return false;
        }
    }

    size_t size() const { return size_; }

private:
    struct Slot {
        void* key = nullptr;  // null: never used; kTomb: erased
        V value{};
    };
    static inline void* const kTomb = reinterpret_cast<void*>(uintptr_t{1});

    static size_t Hash(const void* p) {
        uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(p));
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return size_t(x);
    }
    size_t mask() const { return slots_.size() - 1; }

    // Rebuilds without tombstones, doubling when more than a quarter is live.
    void Grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        size_t n = old.size();
        if (size_ * 4 >= n) n *= 2;
        slots_.assign(n, Slot());
        used_ = size_ = 0;
        for (Slot& s : old)
            if (s.key && s.key != kTomb) set(s.key, s.value);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;  // slots with a key or a tombstone
    size_t size_ = 0;
};

}  // namespace holm::detail

// A hash map from non-null pointers to small values, with open addressing
// and linear probing: no allocation per entry, which matters for the host's
// block registry (one entry per text buffer a plug-in allocates and frees).
// Erasing shifts the entries after the hole back instead of leaving
// tombstones, so probe chains stay short under constant churn.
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
        if (!key) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.key == key) return &s.value;
            if (!s.key) return nullptr;
        }
    }
    size_t count(const void* key) { return find(key) ? 1 : 0; }

    // Sets the value of key (a null key is not stored).
    void set(void* key, const V& value) {
        if (!key) return;
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        for (size_t i = Home(key);; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.key == key) {
                s.value = value;
                return;
            }
            if (!s.key) {
                s.key = key;
                s.value = value;
                ++size_;
                return;
            }
        }
    }

    bool erase(const void* key) {
        if (!key) return false;
        size_t hole = Home(key);
        for (;; hole = (hole + 1) & mask()) {
            if (slots_[hole].key == key) break;
            if (!slots_[hole].key) return false;
        }
        // Move back every later entry of the run whose home is not between
        // the hole and its own place.
        for (size_t j = hole;;) {
            j = (j + 1) & mask();
            if (!slots_[j].key) break;
            const size_t home = Home(slots_[j].key);
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = Slot();
        --size_;
        return true;
    }

    size_t size() const { return size_; }

private:
    struct Slot {
        void* key = nullptr;
        V value{};
    };

    size_t Home(const void* p) const {
        uint64_t x = uint64_t(reinterpret_cast<uintptr_t>(p));
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return size_t(x) & mask();
    }
    size_t mask() const { return slots_.size() - 1; }

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        size_ = 0;
        for (Slot& s : old)
            if (s.key) set(s.key, s.value);
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace holm::detail

// Entries by a small positive number (the peer's class numbers, proxy
// methods), in blocks of slots made on demand: read without a lock, stored
// under the owner's lock, and, once stored, never changed or freed (kept for
// the process).
#pragma once

#include <atomic>

namespace sorrel {

template <typename T>
class ByNumber {
public:
    static bool InRange(int id) { return id > 0 && id < kBlock * kBlocks; }
    T Find(int id) const {
        if (!InRange(id)) return nullptr;
        std::atomic<T>* block = blocks_[id / kBlock].load(std::memory_order_acquire);
        return block ? block[id % kBlock].load(std::memory_order_acquire) : nullptr;
    }
    // The owner's lock held; id in range.
    void Store(int id, T value) {
        std::atomic<T>* block = blocks_[id / kBlock].load(std::memory_order_acquire);
        if (!block) {
            block = new std::atomic<T>[kBlock]();
            blocks_[id / kBlock].store(block, std::memory_order_release);
        }
        block[id % kBlock].store(value, std::memory_order_release);
    }

private:
    static constexpr int kBlock = 1024;
    static constexpr int kBlocks = 1024;  // numbers up to a million
    std::atomic<std::atomic<T>*>* const blocks_ = new std::atomic<std::atomic<T>*>[kBlocks]();
};

}  // namespace sorrel

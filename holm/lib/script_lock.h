// The script lock and the ticket lock it is built from.
//
// One thread (the first to take the script lock: the script's own thread)
// gives the lock up and takes it back around every plug-in call, millions of
// times a second; other threads (events) take it now and then. The script
// thread's side is plain stores and loads; the cost of ordering goes to the
// other threads, which make every running thread of the process pass a memory
// barrier (membarrier) before they look at the script thread's flag. Where the
// kernel lacks that, the script thread fences itself.
#pragma once

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace holm::detail {

// ThreadSanitizer sees no order in the script lock's handshake (a process
// barrier on one side, plain stores on the other): it is told that taking
// the lock acquires what the last holder released.
#if defined(__SANITIZE_THREAD__)
inline void LockAcquired(void* lock) { __tsan_acquire(lock); }
inline void LockReleased(void* lock) { __tsan_release(lock); }
#else
inline void LockAcquired(void*) {}
inline void LockReleased(void*) {}
#endif

inline void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

inline void FutexWakeAll(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Taken in arrival order: a thread that gives the lock up and takes it back
// in a loop cannot starve one that waits.
class TicketLock {
public:
    void lock() {
        const uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
        uint32_t now = serving_.load(std::memory_order_acquire);
        if (now == ticket) return;
        waiting_.fetch_add(1, std::memory_order_seq_cst);
        while ((now = serving_.load(std::memory_order_seq_cst)) != ticket) FutexWait(&serving_, now);
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    void unlock() {
        serving_.fetch_add(1, std::memory_order_seq_cst);
        if (waiting_.load(std::memory_order_seq_cst) > 0) FutexWakeAll(&serving_);
    }

private:
    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
    std::atomic<uint32_t> waiting_{0};
};

class ScriptLock {
public:
    // asymmetric = false keeps the fenced form (for tests of both).
    explicit ScriptLock(bool asymmetric = true) {
        if (asymmetric) {
            const long cmds = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
            asymmetric_ = cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
                          syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
        }
    }
    ScriptLock(const ScriptLock&) = delete;
    ScriptLock& operator=(const ScriptLock&) = delete;

    bool asymmetric() const { return asymmetric_; }

    void lock() {
        Take();
        LockAcquired(this);
    }

    void unlock() {
        LockReleased(this);
        if (IsOwner()) {
            ownerIn_.store(0, std::memory_order_release);
            OwnerFence();
            if (other_.load(std::memory_order_relaxed) != 0) FutexWakeAll(&ownerIn_);
            return;
        }
        other_.store(0, std::memory_order_seq_cst);
        if (ownerWaiting_.load(std::memory_order_seq_cst) != 0) FutexWakeAll(&other_);
        others_.unlock();
    }

private:
    static const void* Self() {
        static thread_local __attribute__((tls_model("initial-exec"))) char self;
        return &self;
    }
    bool IsOwner() const { return owner_.load(std::memory_order_relaxed) == Self(); }

    void Take() {
        if (IsOwner()) return OwnerLock();
        const void* none = nullptr;
        if (!owner_.load(std::memory_order_relaxed) && owner_.compare_exchange_strong(none, Self())) return OwnerLock();
        others_.lock();
        other_.store(1, std::memory_order_seq_cst);
        OthersBarrier();
        // The owner is now either out (and stays out while other_ is set) or
        // in, and will wake us when it gives the lock up.
        while (ownerIn_.load(std::memory_order_seq_cst) != 0) FutexWait(&ownerIn_, 1);
    }

    void OwnerFence() const {
        if (asymmetric_) std::atomic_signal_fence(std::memory_order_seq_cst);
        else std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    void OthersBarrier() const {
        if (asymmetric_) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    }

    void OwnerLock() {
        for (;;) {
            ownerIn_.store(1, std::memory_order_relaxed);
            OwnerFence();
            if (other_.load(std::memory_order_acquire) == 0) return;
            // Another thread wants the lock or has it: step back (it may
            // have seen our flag and gone to sleep) and wait for it to finish.
            ownerIn_.store(0, std::memory_order_release);
            FutexWakeAll(&ownerIn_);
            ownerWaiting_.store(1, std::memory_order_seq_cst);
            while (other_.load(std::memory_order_seq_cst) != 0) FutexWait(&other_, 1);
            ownerWaiting_.store(0, std::memory_order_relaxed);
        }
    }

    bool asymmetric_ = false;
    std::atomic<const void*> owner_{nullptr};  // the thread that takes the fast side
    std::atomic<uint32_t> ownerIn_{0};         // 1 while the owner thread holds the lock
    std::atomic<uint32_t> other_{0};           // 1 while another thread wants or holds it
    std::atomic<uint32_t> ownerWaiting_{0};    // the owner waits for other_ to clear
    TicketLock others_;                        // the other threads among themselves
};

}  // namespace holm::detail

// Class-level allocation for the small records the lexer and the parser make
// by the thousand (one or two per token): freed records are kept per thread
// and handed out again, instead of a trip to the C heap each time.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h>

namespace teasel {

template <size_t Size>
class Recycler {
public:
    static void* Take() {
        auto& list = Cache().free;
        if (!list.empty()) {
            void* p = list.back();
            list.pop_back();
            ASAN_UNPOISON_MEMORY_REGION(p, Size);
            return p;
        }
        return ::operator new(Size);
    }
    static void Give(void* p) {
        if (!p) return;
        auto& list = Cache().free;
        if (list.size() < kKept) {
            list.push_back(p);
            ASAN_POISON_MEMORY_REGION(p, Size);
            return;
        }
        ::operator delete(p);
    }

private:
    // Kept records are poisoned for AddressSanitizer until handed out again,
    // so a use after delete is still caught.
    static constexpr size_t kKept = 4096;
    struct PerThread {
        std::vector<void*> free;
        ~PerThread() {
            for (void* p : free) {
                ASAN_UNPOISON_MEMORY_REGION(p, Size);
                ::operator delete(p);
            }
        }
    };
    static PerThread& Cache() {
        thread_local PerThread cache;
        return cache;
    }
};

}  // namespace teasel

// In a class: `new` and `delete` of it go through a recycler of its size.
#define TEASEL_RECYCLED(Class)                                                                   \
    static void* operator new(size_t n) {                                                         \
        return n == sizeof(Class) ? ::teasel::Recycler<sizeof(Class)>::Take() : ::operator new(n); \
    }                                                                                             \
    static void operator delete(void* p, size_t n) {                                              \
        if (n == sizeof(Class)) ::teasel::Recycler<sizeof(Class)>::Give(p);                        \
        else ::operator delete(p);                                                                \
    }

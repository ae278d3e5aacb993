// The script lock under contention, in both its forms: the script thread's
// plain-store side with membarrier on the others' side, and the fenced form.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../../holm/lib/script_lock.h"

class ScriptLockTest : public ::testing::TestWithParam<bool> {};

// The first thread to take the lock is its owner (the fast side). It loops
// over lock/unlock until every other thread has had its turns: nobody is
// starved, and nobody is ever inside together with anybody else.
TEST_P(ScriptLockTest, ExcludesAndServesEveryThread) {
    holm::detail::ScriptLock lock(GetParam());
    // Where the kernel lacks membarrier the lock falls back to the fenced
    // form: the asymmetric case would only test that again.
    if (GetParam() && !lock.asymmetric()) GTEST_SKIP() << "this kernel has no private expedited membarrier";
    ASSERT_EQ(lock.asymmetric(), GetParam());
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    long counter = 0;  // guarded by the lock only
    auto critical = [&] {
        if (inside.fetch_add(1, std::memory_order_relaxed) != 0) overlap = true;
        ++counter;
        inside.fetch_sub(1, std::memory_order_relaxed);
    };
    constexpr int kOthers = 3, kTurns = 20000;
    std::atomic<int> othersDone{0};
    long ownerTurns = 0;
    lock.lock();  // this thread becomes the owner
    std::vector<std::thread> others;
    for (int t = 0; t < kOthers; ++t)
        others.emplace_back([&] {
            for (int i = 0; i < kTurns; ++i) {
                lock.lock();
                critical();
                lock.unlock();
            }
            ++othersDone;
        });
    critical();
    lock.unlock();
    while (othersDone.load() < kOthers || ownerTurns < 100000) {
        lock.lock();
        critical();
        ++ownerTurns;
        lock.unlock();
    }
    for (auto& t : others) t.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(counter, 1 + ownerTurns + long(kOthers) * kTurns);
}

INSTANTIATE_TEST_SUITE_P(Forms, ScriptLockTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Membarrier" : "Fenced"; });

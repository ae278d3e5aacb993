// The host's pointer map against std::unordered_map under random churn.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "../../holm/lib/pointer_map.h"

TEST(PointerMapTest, AgreesWithAStandardMapUnderChurn) {
    holm::detail::PointerMap<int> map;
    std::unordered_map<void*, int> want;
    // A fixed seed makes every run take the same sequence of keys and operations, so a failure can
    // be replayed.
    std::mt19937 rng(7);
    // Few distinct keys close together, so that runs collide and wrap.
    auto key = [&] { return reinterpret_cast<void*>(uintptr_t(8 + 8 * (rng() % 3000))); };
    for (int step = 0; step < 200000; ++step) {
        void* k = key();
        switch (rng() % 3) {
            case 0:
                map.set(k, step);
                want[k] = step;
                break;
            case 1: {
                // std::unordered_map::erase returns how many entries it removed, so erased is true
                // only when the key was present.
                const bool erased = want.erase(k) == 1;
                EXPECT_EQ(map.erase(k), erased);
                break;
            }
            default: {
                int* v = map.find(k);
                auto it = want.find(k);
                ASSERT_EQ(v != nullptr, it != want.end());
                if (v) {
                    EXPECT_EQ(*v, it->second);
                }
            }
        }
        // Checking size after every step catches a lost or double-counted entry at the step where
        // it happens.
        ASSERT_EQ(map.size(), want.size());
    }
    for (auto& [k, v] : want) {
        ASSERT_NE(map.find(k), nullptr);
        EXPECT_EQ(*map.find(k), v);
    }
    // key() never yields null, since its smallest key is 8, so this lookup must miss.
    EXPECT_EQ(map.find(nullptr), nullptr);
    map.set(nullptr, 1);
    // The test expects setting a null key to store nothing, leaving the size unchanged.
    EXPECT_EQ(map.size(), want.size());
}

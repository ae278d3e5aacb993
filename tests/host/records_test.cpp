// Record layouts: the static_asserts in the headers fix every offset at
// compile time; these check the same facts in running code and that the
// tables can be walked as the plug-ins walk them.
#include <gtest/gtest.h>

#include <cstddef>

#include "holm/host/host_records.h"

namespace {

const bool k32 = sizeof(void*) == 4;

TEST(RecordsTest, SizesMatchTheLayoutRule) {
    EXPECT_EQ(sizeof(hVM), k32 ? 156u : 164u);
    EXPECT_EQ(sizeof(hEnv), k32 ? 136u : 144u);
    EXPECT_EQ(sizeof(hFactory), k32 ? 328u : 336u);
    EXPECT_EQ(sizeof(_hobject), k32 ? 328u : 348u);
    EXPECT_EQ(sizeof(hMethod), k32 ? 92u : 120u);
    EXPECT_EQ(sizeof(hField), k32 ? 316u : 336u);
    EXPECT_EQ(sizeof(hValue), k32 ? 48u : 56u);
    EXPECT_EQ(sizeof(hAutoArg), k32 ? 136u : 264u);
    EXPECT_EQ(sizeof(LWideString), k32 ? 12u : 16u);
    EXPECT_EQ(offsetof(hField, value) + offsetof(hValue, string), k32 ? 44u : 52u);
}

TEST(RecordsTest, TablesStepByWholeRecords) {
    alignas(8) unsigned char block[_hobject::dynamic_functions_t::BytesFor(3)] = {};
    auto* t = reinterpret_cast<_hobject::dynamic_functions_t*>(block);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t->at(0)) - block, 4);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(t->at(2)) - block, 4 + 2 * long(sizeof(hMethod)));
    EXPECT_EQ(_hobject::Data::BytesFor(2), 4 + 2 * sizeof(hField));
}

}  // namespace

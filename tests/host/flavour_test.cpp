// The two places where the Java and .NET bridges' value operations differ.
// Built twice: HOLM_EXPECT_JAVA selects the Java bridge's expectations.
#include <gtest/gtest.h>

#include <cstring>

#include "holm/host/host_values.h"
#include "holm/runtime.h"

namespace {

class FlavourTest : public ::testing::Test {
protected:
    void SetUp() override { holm::iface::SetInterfaceVM(HolmVM()); }
};

TEST_F(FlavourTest, Int64ToFloatingPoint) {
    hValue v;
    v.SetInt64(-1);
#if HOLM_EXPECT_JAVA
    EXPECT_DOUBLE_EQ(v.AsDouble(), 18446744073709551615.0);  // read as unsigned
#else
    EXPECT_DOUBLE_EQ(v.AsDouble(), -1.0);  // signed, through its decimal text
#endif
    v.SetInt64(1234567890123LL);
    EXPECT_DOUBLE_EQ(v.AsDouble(), 1234567890123.0);
}

TEST_F(FlavourTest, LongDoublePayload) {
    hValue v;
    v.SetLongDouble(1.0L / 3.0L);
#if HOLM_EXPECT_JAVA && (defined(__i386__) || defined(__x86_64__))
    long double ld = 0;
    std::memcpy(&ld, v.data, 10);  // a 10-byte x87 value
    EXPECT_EQ(ld, 1.0L / 3.0L);
    EXPECT_EQ(v.AsLongDouble(), 1.0L / 3.0L);
#else
    double d;
    std::memcpy(&d, v.data, 8);  // an 8-byte double
    EXPECT_EQ(d, 1.0 / 3.0);
    EXPECT_EQ(v.AsLongDouble(), static_cast<long double>(1.0 / 3.0));
#endif
}

}  // namespace

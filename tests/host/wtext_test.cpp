// The UTF-16 number and text routines.
#include <gtest/gtest.h>

#include "holm/host/wtext.h"

namespace {

using namespace holm::wtext;

// Leading whitespace and a single sign are skipped, digits stop at the first other character, and
// overflow clamps to the type's bounds: "2147483648" is INT32_MAX for Wtoi but exact for Wtoi64. A
// space between the sign and the digits gives 0.
TEST(WtextTest, IntegersParseLikeTheCRuntime) {
    struct Case {
        const char16_t* in;
        int32_t i32;
        int64_t i64;
    };
    const Case cases[] = {
        {u"42", 42, 42},           {u"  \t-17x", -17, -17},   {u"+5", 5, 5},
        {u"abc", 0, 0},            {u"- 5", 0, 0},            {u"", 0, 0},
        {u"2147483647", INT32_MAX, 2147483647},
        {u"2147483648", INT32_MAX, 2147483648LL},
        {u"-2147483648", INT32_MIN, -2147483648LL},
        {u"9223372036854775807", INT32_MAX, INT64_MAX},
        {u"9223372036854775808", INT32_MAX, INT64_MAX},
        {u"-9223372036854775808", INT32_MIN, INT64_MIN},
        {u"\u0663", 0, 0},  // only ASCII digits count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.in));
        EXPECT_EQ(Wtoi(c.in), c.i32);
        EXPECT_EQ(Wtoi64(c.in), c.i64);
    }
    // A null pointer reads as 0.
    EXPECT_EQ(Wtoi(nullptr), 0);
}

TEST(WtextTest, FloatingPointReadsDecimalOnly) {
    struct Case {
        const char16_t* in;
        double v;
        size_t used;
    };
    // end reports how many characters were consumed. Only decimal is read, so "0x10" stops after
    // its "0"; "inf", "nan" and "." consume nothing; an incomplete exponent, as in "1e" or "1e+",
    // is left unread.
    const Case cases[] = {
        {u"1.5", 1.5, 3},     {u" -2.5e2x", -250.0, 7}, {u"1.", 1.0, 2},   {u".5", 0.5, 2},
        {u"1e", 1.0, 1},      {u"1e+", 1.0, 1},         {u"0x10", 0.0, 1}, {u"inf", 0.0, 0},
        {u"nan", 0.0, 0},     {u".", 0.0, 0},           {u"1E-5", 1e-5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.in));
        const wchar16* end = nullptr;
        EXPECT_DOUBLE_EQ(Wcstod(c.in, &end), c.v);
        // The count includes skipped leading whitespace: " -2.5e2x" consumes 7 characters.
        EXPECT_EQ(size_t(end - c.in), c.used);
    }
}

TEST(WtextTest, FormatsAndRadixText) {
    EXPECT_EQ(FormatInt(-12), u"-12");
    EXPECT_EQ(FormatFixed(1.5), u"1.500000");
    // The minus sign is kept when a negative value rounds to zero at six decimals.
    EXPECT_EQ(FormatFixed(-0.0000004), u"-0.000000");
    EXPECT_EQ(I64toa(INT64_MIN), "-9223372036854775808");
    EXPECT_DOUBLE_EQ(Atof("  3.25abc"), 3.25);
    wchar16 buf[65];
    // Ui64tow returns the digit count and zero-terminates buf, which the u16string constructor
    // then reads up to that zero; hexadecimal digits come out lowercase.
    EXPECT_EQ(Ui64tow(UINT64_MAX, buf, 10), 20u);
    EXPECT_EQ(std::u16string(buf), u"18446744073709551615");
    Ui64tow(255, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"ff");
    Ui64tow(0, buf, 2);
    EXPECT_EQ(std::u16string(buf), u"0");
}

TEST(WtextTest, Utf8RoundTripsAndReplacesInvalidInput) {
    const std::u16string all = u"a\u00E9\u4E2D\U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(all)), all);
    // Each byte of an overlong pair gives its own U+FFFD, an encoded surrogate gives three, and a
    // sequence cut off at the end gives one.
    EXPECT_EQ(FromUtf8(std::string("\xC0\x80")), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(FromUtf8(std::string("\xED\xA0\x80")), u"\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(FromUtf8(std::string("ab\xE4")), u"ab\uFFFD");  // cut short
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    // A lone surrogate in UTF-16 is written as the UTF-8 bytes of U+FFFD.
    EXPECT_EQ(ToUtf8(lone), "x\xEF\xBF\xBDy");
    EXPECT_EQ(Cmp(u"a", u"b"), -1);
    // Code units compare as unsigned, so 0xFFFF ranks above 'a'; Equal treats two nulls as equal
    // but "" and null as different.
    EXPECT_EQ(Cmp(u"\uFFFF", u"a"), 1);
    EXPECT_TRUE(Equal(nullptr, nullptr));
    EXPECT_FALSE(Equal(u"", nullptr));
}

}  // namespace

// hValue, hAutoArg and LWideString against the stand-in host's storage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "holm/host/host_values.h"
#include "holm/runtime.h"
#include "holm/host/wtext.h"

namespace {

class ValuesTest : public ::testing::Test {
protected:
    // SetUp first points the interface at HolmVM() and only then snapshots the host's counters, so
    // the snapshot holds what existed before the test body and TearDown compares exactly what the
    // body made and gave back.
    void SetUp() override {
        holm::iface::SetInterfaceVM(HolmVM());
        HolmGetCounters(&before_);
    }
    void TearDown() override {
        HolmCounters after;
        HolmGetCounters(&after);
        // Every string object and text block a test made is given back.
        EXPECT_EQ(after.strings, before_.strings);
        EXPECT_EQ(after.blocks, before_.blocks);
        // An unchanged refusedFrees count means no free was turned down during the test, which is
        // where a double free of the values an owning hAutoArg deletes would show.
        EXPECT_EQ(after.refusedFrees, before_.refusedFrees);
    }
    HolmCounters before_{};
};

// Builds the text from buffer and length rather than up to the first zero, so embedded zeros
// survive; a null string object reads as "<null>" so it is never mistaken for an empty one.
std::u16string Text(LWideString* s) {
    if (!s) return u"<null>";
    return s->buffer ? std::u16string(s->buffer, size_t(s->length)) : std::u16string();
}

// Writes the kind and raw payload bytes directly, bypassing the setters, so a test can pair any
// kind with any bit pattern; n must not exceed sizeof v.data.
void SetKind(hValue& v, int32_t kind, const void* payload, size_t n) {
    v.kind = kind;
    std::memcpy(v.data, payload, n);
}

TEST_F(ValuesTest, DefaultValueConvertsToZeroAndEmptyText) {
    hValue v;
    EXPECT_EQ(v.AsByte(), 0);
    EXPECT_EQ(v.AsShort(), 0);
    EXPECT_EQ(v.AsInt(), 0);
    EXPECT_EQ(v.AsInt64(), 0);
    EXPECT_EQ(v.AsDouble(), 0.0);
    EXPECT_EQ(v.AsBool(), 0);
    EXPECT_EQ(Text(v.AsString()), u"");
    EXPECT_EQ(v.kind, 0);
}

struct TextCase {
    const char16_t* text;
    int32_t asInt;
    int64_t asInt64;
    double asDouble;
    int asBool;
};

TEST_F(ValuesTest, TextConversionsFollowTheLeadingZeroRule) {
    // Text whose first character is '0' reads as zero in every form and as false, so "0x1F", "012"
    // and "0.5" all give 0, while " 0.5" escapes the rule by its leading space and gives 0.5. Any
    // other text, even "" or "false", is true. Integers stop at the first non-digit ("1e3" gives
    // 1) and clamp at their type's bounds, while the double reads the exponent and does not accept
    // "inf".
    const TextCase cases[] = {
        {u"0x1F", 0, 0, 0.0, 0},
        {u"012", 0, 0, 0.0, 0},
        {u"12abc", 12, 12, 12.0, 1},
        {u"abc", 0, 0, 0.0, 1},
        {u"0.5", 0, 0, 0.0, 0},
        {u" 0.5", 0, 0, 0.5, 1},
        {u"1e3", 1, 1, 1000.0, 1},
        {u"0", 0, 0, 0.0, 0},
        {u"00", 0, 0, 0.0, 0},
        {u"", 0, 0, 0.0, 1},
        {u"false", 0, 0, 0.0, 1},
        {u"  -42", -42, -42, -42.0, 1},
        {u"+7", 7, 7, 7.0, 1},
        {u"99999999999", 2147483647, 99999999999LL, 99999999999.0, 1},
        {u"-99999999999999999999", INT32_MIN, INT64_MIN, -1e20, 1},
        {u"inf", 0, 0, 0.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.text));
        hValue v(c.text);
        // Each case is built from text, so every As call below converts from the string kind.
        EXPECT_EQ(v.kind, HVK_WSTRING);
        EXPECT_EQ(v.AsInt(), c.asInt);
        EXPECT_EQ(v.AsInt64(), c.asInt64);
        EXPECT_DOUBLE_EQ(v.AsDouble(), c.asDouble);
        EXPECT_EQ(v.AsBool(), c.asBool);
    }
}

// The string kind with no string object, or with one whose buffer is null, reads as zero and
// false, and AsString then gives null rather than making a string object.
TEST_F(ValuesTest, StringKindWithoutStringObjectOrBufferGivesZero) {
    hValue v;
    v.kind = HVK_WSTRING;
    EXPECT_EQ(v.AsInt(), 0);
    EXPECT_EQ(v.AsBool(), 0);
    EXPECT_EQ(v.AsString(), nullptr);
    LWideString empty;  // buffer null
    v.string = &empty;
    EXPECT_EQ(v.AsDouble(), 0.0);
    EXPECT_EQ(v.AsBool(), 0);
    // empty was declared after v and is destroyed before it, so v is detached from it first.
    v.string = nullptr;
}

// Unsigned kinds zero-extend and signed kinds sign-extend: the same raw 0xFFFF is 65535 as
// HVK_WCHAR but -1 as HVK_SHORT, and 0xFFFFFFFF is 4294967295 as HVK_UINT but -1 as HVK_INT.
TEST_F(ValuesTest, IntegerKindsExtendByTheirSignedness) {
    struct Case {
        int32_t kind;
        uint32_t raw;
        int64_t asInt64;
        double asDouble;
    };
    const Case cases[] = {
        {HVK_UINT, 0xFFFFFFFFu, 0xFFFFFFFFLL, 4294967295.0},
        {HVK_BYTE, 0xFFu, 255, 255.0},
        {HVK_WCHAR, 0xFFFFu, 65535, 65535.0},
        {HVK_SHORT, 0xFFFFu, -1, -1.0},
        {HVK_INT, 0xFFFFFFFFu, -1, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        hValue v;
        SetKind(v, c.kind, &c.raw, 4);
        EXPECT_EQ(v.AsInt64(), c.asInt64);
        EXPECT_DOUBLE_EQ(v.AsDouble(), c.asDouble);
        // AsByte and AsShort keep the low 8 and 16 bits of the widened value, so HVK_INT -1 gives
        // byte 255 and short -1.
        EXPECT_EQ(v.AsByte(), uint8_t(c.asInt64));
        EXPECT_EQ(v.AsShort(), int16_t(uint16_t(c.asInt64)));
    }
}

TEST_F(ValuesTest, NarrowConversionsKeepLowBitsAndBoolIsTheInt) {
    hValue v;
    // An int of 256 has zero low 8 bits, so AsByte gives 0, while AsBool returns the int itself,
    // 256, not 1.
    v = 256;
    EXPECT_EQ(v.AsByte(), 0);
    EXPECT_EQ(v.AsBool(), 256);
    v = 70000;
    EXPECT_EQ(v.AsShort(), int16_t(70000 & 0xFFFF));
    v.SetInt64(0x100000000LL);  // AsBool reads the low 32 bits
    EXPECT_EQ(v.AsBool(), 0);
    // AsInt also takes only the low 32 bits of 0x100000000, giving 0, while AsInt64 keeps all 64.
    EXPECT_EQ(v.AsInt(), 0);
    EXPECT_EQ(v.AsInt64(), 0x100000000LL);
}

TEST_F(ValuesTest, FloatingKindsTruncateTowardZero) {
    hValue v;
    v = 2.9;
    EXPECT_EQ(v.AsInt(), 2);
    v = -2.9;
    EXPECT_EQ(v.AsInt(), -2);
    EXPECT_EQ(v.AsBool(), 1);
    v = 0.0;
    EXPECT_EQ(v.AsBool(), 0);
    // A float assignment sets HVK_FLOAT; 1.25 is exact in both float and double, so widening it
    // loses nothing.
    v = 1.25f;
    EXPECT_EQ(v.kind, HVK_FLOAT);
    EXPECT_DOUBLE_EQ(v.AsDouble(), 1.25);
    v = 1e300;  // out of range: the x86 "integer indefinite", never UB
    EXPECT_EQ(v.AsInt(), INT32_MIN);
    EXPECT_EQ(v.AsInt64(), INT64_MIN);
    // A long double truncates toward zero like a double: 3.5 gives 3.
    v.SetLongDouble(3.5L);
    EXPECT_EQ(v.AsInt(), 3);
    EXPECT_DOUBLE_EQ(v.AsDouble(), 3.5);
}

TEST_F(ValuesTest, ObjectKindConvertsToPresence) {
    // The object kind converts by presence: null gives 0 and any non-null pointer gives 1 in
    // AsInt, AsDouble and AsBool; &v only serves as some non-null address.
    hValue v;
    v = static_cast<_hobject*>(nullptr);
    EXPECT_EQ(v.kind, HVK_OBJECT);
    EXPECT_EQ(v.AsInt(), 0);
    v = reinterpret_cast<_hobject*>(&v);
    EXPECT_EQ(v.AsInt(), 1);
    EXPECT_EQ(v.AsDouble(), 1.0);
    EXPECT_EQ(v.AsBool(), 1);
}

TEST_F(ValuesTest, UnlistedKindsReadThePayloadAsTheirOwnType) {
    // HVK_VOID and HVK_HANDLE are not converted: the payload is read as the type asked for, so a
    // stored double reads back as 6.5, and the int 0x01020304 gives byte 0x04 and is its own
    // AsBool.
    hValue v;
    const double d = 6.5;
    SetKind(v, HVK_VOID, &d, sizeof d);
    EXPECT_DOUBLE_EQ(v.AsDouble(), 6.5);
    EXPECT_FLOAT_EQ(v.AsFloat(), 6.5f);
    const int32_t i = 0x01020304;
    SetKind(v, HVK_HANDLE, &i, sizeof i);
    EXPECT_EQ(v.AsInt(), 0x01020304);
    EXPECT_EQ(v.AsByte(), 0x04);
    EXPECT_EQ(v.AsBool(), 0x01020304);
}

TEST_F(ValuesTest, AsStringFormsTextByKind) {
    struct Case {
        const char* what;
        void (*set)(hValue&);
        const char16_t* text;
    };
    // A short gives empty text, a wchar its code (65 for 'A'), doubles six decimals,
    // SetUInt(4294967295) prints as the signed -1, an int64 prints only its low 32 bits
    // (0x100000005 gives "5"), bytes render as a parenthesised comma list, and void and object
    // give "".
    const Case cases[] = {
        {"short", [](hValue& v) { v = short(7); }, u""},
        {"wchar", [](hValue& v) { v = char16_t(u'A'); }, u"65"},
        {"double", [](hValue& v) { v = 2.0; }, u"2.000000"},
        {"double 1.5", [](hValue& v) { v = 1.5; }, u"1.500000"},
        {"uint max", [](hValue& v) { v.SetUInt(4294967295u); }, u"-1"},
        {"int", [](hValue& v) { v = -12; }, u"-12"},
        {"int64 low bits", [](hValue& v) { v.SetInt64(0x100000005LL); }, u"5"},
        {"bytes", [](hValue& v) { const uint8_t b[] = {1, 2, 255}; v.SetBytes(b, 3); }, u"(1,2,255)"},
        {"void", [](hValue& v) { v.kind = HVK_VOID; }, u""},
        {"object", [](hValue& v) { v = reinterpret_cast<_hobject*>(&v); }, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hValue v;
        c.set(v);
        // The kind is saved before AsString so the check after it can show the call left it alone.
        int32_t kind = v.kind;
        EXPECT_EQ(Text(v.AsString()), c.text);
        EXPECT_EQ(v.kind, kind);  // the kind is left as it was
    }
}

TEST_F(ValuesTest, BytesKindBeyondTheRecordRendersWhatItHolds) {
    // HVK_BYTES plus 4096 names more bytes than v.data holds; the text shows only the 32 it has,
    // each set to 7 by the memset.
    hValue v;
    std::memset(v.data, 7, sizeof v.data);
    v.kind = HVK_BYTES + 4096;
    std::u16string expected = u"(";
    for (int i = 0; i < 32; ++i) expected += i ? u",7" : u"7";
    expected += u")";
    EXPECT_EQ(Text(v.AsString()), expected);
}

TEST_F(ValuesTest, AsStringOnNarrowTextConvertsOnce) {
    hValue v;
    v.SetAString("abc");
    // The first AsString converts the narrow text and switches the kind to HVK_WSTRING; the second
    // call returns the same string object without converting again.
    LWideString* s = v.AsString();
    EXPECT_EQ(v.kind, HVK_WSTRING);
    EXPECT_EQ(Text(s), u"abc");
    EXPECT_EQ(v.AsString(), s);
}

TEST_F(ValuesTest, Ascii2StringDecodesUtf8) {
    hValue v;
    // Ascii2String decodes the narrow text as UTF-8: the pairs C3 BC and C3 9F become U+00FC and
    // U+00DF.
    v.SetAString("gr\xC3\xBC\xC3\x9F");
    v.Ascii2String();
    EXPECT_EQ(v.kind, HVK_WSTRING);
    EXPECT_EQ(Text(+v.string), u"gr\u00FC\u00DF");
}

TEST_F(ValuesTest, AssignmentReleasesOrReusesTheStringObject) {
    HolmCounters c0, c1;
    hValue v(u"text");
    LWideString* s = v.string;
    v = u"other text";
    EXPECT_EQ(+v.string, s);  // text onto text reuses the string object
    HolmGetCounters(&c0);
    // Assigning a non-text value releases the string object, so the host's string count falls by
    // exactly one between the two snapshots.
    v = short(3);
    HolmGetCounters(&c1);
    EXPECT_EQ(+v.string, nullptr);
    EXPECT_EQ(c1.strings, c0.strings - 1);
    EXPECT_EQ(v.AsInt(), 3);
}

TEST_F(ValuesTest, ScalarAssignmentKeepsAStringAttachedByAsString) {
    hValue v;
    v = 5;
    // After v = 5, AsString attaches a string object holding "5" while the kind stays int.
    LWideString* s = v.AsString();
    ASSERT_NE(s, nullptr);
    v = 6.0;  // not a string kind: the string object stays attached
    EXPECT_EQ(+v.string, s);
    EXPECT_EQ(Text(v.AsString()), u"6.000000");
    EXPECT_EQ(+v.string, s);  // and is reused rather than leaked
}

TEST_F(ValuesTest, ListClearDeletesOnlyOwnedValues) {
    hAutoArg list;
    hValue a, b, c;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    list.Clear();  // owns 0: nothing deleted
    EXPECT_EQ(list.count, 0);
    // Clear only resets count; the slots keep their pointers, so items[0] still holds &a.
    EXPECT_EQ(list.items[0], &a);

    hAutoArg owned;
    owned.owns = 1;
    owned.Append(new hValue(u"one"));
    // A null entry in an owning list must be passed over by Clear without a fault.
    owned.Append(nullptr);
    owned.Append(new hValue(u"three"));
    owned.Clear();  // leak and double-free checks are in TearDown
    EXPECT_EQ(owned.count, 0);
}

TEST_F(ValuesTest, ListRefusesAThirtyThirdValue) {
    hAutoArg list;
    hValue v;
    for (int i = 0; i < kMaxArgs; ++i) ASSERT_TRUE(list.Append(&v));
    // The list holds kMaxArgs values; the next Append returns false and leaves count unchanged.
    EXPECT_FALSE(list.Append(&v));
    EXPECT_EQ(list.count, kMaxArgs);
    // With owns 0, Clear deletes nothing, so v, a local, is never freed through the list.
    list.Clear();
}

// ---------------------------------------------------------------------------
// LWideString

TEST_F(ValuesTest, ResetSizeGrowsByTheDocumentedRule) {
    LWideString s;
    // A grow gives n + 16 rounded down to a multiple of 8, which fits every case here: 1 gives 16,
    // 20 gives 32, 33 gives 48, 49 gives 64, and 8 in the next test gives 24.
    s.ResetSize(1);
    EXPECT_EQ(s.capacity, 16);
    ASSERT_NE(s.buffer, nullptr);
    s = u"keep";
    s.ResetSize(10);  // within capacity: text kept
    EXPECT_EQ(s.capacity, 16);
    EXPECT_EQ(Text(&s), u"keep");
    s.ResetSize(20);  // grows: text dropped
    EXPECT_EQ(s.capacity, 32);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.buffer[0], 0);
    // Requests at or below the current capacity, such as 7 and 40, leave it unchanged; capacity
    // never shrinks.
    for (auto [n, cap] : {std::pair{7, 32}, {33, 48}, {40, 48}, {49, 64}}) {
        s.ResetSize(n);
        EXPECT_EQ(s.capacity, cap) << n;
    }
    s.ResetSize(0);
    EXPECT_EQ(s.length, 0);
}

TEST_F(ValuesTest, ResetSizeAsksTheHostForCapacityPlusEight) {
    // The text block holds capacity + 8 characters: writing all of them is
    // inside the block (ASan checks the bound).
    LWideString s;
    // On a fresh string, 8 grows the capacity to 24, so the block holds 32 characters.
    s.ResetSize(8);
    EXPECT_EQ(s.capacity, 24);
    for (int i = 0; i < s.capacity + 8; ++i) s.buffer[i] = u'x';
    // Puts the terminator back so s holds empty text again.
    s.buffer[0] = 0;
}

TEST_F(ValuesTest, CopyTakesExactlyTheGivenCharacters) {
    LWideString s;
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    // Copy takes exactly four characters, keeping the embedded zero at index 1, and adds a
    // terminator after them at buffer[4].
    s.Copy(text, 4);
    EXPECT_EQ(s.length, 4);
    EXPECT_EQ(s.buffer[1], 0);
    EXPECT_EQ(s.buffer[4], 0);
    // A null source empties the string whatever count is given.
    s.Copy(nullptr, 3);
    EXPECT_EQ(s.length, 0);
    s = u"self";
    s = s;  // own text onto itself
    EXPECT_EQ(Text(&s), u"self");
    // A source inside the string's own buffer is read correctly: copying two characters from it
    // leaves "se".
    s.Copy(s.buffer, 2);
    EXPECT_EQ(Text(&s), u"se");
}

TEST_F(ValuesTest, NarrowAssignmentOfInvalidUtf8KeepsWhatConverts) {
    LWideString s;
    // The invalid byte 0xFF becomes one U+FFFD, and the characters around it are kept.
    s = "a\xFF" "b";
    EXPECT_EQ(Text(&s), u"a\uFFFDb");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length, 0);
}

TEST_F(ValuesTest, CompareHasTheReversedSign) {
    LWideString s;
    s = u"abc";
    // The sign is reversed from strcmp: "abc" against the greater "abd" gives 1, and against the
    // shorter "ab" gives -1.
    EXPECT_EQ(s.Compare(u"abd"), 1);
    EXPECT_EQ(s.Compare(u"ab"), -1);
    EXPECT_EQ(s.Compare(u"abc"), 0);
    EXPECT_EQ(s.Compare(u"abcd"), 1);
    EXPECT_EQ(s.Compare(static_cast<const wchar16*>(nullptr)), -1);
    EXPECT_TRUE(s == u"abc");
    EXPECT_EQ(s.Compare(u"\uFFFF"), 1);  // code units compare unsigned
    LWideString never;
    // A never-assigned string, with a null buffer, ranks below "" (so 1 under the reversed sign)
    // but equals a null argument.
    EXPECT_EQ(never.Compare(u""), 1);
    EXPECT_EQ(never.Compare(static_cast<const wchar16*>(nullptr)), 0);
    LWideString other;
    other = u"abc";
    EXPECT_EQ(s.Compare(other), 0);
    other = u"abx";
    EXPECT_EQ(s.Compare(other), 1);
    EXPECT_EQ(s.Compare(u"abX", 2), -1);  // reads character n of the argument
    s.Clear();
    EXPECT_EQ(s.length, 0);
}

}  // namespace

// The string-keyed entry points against the stand-in host and its test
// plug-in, without the .NET runtime: references handed out and given back
// (S_ReleaseObject), and argument texts the lexer refuses.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "holm/host/host_values.h"
#include "holm/host/wtext.h"
#include "holm/runtime.h"
#include "teasel/entry_points.h"
#include "../host_support.h"

#ifndef HOLM_TEST_PLUGIN
#error "the test plug-in must be named"
#endif

extern "C" int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* param);

namespace {

using namespace holm_test;

class HandOutsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setUp_.Run([] {
            holm::iface::SetInterfaceVM(HolmVM());
            char err[256] = "";
            ASSERT_EQ(HolmLoadPlugin(HOLM_TEST_PLUGIN, u"", err, sizeof err), 1) << err;
            // teasel on the host's records, as the .NET plug-in starts it (no
            // factory of its own here: nothing of .NET is reached).
            ASSERT_EQ(SetDefaultVM(HolmVM(), HolmEnv(), nullptr, u""), 1);
            // The class object, made once, before any count is taken.
            const std::u16string warm = S_DefaultNewObject(u"Counter", u"1");
            ASSERT_EQ(S_ReleaseObject(warm.c_str()), 1) << TakeError();
        });
    }
    void SetUp() override {
        ASSERT_TRUE(setUp_.Done());
        TakeError();
    }
    static inline SuiteSetUp setUp_;

    // A new counter's reference text (handed out).
    static std::u16string NewCounter(const char16_t* args) { return S_DefaultNewObject(u"Counter", args); }
    static int Get(const std::u16string& ref) { return std::stoi(U(S_GetField(ref.c_str(), u"value"))); }
};

TEST_F(HandOutsTest, TenThousandNewObjectsGivenBackLeaveTheHostAsItWas) {
    const HolmCounters before = Counts();
    for (int i = 0; i < 10000; ++i) {
        const std::u16string ref = NewCounter(u"5");
        ASSERT_EQ(ref.rfind(u"obj_", 0), 0u) << TakeError();
        ASSERT_EQ(S_ReleaseObject(ref.c_str()), 1) << U(ref.c_str());
    }
    const HolmCounters after = Counts();
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.strings, before.strings);
    EXPECT_EQ(after.refusedFrees, before.refusedFrees);
}

TEST_F(HandOutsTest, AGivenBackObjectEndsAndCannotBeGivenBackAgain) {
    const std::u16string ref = NewCounter(u"3");
    ASSERT_NE(TeaselObjectOf(ref.c_str()), nullptr);
    EXPECT_EQ(Get(ref), 3);
    EXPECT_EQ(S_ReleaseObject(ref.c_str()), 1);
    EXPECT_EQ(TeaselObjectOf(ref.c_str()), nullptr) << "nobody kept it: it ended";
    EXPECT_EQ(S_ReleaseObject(ref.c_str()), 0) << "released already";
    EXPECT_EQ(U(S_GetField(ref.c_str(), u"value")), "") << "the text names nothing now";
    EXPECT_EQ(TakeError(), "") << "giving back twice is quiet";
}

TEST_F(HandOutsTest, TextsThatNameNoHandOutDoNothing) {
    const std::u16string ref = NewCounter(u"1");
    _hobject* obj = TeaselObjectOf(ref.c_str());
    ASSERT_NE(obj, nullptr);
    const HolmCounters before = Counts();
    // no object, malformed, never handed out (the class object, a shared one)
    const char16_t* const texts[] = {u"obj_0", u"obj_999999999", u"", u"o", u"obj_", u"obj_-1", u"obj_abc",
                                     u"obj_18446744073709551615", u"obj_99999999999999999999999"};
    for (const char16_t* t : texts) {
        SCOPED_TRACE(U(t));
        EXPECT_EQ(S_ReleaseObject(t), 0);
    }
    _hobject* cls = HolmFindClass(u"Counter");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(S_ReleaseObject(TeaselReferenceText(cls).c_str()), 0) << "never handed out";
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(S_ReleaseObject(nullptr), 0);
    EXPECT_NE(TakeError().find("no text"), std::string::npos);
    EXPECT_EQ(S_ReleaseObject(std::u16string(128, u'7').c_str()), 0);
    EXPECT_NE(TakeError().find("longer than"), std::string::npos);
    const HolmCounters after = Counts();
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(TeaselObjectOf(ref.c_str()), obj) << "still there";
    // The first four characters are not compared: any four name the object.
    std::u16string other = u"xxxx" + ref.substr(4);
    EXPECT_EQ(S_ReleaseObject(other.c_str()), 1);
    EXPECT_EQ(TeaselObjectOf(ref.c_str()), nullptr);
}

TEST_F(HandOutsTest, AKeeperThatTookTheObjectUpKeepsIt) {
    // A script that derefs the text holds its own reference.
    const std::u16string ref = NewCounter(u"4");
    _hobject* obj = TeaselObjectOf(ref.c_str());
    ASSERT_NE(obj, nullptr);
    HostRef keeper = HostRef::Retain(obj);
    EXPECT_EQ(S_ReleaseObject(ref.c_str()), 1);
    EXPECT_EQ(TeaselObjectOf(ref.c_str()), obj) << "the keeper's reference holds it";
    EXPECT_EQ(Get(ref), 4);
    EXPECT_EQ(S_ReleaseObject(ref.c_str()), 0) << "no hand-out left";
    keeper.Reset();
    EXPECT_EQ(TeaselObjectOf(ref.c_str()), nullptr) << "the keeper let go: it ended";
    // A shared name is a keeper too.
    const std::u16string shared = NewCounter(u"6");
    _hobject* s = TeaselObjectOf(shared.c_str());
    hFactory* base = HolmBaseFactory();
    base->table->ShareObject(base, nullptr, s, u"hand-outs-shared");
    EXPECT_EQ(S_ReleaseObject(shared.c_str()), 1);
    EXPECT_EQ(U(S_GetSharedObject(u"hand-outs-shared")), U(shared.c_str()));
    EXPECT_EQ(S_ReleaseObject(shared.c_str()), 0) << "S_GetSharedObject hands nothing out";
    base->table->ShareObject(base, nullptr, nullptr, u"hand-outs-shared");
    EXPECT_EQ(TeaselObjectOf(shared.c_str()), nullptr);
}

TEST_F(HandOutsTest, EveryHandOutCountsAndTheLastLetsGo) {
    // A field the host stores keeps a pointer, not a reference: the object
    // read back twice is handed out twice.
    const std::u16string holder = NewCounter(u"0");
    const std::u16string ref = NewCounter(u"8");
    S_SetField(holder.c_str(), u"plain", ref.c_str());
    const std::u16string a = S_GetField(holder.c_str(), u"plain");
    const std::u16string b = S_GetField(holder.c_str(), u"plain");
    ASSERT_EQ(a, ref);
    ASSERT_EQ(b, ref);
    EXPECT_EQ(S_ReleaseObject(ref.c_str()), 1);
    EXPECT_EQ(S_ReleaseObject(a.c_str()), 1);
    EXPECT_NE(TeaselObjectOf(ref.c_str()), nullptr) << "one hand-out is still out";
    EXPECT_EQ(S_ReleaseObject(b.c_str()), 1);
    EXPECT_EQ(TeaselObjectOf(ref.c_str()), nullptr);
    EXPECT_EQ(S_ReleaseObject(b.c_str()), 0);
    S_SetField(holder.c_str(), u"plain", u"0");
    EXPECT_EQ(S_ReleaseObject(holder.c_str()), 1);
}

// Argument texts the lexer cannot read through: its console line is
// written as ever, and the call fails with the reason in the error slot.
TEST_F(HandOutsTest, BadArgumentTextsFailTheCallWithTheReason) {
    const std::u16string ref = NewCounter(u"10");
    struct Case {
        const char* what;
        const char16_t* text;
        const char* reason;
    } const cases[] = {
        {"a character that starts no value", u"5$", "U+0024 starts no value"},
        {"a carriage return", u"5,\r", "U+000D starts no value"},
        {"a literal without its closing quote", u"5,\"abc", "closing quote"},
        {"a character literal cut off", u"'", "closing quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        EXPECT_EQ(U(S_Invoke(u"obj_0", ref.c_str(), u"add", c.text)), "");
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("[C++ lex error #E10020002]"), std::string::npos) << console;
        const std::string err = TakeError();
        EXPECT_NE(err.find("S_Invoke: bad argument text"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(Get(ref), 10) << "the method did not run";
    }
    testing::internal::CaptureStdout();
    S_SetField(ref.c_str(), u"value", u"7 @");
    EXPECT_NE(TakeError().find("S_SetField: bad argument text"), std::string::npos);
    EXPECT_EQ(Get(ref), 10) << "nothing written";
    const HolmCounters before = Counts();
    EXPECT_EQ(U(S_DefaultNewObject(u"Counter", u"3\\")), "");
    EXPECT_NE(TakeError().find("S_DefaultNewObject: bad argument text"), std::string::npos);
    EXPECT_EQ(Counts().objects, before.objects) << "no object made";
    testing::internal::GetCapturedStdout();
    // Texts the lexer reads through are as before: a grammar failure is one
    // string argument, not an error.
    S_Invoke(u"obj_0", ref.c_str(), u"add", u"5");
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(Get(ref), 15);
    EXPECT_EQ(S_ReleaseObject(ref.c_str()), 1);
}

}  // namespace

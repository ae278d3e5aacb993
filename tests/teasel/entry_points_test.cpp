// The string-keyed entry points and delegated calls, with the .NET plug-in
// loaded: through the native exports and through Teasel.Script from C#.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host/wtext.h"
#include "holm/runtime.h"
#include "teasel/entry_points.h"
#include "../host_support.h"

namespace {

using namespace holm_test;

// Converts an object's reference text to UTF-8; a null object still gets a text, "obj_0", as the
// last check of the next test shows.
std::string Ref(_hobject* obj) { return holm::wtext::ToUtf8(TeaselReferenceText(obj)); }

// The plug-in and the .NET library are loaded once for the whole suite, through the "teasel"
// shared object's LoadDotNETLibrary, and every test then runs against that one loaded state.
class EntryPointsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setUp_.Run([] {
            holm::iface::SetInterfaceVM(HolmVM());
            char err[512] = "";
            // The plug-in must load before the library call below can reach the "teasel" shared
            // object; on failure the error text is printed with the assertion.
            ASSERT_EQ(HolmLoadPlugin(HOLM_SEDGE, u"", err, sizeof err), 1) << err;
            // Static, so the characters that `path` is built from stay valid after the lambda
            // returns.
            static std::u16string a = W(HOLM_TEASEL_LIB_A);
            hValue path(a.c_str()), ignored;
            Call(Env()->table->SharedObject(Env(), u"teasel"), u"LoadDotNETLibrary", {&path}, &ignored);
        });
    }
    void SetUp() override {
        // Each test first asserts that the suite set-up finished; the tests below need the plug-in
        // loaded.
        ASSERT_TRUE(setUp_.Done());
        // Clears any error left by an earlier test, so the TakeError checks in this test see only
        // its own errors.
        TakeError();
    }
    static inline SuiteSetUp setUp_;
};

// The first four characters are skipped whatever they are ("xxxx12" gives 12), then a signed
// number is read. A leading blank is passed over and reading stops at a non-digit ("obj_ 7x" gives
// 7). Too short, empty or digitless texts give 0.
TEST_F(EntryPointsTest, ReferenceTextsSkipFourCharactersThenReadANumber) {
    struct Case {
        const char16_t* text;
        int64_t id;
    } const cases[] = {
        {u"obj_12", 12}, {u"xxxx12", 12}, {u"obj_ 7x", 7}, {u"obj_-3", -3}, {u"obj_", 0},
        {u"ob", 0},      {u"", 0},        {u"obj_abc", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TeaselReferenceId(c.text), c.id) << U(c.text);
    EXPECT_EQ(TeaselReferenceId(nullptr), 0);
    EXPECT_EQ(Ref(nullptr), "obj_0");
}

TEST_F(EntryPointsTest, ObjectsByNameCallsAndFields) {
    // Shared names: none, then what ShareExists published.
    EXPECT_EQ(U(S_GetSharedObject(u"nobody-shared-this")), "obj_0");
    // A new object with the parsed arguments reaching its constructor.
    const std::string sb = U(S_DefaultNewObject(u"System.Text.StringBuilder", u"\"abc\""));
    // rfind with position 0 is a starts-with test: a hand-out's text begins with "obj_".
    ASSERT_EQ(sb.rfind("obj_", 0), 0u) << TakeError();
    const std::u16string sbRef = W(sb);
    EXPECT_EQ(U(S_GetField(sbRef.c_str(), u"Length")), "3");
    const std::string empty = U(S_DefaultNewObject(u"System.Collections.ArrayList", u""));
    ASSERT_EQ(empty.rfind("obj_", 0), 0u);
    // An unknown type gives an empty text and leaves an error, which the next line clears.
    EXPECT_EQ(U(S_DefaultNewObject(u"No.Such.Type", u"")), "");
    TakeError();
    // Calls: an int result gives no text, an object result its reference.
    const std::u16string list = W(empty);
    EXPECT_EQ(U(S_Invoke(u"obj_0", list.c_str(), u"Add", u"5")), "");
    EXPECT_EQ(U(S_GetField(list.c_str(), u"Count")), "1");
    const std::string clone = U(S_Invoke(u"obj_0", list.c_str(), u"Clone", u""));
    EXPECT_EQ(clone.rfind("obj_", 0), 0u);
    EXPECT_NE(clone, empty);
    // The id 999999 was never handed out, so the call finds no target and returns an empty text.
    EXPECT_EQ(U(S_Invoke(u"obj_0", u"obj_999999", u"Add", u"5")), "") << "an unknown target";
    // Fields: int, double, short, object.
    HostRef calls = New(u"Holm.Tests.Calls");
    ASSERT_NE(calls, nullptr) << TakeError();
    const std::u16string c = TeaselReferenceText(calls);
    S_SetField(c.c_str(), u"Number", u"5");
    EXPECT_EQ(U(S_GetField(c.c_str(), u"Number")), "5");
    // A double field comes back with six decimals: 1.5 reads as "1.500000".
    EXPECT_EQ(U(S_GetField(c.c_str(), u"Ratio")), "1.500000");
    // A short field gives no text, just as the int result of Add does.
    EXPECT_EQ(U(S_GetField(c.c_str(), u"Small")), "");
    S_SetField(c.c_str(), u"Thing", list.c_str());
    EXPECT_EQ(U(S_GetField(c.c_str(), u"Thing")).rfind("obj_", 0), 0u);
    S_SetField(c.c_str(), u"Number", u"");  // no value: nothing written
    EXPECT_EQ(U(S_GetField(c.c_str(), u"Number")), "5");
}

// Shared and class names are allowed 255 characters, method and field names 127. Each name is
// tried at exactly its limit, one past it, and at 5000, and only the two longer ones may report
// "longer than".
TEST_F(EntryPointsTest, TextsBeyondTheirLimitsAreRefused) {
    struct Case {
        const char* what;
        size_t limit;
        std::string (*call)(const std::u16string& text);
    } const cases[] = {
        {"shared name", 255, [](const std::u16string& t) { return U(S_GetSharedObject(t.c_str())); }},
        {"class name", 255, [](const std::u16string& t) { return U(S_DefaultNewObject(t.c_str(), u"")); }},
        {"method name", 127, [](const std::u16string& t) { return U(S_Invoke(u"obj_0", u"obj_1", t.c_str(), u"")); }},
        {"field name", 127, [](const std::u16string& t) { return U(S_GetField(u"obj_1", t.c_str())); }},
    };
    for (const Case& c : cases) {
        for (size_t n : {c.limit, c.limit + 1, size_t(5000)}) {
            SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(n));
            // The result is ignored; "obj_1" may name nothing, so other errors can occur, and only
            // the "longer than" wording is checked.
            c.call(std::u16string(n, u'n'));
            const std::string err = TakeError();
            if (n <= c.limit) EXPECT_EQ(err.find("longer than"), std::string::npos) << err;
            else EXPECT_NE(err.find("longer than"), std::string::npos) << err;
        }
    }
    // A 260-character library path is refused before anything is loaded.
    EXPECT_EQ(S_LoadBridge(HolmVM(), std::u16string(260, u'f').c_str(), u""), nullptr);
    EXPECT_NE(TakeError().find("longer than"), std::string::npos);
}

// The leak: every object made by name stayed for good.
TEST_F(EntryPointsTest, TenThousandNewObjectsGivenBackLeaveTheHostAsItWas) {
    struct Case {
        const char16_t* cls;
        const char16_t* args;
    } const cases[] = {{u"System.Text.StringBuilder", u"\"abc\""}, {u"System.Collections.ArrayList", u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(U(c.cls));
        // The first object of a class also makes its class object, which stays. Counting starts
        // after this warm-up so that the class object is not taken for a leak.
        const std::u16string warm = S_DefaultNewObject(c.cls, c.args);  // the class object, once
        ASSERT_EQ(S_ReleaseObject(warm.c_str()), 1) << TakeError();
        const HolmCounters before = Counts();
        // 5000 objects for each of the two classes gives the ten thousand of the test's name.
        for (int i = 0; i < 5000; ++i) {
            const std::u16string ref = S_DefaultNewObject(c.cls, c.args);
            ASSERT_EQ(ref.rfind(u"obj_", 0), 0u) << TakeError();
            ASSERT_EQ(S_ReleaseObject(ref.c_str()), 1);
            // Once released, the reference text no longer resolves to an object.
            ASSERT_EQ(TeaselObjectOf(ref.c_str()), nullptr);
        }
        const HolmCounters after = Counts();
        // Objects, blocks and strings must all be back to their counts from before the loop.
        EXPECT_EQ(after.objects, before.objects);
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.strings, before.strings);
    }
}

TEST_F(EntryPointsTest, TenThousandNewObjectsFromCSharpGivenBackLeaveTheHostAsItWas) {
    HostRef d = New(u"Holm.Tests.Delegates");
    ASSERT_NE(d, nullptr) << TakeError();
    hValue cls(u"System.Text.StringBuilder"), args(u"\"abc\""), one, r;
    one = 1;
    Call(d, u"MakeAndRelease", {&cls, &args, &one}, &r);  // the class object, once
    ASSERT_EQ(r.AsInt(), 1) << TakeError();
    const HolmCounters before = Counts();
    hValue count;
    count = 10000;
    // The result is the number of objects made and released; all 10000 must succeed.
    Call(d, u"MakeAndRelease", {&cls, &args, &count}, &r);
    EXPECT_EQ(r.AsInt(), 10000) << TakeError();
    const HolmCounters after = Counts();
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.strings, before.strings);
    // Texts that name no hand-out: false, quietly.
    for (const char16_t* t : {u"obj_0", u"obj_987654321", u"", u"12345", u"garbage"}) {
        hValue text(t), b;
        Call(d, u"Release", {&text}, &b);
        EXPECT_EQ(b.AsInt(), 0) << U(t);
    }
    // Releasing such texts returns false without setting an error.
    EXPECT_EQ(TakeError(), "");
}

// Object results of calls (Clone) and of field reads (Thing) become hand-outs too, and each must
// be released on its own.
TEST_F(EntryPointsTest, ObjectResultsOfCallsAndFieldsAreHandedOutToo) {
    const std::u16string list = S_DefaultNewObject(u"System.Collections.ArrayList", u"");
    S_Invoke(u"obj_0", list.c_str(), u"Add", u"5");
    const std::u16string clone = S_Invoke(u"obj_0", list.c_str(), u"Clone", u"");
    ASSERT_EQ(clone.rfind(u"obj_", 0), 0u) << TakeError();
    EXPECT_EQ(S_ReleaseObject(clone.c_str()), 1);
    EXPECT_EQ(TeaselObjectOf(clone.c_str()), nullptr);
    HostRef calls = New(u"Holm.Tests.Calls");
    ASSERT_NE(calls, nullptr) << TakeError();
    const std::u16string c = TeaselReferenceText(calls);
    S_SetField(c.c_str(), u"Thing", list.c_str());
    const std::u16string thing = S_GetField(c.c_str(), u"Thing");
    ASSERT_EQ(thing.rfind(u"obj_", 0), 0u);
    EXPECT_EQ(S_ReleaseObject(thing.c_str()), 1);
    EXPECT_EQ(S_ReleaseObject(c.c_str()), 0) << "a script's object, never handed out";
    // The Calls object is still alive after the refused release.
    EXPECT_TRUE(HolmIsObject(calls));
    EXPECT_EQ(U(S_GetField(list.c_str(), u"Count")), "1") << "the list itself is still there";
    EXPECT_EQ(S_ReleaseObject(list.c_str()), 1);
}

// A bad argument text that C# code passes: the lexer's console line, and the
// script's call of the C# method fails with the reason.
TEST_F(EntryPointsTest, ABadArgumentTextFromCSharpFailsTheScriptsCall) {
    HostRef d = New(u"Holm.Tests.Delegates");
    ASSERT_NE(d, nullptr) << TakeError();
    // The trailing `$` in the method's argument text is what the lexer rejects; the error names it
    // as U+0024.
    hValue cls(u"System.Text.StringBuilder"), args(u"\"ab\""), method(u"Append"), margs(u"\"cd\",$"), r;
    // Capturing starts before the call, since the lexer writes its line to stdout during it.
    testing::internal::CaptureStdout();
    hAutoArg list;
    for (hValue* v : {&cls, &args, &method, &margs}) list.Append(v);
    hFactory* f = d->factory;
    // The method is resolved and invoked directly so that HolmInvokeHeld's return code shows the
    // failure; 0 means the call failed.
    hMethod* record = f->table->ResolveMethod(f, d, u"UseScriptWorld", &list);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(HolmInvokeHeld(d, record, &list, &r), 0) << "the call reports a failure";
    list.Clear();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("[C++ lex error #E10020002]"), std::string::npos) << console;
    const std::string err = TakeError();
    EXPECT_NE(err.find("S_Invoke: bad argument text"), std::string::npos) << err;
    EXPECT_NE(err.find("U+0024"), std::string::npos) << err;
}

// Found by fuzz_entry_points_dotnet: an array made with a reference to an
// object of another bridge (arriving as null) for its length crashed the
// process in the runtime.
TEST_F(EntryPointsTest, AnArraysLengthsMustBeNumbers) {
    // An object of another bridge; its reference text reaches the .NET side as a function or
    // script object, not a number.
    HostRef plain = HostRef::Retain(HolmNewPlainObject());
    const std::u16string other = TeaselReferenceText(plain);
    EXPECT_EQ(U(S_DefaultNewObject(u"System.Text.StringBuilder[]", other.c_str())), "");
    EXPECT_NE(TakeError().find("no constructor of System.Text.StringBuilder[] takes (a function or script object)"),
              std::string::npos);
    // Every array length must be a number: a string among them is refused just as the object above
    // is.
    EXPECT_EQ(U(S_DefaultNewObject(u"System.Int32[,]", u"2,\"x\"")), "");
    EXPECT_NE(TakeError().find("no constructor of System.Int32[,] takes (an integer, a string)"), std::string::npos);
    // A single number 3 makes a StringBuilder array of length 3.
    const std::u16string array = S_DefaultNewObject(u"System.Text.StringBuilder[]", u"3");
    ASSERT_EQ(array.rfind(u"obj_", 0), 0u) << TakeError();
    EXPECT_EQ(U(S_GetField(array.c_str(), u"Length")), "3");
    EXPECT_EQ(S_ReleaseObject(array.c_str()), 1);
}

using DelegateFnT = wchar16*(STDCALL*)(wchar16*, wchar16*, wchar16*, int32_t, CMObject*, wchar16*);

TEST_F(EntryPointsTest, DelegatedMethodsGetTheArgumentsAsText) {
    void* teasel = dlopen(HOLM_TEASEL, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(teasel, nullptr);
    // fpDelegate is a variable holding a function pointer, hence the dereference when it is called
    // below.
    auto* recorded = static_cast<DelegateFnT*>(dlsym(teasel, "fpDelegate"));
    ASSERT_NE(recorded, nullptr);
    ASSERT_NE(*recorded, nullptr) << "sedge records its function";
    HostRef provider = New(u"Holm.Tests.Delegates");
    ASSERT_NE(provider, nullptr) << TakeError();
    HostRef target = New(u"System.Collections.ArrayList");
    const std::u16string t = TeaselReferenceText(target);
    // Installed from C# through Teasel.Script.
    hValue tv(t.c_str()), name(u"fromDotNet"), r;
    // C# code installs a method named fromDotNet on the list, which forwards script calls to the
    // .NET side.
    Call(provider, u"Install", {&tv, &name}, &r);
    ASSERT_EQ(TakeError(), "");
    struct Case {
        const char* what;
        std::vector<int> kinds;  // 1 int (5, then 1, 2), 2 text "a b", 3 double 2.5, 4 an object
        const char* text;
    } const cases[] = {
        {"int, text, double", {1, 2, 3}, "5,\"a b\",2.500000"},
        {"an object adds nothing", {1, 4, 1}, "5,5"},
        {"an object last keeps the comma", {1, 4}, "5,"},
        {"no arguments", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<hValue> values(c.kinds.size());
        std::vector<hValue*> args;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            if (c.kinds[i] == 1) values[i] = 5;
            if (c.kinds[i] == 2) values[i] = u"a b";
            if (c.kinds[i] == 3) values[i] = 2.5;
            if (c.kinds[i] == 4) values[i] = target;
            args.push_back(&values[i]);
        }
        hValue result;
        // The arguments reach .NET as one text: 5, "a b" and 2.5 give `5,"a b",2.500000`. An
        // object contributes no text, so int, object, int gives "5,5" and int, object gives "5,".
        Call(target, u"fromDotNet", args, &result);
        ASSERT_EQ(TakeError(), "");
        EXPECT_EQ(Text(result), std::string("received ") + c.text) << "the .NET method's result comes back";
    }
    // The recorded function itself: id 0, an unknown id, a name too long.
    std::u16string zero = u"obj_0", unknown = u"obj_987654", ok = t, m = u"m", longName(32, u'n'), desc = u"",
                   recv = u"Receive";
    // The recorded function answers the text "FALSE" for id 0, for an id never handed out, and for
    // a 32-character method name.
    EXPECT_EQ(U((*recorded)(zero.data(), m.data(), desc.data(), 0, nullptr, recv.data())), "FALSE");
    EXPECT_EQ(U((*recorded)(unknown.data(), m.data(), desc.data(), 0, nullptr, recv.data())), "FALSE");
    EXPECT_EQ(U((*recorded)(ok.data(), longName.data(), desc.data(), 0, nullptr, recv.data())), "FALSE");
    TakeError();
    // S_DelegatedStdcall's own limits.
    S_DelegatedStdcall(std::u16string(64, u'o').c_str(), u"m", u"", 0, nullptr, u"Receive");
    EXPECT_NE(TakeError().find("longer than"), std::string::npos);
}

TEST_F(EntryPointsTest, CSharpCodeReachesTheScriptWorld) {
    HostRef d = New(u"Holm.Tests.Delegates");
    ASSERT_NE(d, nullptr) << TakeError();
    hValue cls(u"System.Text.StringBuilder"), args(u"\"ab\""), method(u"Append"), margs(u"\"cd\""), r;
    // The result text starts with the StringBuilder's reference, cut at '|' below; "ab" with "cd"
    // appended gives Length 4.
    Call(d, u"UseScriptWorld", {&cls, &args, &method, &margs}, &r);
    const std::string got = Text(r);
    ASSERT_EQ(got.rfind("obj_", 0), 0u) << got << TakeError();
    const std::u16string sb = W(got.substr(0, got.find('|')));
    EXPECT_EQ(U(S_GetField(sb.c_str(), u"Length")), "4");
    // Sharing from C#: the same reference from both sides.
    hValue name(u"shared-delegates"), shared;
    // An object shared from C# under a name gives the same reference text when looked up by that
    // name from the native side.
    Call(d, u"Share", {&name}, &shared);
    EXPECT_EQ(Text(shared).rfind("obj_", 0), 0u);
    EXPECT_EQ(U(S_GetSharedObject(u"shared-delegates")), Text(shared));
}

}  // namespace

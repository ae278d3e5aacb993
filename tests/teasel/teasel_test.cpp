// libteasel.so against the real Mono runtime: handle wrappers, type
// look-up with registered libraries, creation, release and member reports.
// (Windows Forms cases need an X display: FormTest, label gui.)
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <mono/metadata/mono-gc.h>

#include "holm/runtime.h"
#include "holm/host/wtext.h"
#include "teasel/teasel.h"
#include "../host_support.h"

#ifndef HOLM_TEASEL_LIB_A
#error "the test libraries must be named"
#endif

namespace {

using namespace holm_test;

std::string U8(const LWideString& s) {
    return s.buffer ? holm::wtext::ToUtf8(std::u16string(s.buffer, size_t(s.length))) : "";
}

void FullCollection() {
    mono_gc_collect(mono_gc_max_generation());
}

// Member reports, as a receiver keeps them.
struct Report {
    int members = -1, properties = -1;
    struct Member {
        int kind;  // 0 constructor, 1 method or event, 2 property
        std::string name, params, text;
    };
    std::vector<Member> calls;
    std::vector<void*> infos;
    ~Report() {
        for (void* p : infos) delete static_cast<CMObject*>(p);
    }
    static void STDCALL Members(void* c, int32_t n) { static_cast<Report*>(c)->members = n; }
    static void STDCALL Properties(void* c, int32_t n) { static_cast<Report*>(c)->properties = n; }
    static void Keep(void* c, int kind, void* info, wchar16* name, wchar16* params, wchar16* text) {
        auto* r = static_cast<Report*>(c);
        r->infos.push_back(info);
        r->calls.push_back({kind, holm::wtext::ToUtf8(name), params ? holm::wtext::ToUtf8(params) : "",
                            holm::wtext::ToUtf8(text)});
    }
    static void STDCALL Ctor(void* c, CMObject* i, wchar16* n, wchar16* p, wchar16* t) { Keep(c, 0, i, n, p, t); }
    static void STDCALL Method(void* c, CMObject* i, wchar16* n, wchar16* p, wchar16* t) { Keep(c, 1, i, n, p, t); }
    static void STDCALL Property(void* c, CMPropertyInfo* i, wchar16* n, wchar16* t) {
        Keep(c, 2, reinterpret_cast<CMObject*>(i), n, nullptr, t);
    }
    bool Has(int kind, const std::string& name, const std::string& params, const std::string& text) const {
        for (const auto& m : calls)
            if (m.kind == kind && m.name == name && m.params == params && m.text == text) return true;
        return false;
    }
};

void Describe(CMType& peer, Report* r) {
    peer._RecvObjectFieldCount(r, Report::Members, Report::Properties);
    peer._RecvObjectFields(r, Report::Ctor, Report::Method, Report::Property);
}

class TeaselTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setUp_.Run([] {
            holm::iface::SetInterfaceVM(HolmVM());
            ASSERT_EQ(SetDefaultVM(HolmVM(), HolmEnv(), HolmBaseFactory(), u"param"), 1);
            // Every case (each runs in a process of its own under ctest)
            // finds the test classes.
            static std::u16string a = W(HOLM_TEASEL_LIB_A);
            CMType::SetDotNETLibraryFileName(a.data());
        });
    }
    void SetUp() override {
        ASSERT_TRUE(setUp_.Done());
        TakeError();
    }
    static inline SuiteSetUp setUp_;
};

TEST_F(TeaselTest, WrappersCopyAssignAndDestroyTheirOwnHandles) {
    CMObject empty;
    EXPECT_EQ(empty.IsNull(), 1);
    EXPECT_NE(empty.handle, 0) << "a null target still owns a handle";
    CMType list;
    ASSERT_TRUE(list._Create(u"System.Collections.ArrayList")) << TakeError();
    CMObject* original = new CMObject(list.instance->ThisObject());
    {
        // A copy is a second handle: destroying the first keeps the object.
        CMObject copy(*original);
        EXPECT_NE(copy.handle, original->handle);
        EXPECT_EQ(copy == *original, 1);
        EXPECT_EQ(copy != *original, 0);
        delete original;
        list._Release();  // the peer's own handles let go too
        FullCollection();
        EXPECT_EQ(copy.IsNull(), 0);
        EXPECT_EQ(U8(copy.TypeName()), "ArrayList");
        // Assignment retargets without making or freeing a handle.
        CMObject other;
        const int32_t before = other.handle;
        other = copy;
        EXPECT_EQ(other.handle, before);
        EXPECT_EQ(other == copy, 1);
        other = other;  // self-assignment keeps everything
        EXPECT_EQ(other.IsNull(), 0);
        // != is the negation of == in both cases.
        EXPECT_EQ(empty == copy, 0);
        EXPECT_EQ(empty != copy, 1);
    }
    // Null targets: equal to each other, texts empty.
    CMObject none1, none2;
    EXPECT_EQ(none1 == none2, 1);
    EXPECT_EQ(U8(none1.ToString()), "");
    EXPECT_EQ(U8(none1.TypeName()), "");
    // A destroyed wrapper's field is 0; destruction orders do not matter.
    auto* a = new CMObject();
    alignas(CMObject) unsigned char storage[sizeof(CMObject)];
    auto* b = new (storage) CMObject(*a);
    delete a;
    EXPECT_EQ(b->IsNull(), 1);
    b->~CMObject();
    int32_t after = -1;
    std::memcpy(&after, storage, sizeof after);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(TakeError(), "");
}

TEST_F(TeaselTest, PrefixRowsResolveInTheirAssemblies) {
    struct Case {
        const char* name;
        bool found;
    } const cases[] = {
        // The representative type of every row, in the table's order: each
        // resolves in its row's assembly, but row 12's, which Mono lacks.
        {"System.Windows.Forms.Form", true},
        {"System.Xml.XmlReader", true},
        {"System.Web.Services.Configuration.XmlFormatExtensionAttribute", true},
        {"System.Web.Services.Description.Binding", true},
        {"System.Web.Services.Discovery.ContractReference", true},
        {"System.Web.Services.Protocols.HttpGetClientProtocol", true},
        {"System.Web.Services.WebService", true},
        {"System.Web.SessionState.HttpSessionState", true},
        {"System.Web.UI.HtmlControls.HtmlAnchor", true},
        {"System.Web.UI.Design.CalendarDataBindingHandler", true},
        {"System.Web.UI.AttributeCollection", true},
        {"System.Web.Mobile.MobileFormsAuthentication", false},
        {"System.ServiceProcess.ServiceBase", true},
        {"System.Security.AllowPartiallyTrustedCallersAttribute", true},
        {"System.Runtime.CompilerServices.AccessedThroughPropertyAttribute", true},
        {"System.Runtime.InteropServices.AutomationProxyAttribute", true},
        {"System.Runtime.Remoting.ActivatedClientTypeEntry", true},
        {"System.Messaging.MessageQueue", true},
        {"System.Management.CompletedEventArgs", true},
        {"System.EnterpriseServices.Activity", true},
        {"System.Drawing.Design.BitmapEditor", true},
        {"System.Drawing.Bitmap", true},
        {"System.DirectoryServices.DirectoryEntry", true},
        {"System.Data.Common.DataAdapter", true},
        {"System.Data.Odbc.OdbcCommand", true},
        {"System.Data.OleDb.OleDbCommand", true},
        {"System.Data.OracleClient.OracleDataAdapter", true},
        {"System.Data.SqlClient.SqlClientPermission", true},
        {"System.Data.SqlTypes.SqlBinary", true},
        {"System.Data.Constraint", true},
        {"System.Diagnostics.EventLog", true},
        {"System.Configuration.Install.AssemblyInstaller", true},
        {"System.Configuration.AppSettingsReader", true},
        {"System.String", true},
        // Rows decide where a name is looked for.
        {"System.Web.UI.Design.ControlDesigner", true},     // row 10 (System.Design), before row 11 (System.Web)
        {"System.Web.Mobile.Anything", false},              // row 12: nothing on Mono
        {"System.Collections.ArrayList", true},  // row 34: mscorlib
        {"System.Timers.Timer", true},           // row 34, in System.dll: the framework's assemblies are searched
        {"System.Linq.Enumerable", true},        // row 34, in System.Core.dll
        {"System.Xml.NoSuchType", false},
        {"Microsoft.Win32.Registry", true},      // no row: Type.GetType
        {"No.Such.Type", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string name = W(c.name);
        EXPECT_EQ(CMType::TestTypeHandle(nullptr, name.c_str()), c.found) << TakeError();
        gcroot found = CMType::InteralTestTypeHandle(nullptr, name.c_str());
        EXPECT_NE(found.handle, 0);
    }
    // A handle instead of a name: its target is the answer, the name unused.
    CMType type;
    ASSERT_TRUE(type._Create(u"System.Collections.ArrayList"));
    EXPECT_TRUE(CMType::TestTypeHandle(&type, u"ignored"));
    type._Release();  // the type handle's target is null now
    EXPECT_FALSE(CMType::TestTypeHandle(&type, u"System.String"));
}

TEST_F(TeaselTest, RegisteredLibrariesInOrderWithFailuresReported) {
    // Order of registration decides; a file that is no assembly is reported
    // and passed over; the 21st path grows the table and keeps the others.
    const std::string notAssembly = ::testing::TempDir() + "teasel_not_an_assembly_" + std::to_string(getpid()) + ".dll";
    std::ofstream(notAssembly) << "not an assembly";
    std::u16string bad = W(notAssembly), a = W(HOLM_TEASEL_LIB_A), b = W(HOLM_TEASEL_LIB_B);
    CMType::SetDotNETLibraryFileName(bad.data());
    CMType::SetDotNETLibraryFileName(a.data());
    for (int i = 0; i < 20; ++i) {
        std::u16string filler = W("/nonexistent/filler" + std::to_string(i) + ".dll");
        CMType::SetDotNETLibraryFileName(filler.data());
    }
    CMType::SetDotNETLibraryFileName(b.data());
    CMType same;
    ASSERT_TRUE(same._Create(u"Holm.Tests.Same")) << TakeError();
    EXPECT_EQ(U8(same.instance->ToString()), "from A");
    TakeError();
    CMType onlyB;
    ASSERT_TRUE(onlyB._Create(u"Holm.Tests.OnlyInB")) << "found after 22 registered paths";
    EXPECT_EQ(U8(onlyB.instance->ToString()), "only B");
    // The file that is no assembly was reported, not thrown.
    CMType none;
    EXPECT_FALSE(none._Create(u"Holm.Tests.Nothing"));
    const std::string why = TakeError();  // Mono says "Invalid Image"
    EXPECT_TRUE(why.find("BadImageFormatException") != std::string::npos || why.find("Invalid Image") != std::string::npos)
        << why;
    // Paths at, one past and far past the buffer: cut, never overrun.
    for (size_t length : {299u, 300u, 5000u}) {
        std::u16string path = u"/" + std::u16string(length - 1, u'p');
        CMType::SetDotNETLibraryFileName(path.data());
    }
    CMType::SetDotNETLibraryFileName(nullptr);
    EXPECT_NE(TakeError().find("no file"), std::string::npos);
    EXPECT_TRUE(CMType::TestTypeHandle(nullptr, u"Holm.Tests.Same"));
    same._Release();
    onlyB._Release();
}

TEST_F(TeaselTest, CreationFailuresAreReportedNotThrown) {
    struct Case {
        const char16_t* name;
        bool made;
        const char* error;  // in the host's error slot ("" for none)
    } const cases[] = {
        {u"System.Collections.ArrayList", true, ""},
        {u"System.Text.StringBuilder", true, ""},
        {u"System.IO.FileInfo", false, "MissingMethodException"},  // no parameterless constructor
        {u"System.Uri", false, "MissingMethodException"},          // found in System.dll; no parameterless constructor
        {u"System.IO.Stream", false, "MissingMethodException"},    // abstract
        {u"Holm.Tests.Shape", false, "MissingMethodException"},
        {u"Holm.Tests.Throws", false, "InvalidOperationException: refused on purpose"},
        {u"Holm.Tests.NoDefault", false, "MissingMethodException"},
        {u"No.Such.Type", false, nullptr},  // (a registered library that fails may say so)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.name));
        CMType peer;
        EXPECT_EQ(peer._Create(c.name), c.made);
        const std::string err = TakeError();
        if (c.error && *c.error) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        } else if (c.error) {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(peer.instance != nullptr, c.made);
        peer._Release();
        peer._Release();  // twice: harmless
        CMObject* const instance = peer.instance;  // (a packed field: read by value)
        EXPECT_EQ(instance, nullptr);
    }
    // Windows Forms without an X display: refused at once, with the reason
    // (the real failure would be for good in this process).
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    CMType form;
    EXPECT_FALSE(form._Create(u"System.Windows.Forms.Form"));
    EXPECT_NE(TakeError().find("needs an X display"), std::string::npos);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    // The bridge goes on.
    CMType after;
    EXPECT_TRUE(after._Create(u"System.Collections.ArrayList"));
    after._Release();
}

TEST_F(TeaselTest, MemberReportsAsReflectionGivesThem) {
    CMType list;
    ASSERT_TRUE(list._Create(u"System.Collections.ArrayList"));
    Report r;
    Describe(list, &r);
    int members = 0, properties = 0;
    for (const auto& m : r.calls) (m.kind == 2 ? properties : members)++;
    EXPECT_GE(r.members, members);
    EXPECT_GE(r.properties, properties);
    EXPECT_GT(members, 20);
    EXPECT_TRUE(r.Has(1, "Add", "System.Object value", "Int32 Add(System.Object)"));
    EXPECT_TRUE(r.Has(0, "", "Int32 capacity", "Void .ctor(Int32)"));
    EXPECT_TRUE(r.Has(1, "ToString", "", "System.String ToString()"));
    EXPECT_TRUE(r.Has(2, "Count", "", "Int32"));
    list._Release();

    CMType sample;
    ASSERT_TRUE(sample._Create(u"Holm.Tests.Sample")) << TakeError();
    Report s;
    Describe(sample, &s);
    EXPECT_TRUE(s.Has(1, "Add", "Int32 a,Int32 b", "Int32 Add(Int32, Int32)"));
    EXPECT_TRUE(s.Has(1, "Add", "System.String a,System.String b", "System.String Add(System.String, System.String)"));
    EXPECT_TRUE(s.Has(1, "get_Text", "", "System.String get_Text()"));
    EXPECT_TRUE(s.Has(1, "add_Changed", "System.EventHandler value", "Void add_Changed(System.EventHandler)"));
    EXPECT_TRUE(s.Has(1, "Changed", "System.EventHandler Changed", "System.EventHandler Changed"));  // the event
    EXPECT_TRUE(s.Has(2, "Flag", "", "Boolean"));
    EXPECT_TRUE(s.Has(0, "", "Int32 start", "Void .ctor(Int32)"));
    // Reflection's order: constructors, methods, events, properties.
    ASSERT_FALSE(s.calls.empty());
    EXPECT_EQ(s.calls.front().kind, 0);
    EXPECT_EQ(s.calls.back().kind, 2);
    sample._Release();

    // Texts longer than the 300-unit buffers are cut at 299 characters.
    CMType longNames;
    ASSERT_TRUE(longNames._Create(u"Holm.Tests.LongNames"));
    Report l;
    Describe(longNames, &l);
    bool sawLong = false;
    for (const auto& m : l.calls)
        if (m.name.rfind("AVeryLong", 0) == 0) {
            sawLong = true;
            EXPECT_EQ(m.name.size(), 299u);
            EXPECT_EQ(m.params.size(), 299u);
            EXPECT_EQ(m.text.size(), 299u);
        }
    EXPECT_TRUE(sawLong);
    // A peer without an instance reports nothing.
    Report nothing;
    Describe(longNames, &nothing);  // still has its instance
    longNames._Release();
    Report afterRelease;
    Describe(longNames, &afterRelease);
    EXPECT_EQ(afterRelease.members, -1);
    EXPECT_TRUE(afterRelease.calls.empty());
}

TEST_F(TeaselTest, WrapDotNETObjectDescribesAnExistingObject) {
    CMType list;
    ASSERT_TRUE(list._Create(u"System.Collections.ArrayList"));
    CMType* wrapped = CMType::WrapDotNETObject(gcroot(list.instance->ThisObject()));
    ASSERT_NE(wrapped, nullptr);
    CMObject* const instance = wrapped->instance;  // (a packed field: read by value)
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(*wrapped->instance == *list.instance, 1);
    EXPECT_TRUE(CMType::TestTypeHandle(wrapped, nullptr));
    wrapped->_Release();
    delete wrapped;
    list._Release();
}

// Threads Mono has not seen are attached on their first call; several at
// once make and describe objects, with collections running meanwhile.
TEST_F(TeaselTest, CallsFromNewThreadsAttachThem) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CMType peer;
                if (!peer._Create(u"System.Text.StringBuilder")) ++wrong;
                Report r;
                if (i % 50 == 0) {
                    Describe(peer, &r);
                    if (r.calls.empty()) ++wrong;
                }
                peer._Release();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << TakeError();
}

// Every entry point of the class interface is in the dynamic symbol table
// under its Itanium name (stdcall has no decoration on Linux).
TEST_F(TeaselTest, TheClassInterfaceIsExported) {
    const std::string out = ::testing::TempDir() + "teasel_symbols_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(std::system(("nm -D --defined-only -C '" HOLM_TEASEL "' > '" + out + "'").c_str()), 0);
    std::ifstream in(out);
    std::set<std::string> symbols;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ', line.find(' ') + 1);
        if (space == std::string::npos) continue;
        // On i386 the callback types are stdcall, which the demangler shows
        // as "( stdcall*)" or "( stdcall)": compared without it.
        std::string name = line.substr(space + 1);
        for (const std::string from : {"( stdcall*)", "( stdcall)"})
            for (size_t at; (at = name.find(from)) != std::string::npos;) name.replace(at, from.size(), "(*)");
        symbols.insert(name);
    }
    std::vector<std::string> expected = {"SetDefaultVM"};
    const char* wrappers[] = {"CMObject", "CMException", "CMArgumentException", "CMConstructorInfo",
                              "CMMethodInfo", "CMEventInfo", "CMPropertyInfo", "CMType"};
    for (std::string w : wrappers) {
        for (std::string m : {w + "::" + w + "()", w + "::" + w + "(_MonoObject*)", w + "::" + w + "(" + w + " const&)",
                              w + "::~" + w + "()", w + "::operator=(" + w + " const&)",
                              w + "::ThisObject() const", w + "::operator->() const"})
            expected.push_back(m);
        if (w != "CMObject") expected.push_back(w + "::operator=(_MonoObject*)");
    }
    for (std::string m : {"CMObject::operator==(CMObject const&) const", "CMObject::operator!=(CMObject const&) const",
                          "CMObject::ToString() const", "CMObject::TypeName() const", "CMObject::IsNull() const",
                          "CMException::HelpLink() const", "CMException::Message() const", "CMException::Source() const",
                          "CMArgumentException::Message() const", "CMArgumentException::ParamName() const",
                          "CMType::InteralTestTypeHandle(void*, char16_t const*)",
                          "CMType::TestTypeHandle(void*, char16_t const*)", "CMType::SetDotNETLibraryFileName(char16_t*)",
                          "CMType::_ReleaseAll()", "CMType::WrapDotNETObject(gcroot)", "CMType::_Create(_MonoObject*)",
                          "CMType::_Create(char16_t const*)", "CMType::_Release()",
                          "CMType::_RecvObjectFieldCount(void*, void (*)(void*, int), void (*)(void*, int))",
                          "CMType::_RecvObjectFields(void*, void (*)(void*, CMObject*, char16_t*, char16_t*, char16_t*), "
                          "void (*)(void*, CMObject*, char16_t*, char16_t*, char16_t*), "
                          "void (*)(void*, CMPropertyInfo*, char16_t*, char16_t*))",
                          "CMType::SetDelegateFuncPointer(char16_t* (*)(char16_t*, char16_t*, char16_t*, int, CMObject*, char16_t*))",
                          "CMType::_Invoke(CMObject*, hAutoArg*, hValue*)",
                          "CMType::_InvokeDelegate(CMObject*, char16_t*, char16_t*, char16_t*, hValue*)",
                          "CMType::_GetField(CMPropertyInfo*, hValue*)", "CMType::_SetField(CMPropertyInfo*, hValue*)",
                          "CWrapInit::CWrapInit()", "CWrapInit::~CWrapInit()", "CWrapInit::operator=(CWrapInit const&)",
                          "gcroot::gcroot(_MonoObject*)", "gcroot::gcroot(gcroot const&)",
                          "gcroot::operator=(gcroot const&)", "gcroot::~gcroot()"})
        expected.push_back(m);
    for (const std::string& e : expected) EXPECT_TRUE(symbols.count(e)) << "not exported: " << e;
}

}  // namespace

namespace {

// Windows Forms needs an X display (run under xvfb-run: label gui).
class FormTest : public TeaselTest {};

TEST_F(FormTest, AFormIsMadeDescribedAndNamed) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "an X display is required";
    CMType form;
    ASSERT_TRUE(form._Create(u"System.Windows.Forms.Form")) << TakeError();
    EXPECT_EQ(U8(form.instance->TypeName()), "Form");
    Report r;
    Describe(form, &r);
    EXPECT_TRUE(r.Has(1, "set_Text", "System.String value", "Void set_Text(System.String)"));
    EXPECT_TRUE(r.Has(1, "Click", "System.EventHandler Click", "System.EventHandler Click"));
    EXPECT_TRUE(r.Has(2, "Text", "", "String"));
    EXPECT_GE(r.members + r.properties, int(r.calls.size()));
    form._Release();
}

// The records are what the interface says: one handle each, packed.
static_assert(sizeof(CMObject) == 4 && sizeof(gcroot) == 4 && sizeof(CMMethodInfo) == 4);
static_assert(sizeof(CMType) == 4 + sizeof(void*) && offsetof(CMType, instance) == 4);
static_assert(std::is_standard_layout_v<CMType> && !std::is_polymorphic_v<CMType>);

}  // namespace

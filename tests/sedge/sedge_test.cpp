// The .NET plug-in through the stand-in host: its entry, the root class
// "teasel" and LoadDotNETLibrary, class objects and their tables,
// constructors, overloads, wrapped values and events.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host/wtext.h"
#include "holm/runtime.h"
#include "sedge/sedge.h"
#include "../host_support.h"

namespace {

using namespace holm_test;

// Records with a null name are skipped, and a null method table counts as 0.
int CountNamed(_hobject* obj, const char16_t* name) {
    int n = 0;
    for (int i = 0; obj->methods && i < obj->methods->count; ++i)
        if (obj->methods->at(i)->name && holm::wtext::Equal(obj->methods->at(i)->name, name)) ++n;
    return n;
}

// The field is read through the object's own factory table, and whatever FetchField leaves in v is
// returned as text.
std::string FieldText(_hobject* obj, const char16_t* name) {
    hValue v;
    hFactory* f = obj->factory;
    f->table->FetchField(f, obj, nullptr, name, &v);
    return Text(v);
}

using EntryFn = int32_t(STDCALL*)(hVM*, hEnv*, hFactory*, const wchar16*);

class SedgeTest : public ::testing::Test {
protected:
    // Loading runs once for the whole suite. Each test's SetUp then asserts setUp_.Done() and
    // clears any error left in the host.
    static void SetUpTestSuite() { setUp_.Run(LoadThePlugin); }
    void SetUp() override {
        ASSERT_TRUE(setUp_.Done());
        TakeError();
    }

    static void LoadThePlugin() {
        // The interface VM is set before either plug-in loads. The sedge plug-in loads before the
        // test plug-in, and library A is registered through the root's LoadDotNETLibrary.
        holm::iface::SetInterfaceVM(HolmVM());
        char err[512] = "";
        ASSERT_EQ(HolmLoadPlugin(HOLM_SEDGE, u"", err, sizeof err), 1) << err;
        ASSERT_EQ(HolmLoadPlugin(HOLM_TEST_PLUGIN, u"", err, sizeof err), 1) << err;
        root_ = Env()->table->SharedObject(Env(), u"teasel");
        ASSERT_NE(root_, nullptr);
        static std::u16string a = W(HOLM_TEASEL_LIB_A);
        hValue path(a.c_str());
        hValue ignored;
        Call(root_, u"LoadDotNETLibrary", {&path}, &ignored);
        // Registering library A must leave no error behind.
        ASSERT_EQ(TakeError(), "");
    }
    static inline SuiteSetUp setUp_;
    static _hobject* root_;
};
_hobject* SedgeTest::root_ = nullptr;

TEST_F(SedgeTest, TheEntryMakesOneFactoryAndSharesTheRootEachTime) {
    // RTLD_NOLOAD returns the handle of the plug-in the suite already loaded without loading it
    // again. The dlclose at the end drops only this extra reference.
    void* lib = dlopen(HOLM_SEDGE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto entry = reinterpret_cast<EntryFn>(dlsym(lib, "SetDefaultVM"));
    _hobject* first = Env()->table->SharedObject(Env(), u"teasel");
    hFactory* factory = first->factory;
    // Calling the entry again, with a null factory, must still return 1 and keep the same factory
    // and root.
    ASSERT_EQ(entry(HolmVM(), HolmEnv(), nullptr, u"again"), 1);
    _hobject* second = Env()->table->SharedObject(Env(), u"teasel");
    ASSERT_NE(second, nullptr);
    hFactory* const secondFactory = second->factory;  // (packed fields: read by value)
    EXPECT_EQ(secondFactory, factory) << "one factory over two calls";
    EXPECT_EQ(std::u16string(factory->name), u"teasel");
    // The root is an object of the root class: its five methods, no field.
    auto* const methods = second->methods;
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(methods->count, 5);
    EXPECT_EQ(second->fields->count, 0);
    const int32_t size = second->size;
    // The root's record is exactly the size of a bare _hobject.
    EXPECT_EQ(size, int32_t(sizeof(_hobject)));
    const char16_t* names[] = {u"_Create", u"_Release", u"_Constructor", u"_Destructor", u"LoadDotNETLibrary"};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(holm::wtext::Equal(second->methods->at(i)->name, names[i])) << i;
    // "teasel" asked as a class is the root class, not a .NET type.
    _hobject* rootClass = HolmFindClass(u"teasel");
    ASSERT_NE(rootClass, nullptr);
    EXPECT_EQ(CountNamed(rootClass, u"LoadDotNETLibrary"), 1);
    // root_ is replaced with the root shared after the second entry call, so later tests call
    // LoadDotNETLibrary on that object.
    root_ = second;
    dlclose(lib);
}

TEST_F(SedgeTest, ClassObjectsAreMadeOnceWithTablesFromTheType) {
    _hobject* a = HolmFindClass(u"System.Collections.ArrayList");
    ASSERT_NE(a, nullptr) << TakeError();
    // Class objects are cached: a second lookup returns the same pointer.
    EXPECT_EQ(HolmFindClass(u"System.Collections.ArrayList"), a);
    EXPECT_EQ(a->size, int32_t(sizeof(_hobject)));
    // Records 0 to 3, then one per constructor, method overload and event.
    const char16_t* fixed[] = {u"_Create", u"_Release", u"DotNETGetFieldMethod", u"DotNETSetFieldMethod"};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(holm::wtext::Equal(a->methods->at(i)->name, fixed[i])) << i;
    // ArrayList gives three _Constructor records and at least three BinarySearch records, one per
    // overload.
    EXPECT_EQ(CountNamed(a, u"_Constructor"), 3);
    EXPECT_EQ(CountNamed(a, u"Add"), 1);
    EXPECT_GE(CountNamed(a, u"BinarySearch"), 3) << "a record per overload";
    // _DotNETClassName holds the full type name.
    EXPECT_EQ(FieldText(a, u"_DotNETClassName"), "System.Collections.ArrayList");
    // An unknown type yields null and leaves an error, which TakeError clears.
    EXPECT_EQ(HolmFindClass(u"No.Such.Type"), nullptr);
    TakeError();
}

// Objects made and ended give the host back everything but the tables
// their types' pools keep for the next objects, also when a script calls
// _Create again on a live object, and a second round takes the pooled
// tables instead of making more.
TEST_F(SedgeTest, EndedObjectsLeaveOnlyTheirPoolsTables) {
    // Each round makes 12 StringBuilders and calls _Create again on every live object, then
    // ToString. It returns false if any New failed, and its HostRefs release every object when the
    // lambda returns.
    auto round = [] {
        std::vector<HostRef> made;
        for (int i = 0; i < 12; ++i) made.push_back(New(u"System.Text.StringBuilder"));
        hValue r;
        for (HostRef& o : made) {
            if (!o) return false;
            Call(o, u"_Create", {}, &r);
            Call(o, u"ToString", {}, &r);
        }
        TakeError();
        return true;
    };
    // The first round creates the type's template and pool, so the counters are taken only after
    // it.
    ASSERT_TRUE(round()) << TakeError();  // the type's template and pool
    HolmCounters before{}, after{};
    HolmGetCounters(&before);
    // The pool must be non-empty after the first round.
    const int32_t pooled = SedgePooledBlocks();
    EXPECT_GT(pooled, 0);
    ASSERT_TRUE(round());
    HolmGetCounters(&after);
    // The second round must leave the pool size and every host counter (objects, blocks, strings,
    // refused frees) exactly as before.
    EXPECT_EQ(SedgePooledBlocks(), pooled);
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.strings, before.strings);
    EXPECT_EQ(after.refusedFrees, before.refusedFrees);
}

TEST_F(SedgeTest, ObjectsAreCalledAndTheirPropertiesReadAndWritten) {
    HostRef list = New(u"System.Collections.ArrayList");
    ASSERT_NE(list, nullptr) << TakeError();
    hValue five, x(u"x"), r;
    five = 5;
    Call(list, u"Add", {&five}, &r);
    Call(list, u"Add", {&x}, &r);
    hValue count;
    hFactory* f = list->factory;
    // Count is a property, read through FetchField as an int: two Adds give 2.
    f->table->FetchField(f, list, nullptr, u"Count", &count);
    EXPECT_EQ(count.kind, HVK_INT);
    EXPECT_EQ(count.AsInt(), 2);
    hValue one, item;
    one = 1;
    // get_Item(1) returns the second element, "x".
    Call(list, u"get_Item", {&one}, &item);
    EXPECT_EQ(Text(item), "x");
    // A property written through the field record.
    HostRef sb = New(u"System.Text.StringBuilder");
    hValue cap;
    cap = 300;
    // Capacity is written through WriteField and then read back through FetchField.
    f->table->WriteField(f, sb, nullptr, u"Capacity", &cap);
    hValue back;
    f->table->FetchField(f, sb, nullptr, u"Capacity", &back);
    EXPECT_EQ(back.AsInt(), 300) << TakeError();
}

TEST_F(SedgeTest, ConstructorsRunOnceWithTheArgumentsTheyFit) {
    struct Case {
        std::vector<int> kinds;  // 0 none, 1 int 7, 2 text "s", 3 double 2.5
        const char* how;
    } const cases[] = {
        {{}, "none"}, {{1}, "int 7"}, {{2}, "string s"}, {{1, 2}, "int string 7 s"}, {{3}, "double 2.5"},
    };
    // Holm.Tests.Counted records in How which constructor ran, and its static MadeSoFar counts
    // constructions.
    _hobject* cls = HolmFindClass(u"Holm.Tests.Counted");
    ASSERT_NE(cls, nullptr) << TakeError();
    hValue made;
    Call(cls, u"MadeSoFar", {}, &made);
    int before = made.AsInt();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // values is sized up front and never grows, so the pointers kept in args stay valid.
        std::vector<hValue> values(c.kinds.size());
        std::vector<hValue*> args;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            // For example, kinds {1, 2} pass int 7 and text "s", and the expected How is "int
            // string 7 s".
            if (c.kinds[i] == 1) values[i] = 7;
            if (c.kinds[i] == 2) values[i] = u"s";
            if (c.kinds[i] == 3) values[i] = 2.5;
            args.push_back(&values[i]);
        }
        HostRef obj = New(u"Holm.Tests.Counted", args);
        ASSERT_NE(obj, nullptr) << TakeError();
        EXPECT_EQ(FieldText(obj, u"How"), c.how) << "the constructor the arguments fit ran (a public field, read as a property)";
        hValue how;
        hFactory* f = obj->factory;
        Call(obj, u"ToString", {}, &how);
        Call(cls, u"MadeSoFar", {}, &made);
        // Each New must raise MadeSoFar by exactly one.
        EXPECT_EQ(made.AsInt(), before + 1) << "one construction per object";
        before = made.AsInt();
        (void)f;
    }
    // Types without a parameterless constructor are made with arguments;
    // too many arguments find no constructor.
    hValue uri(u"http://example.com/a?b=1");
    // The Uri's Host is read as a property: "example.com".
    HostRef u = New(u"System.Uri", {&uri});
    ASSERT_NE(u, nullptr) << TakeError();
    hValue host;
    u->factory->table->FetchField(u->factory, u, nullptr, u"Host", &host);
    EXPECT_EQ(Text(host), "example.com");
    hValue a1, a2, a3;
    a1 = 1;
    a2 = 2;
    a3 = 3;
    // Three arguments fit no Counted constructor, so New returns null and the error names the
    // count.
    EXPECT_EQ(New(u"Holm.Tests.Counted", {&a1, &a2, &a3}), nullptr);
    EXPECT_NE(TakeError().find("takes 3 arguments"), std::string::npos);
    // A class without any public constructor still has its class object,
    // whose static members serve.
    _hobject* tools = HolmFindClass(u"Holm.Tests.Tools");
    ASSERT_NE(tools, nullptr) << TakeError();
    hValue twenty, r;
    twenty = 20;
    // A static call on Tools' class object works: 20 gives 40.
    Call(tools, u"Twice", {&twenty}, &r);
    EXPECT_EQ(r.AsInt(), 40) << TakeError();
}

TEST_F(SedgeTest, OverloadsAreChosenByTheArgumentKinds) {
    HostRef c = New(u"Holm.Tests.Counted");
    ASSERT_NE(c, nullptr) << TakeError();
    struct Case {
        const char* what;
        void (*make)(hValue*, hValue*);
        int argc;
        const char* picked;
    } const cases[] = {
        {"int", [](hValue* a, hValue*) { *a = 5; }, 1, "int"},
        {"text", [](hValue* a, hValue*) { *a = u"x"; }, 1, "string"},
        {"narrow text", [](hValue* a, hValue*) { a->SetAString("x"); }, 1, "string"},
        {"double", [](hValue* a, hValue*) { *a = 2.5; }, 1, "double"},
        {"boolean", [](hValue* a, hValue*) { a->SetUInt(1); }, 1, "bool"},
        {"two ints", [](hValue* a, hValue* b) { *a = 1; *b = 2; }, 2, "long long"},
        {"two texts", [](hValue* a, hValue* b) { *a = u"a"; *b = u"b"; }, 2, "object object"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        hValue a, b, r;
        k.make(&a, &b);
        std::vector<hValue*> args{&a};
        if (k.argc == 2) args.push_back(&b);
        Call(c, u"Pick", args, &r);
        EXPECT_EQ(Text(r), k.picked) << TakeError();
    }
}

TEST_F(SedgeTest, WrappedValuesAreFlaggedAndReadAsPlainValues) {
    HostRef c = New(u"Holm.Tests.Counted");
    ASSERT_NE(c, nullptr) << TakeError();
    // An object result is a wrapped object: flag 8, no class name.
    hValue self;
    // Self returns the object, wrapped: it carries kObjectWrapped and an empty _DotNETClassName.
    // SedgeSameObject and SedgeOwns both report 1 for it.
    Call(c, u"Self", {}, &self);
    ASSERT_EQ(self.kind, HVK_OBJECT);
    _hobject* const wrapped = self.object;  // (packed fields: read by value)
    ASSERT_NE(wrapped, nullptr) << TakeError();
    EXPECT_TRUE(wrapped->flags & kObjectWrapped);
    EXPECT_EQ(FieldText(self.object, u"_DotNETClassName"), "");
    EXPECT_EQ(SedgeSameObject(self.object, c), 1);
    EXPECT_EQ(SedgeOwns(self.object), 1);
    // A Boolean and an Int64 come back wrapped; the front end reads them.
    hValue yes, flag;
    // The Boolean result comes back wrapped. SedgeValueOf reads it as HVK_UINT 1 and returns 2.
    yes.SetUInt(0);
    Call(c, u"Flag", {&yes}, &flag);
    ASSERT_EQ(flag.kind, HVK_OBJECT);
    hValue plain;
    EXPECT_EQ(SedgeValueOf(flag.object, &plain), 2);
    EXPECT_EQ(plain.kind, HVK_UINT);
    EXPECT_EQ(plain.AsInt(), 1);
    hValue big, wide;
    // Wide's Int64 result comes back wrapped. SedgeValueOf reads -10000000000 from it and returns
    // 1.
    big.SetInt64(-5000000000);
    Call(c, u"Wide", {&big}, &wide);
    ASSERT_EQ(wide.kind, HVK_OBJECT) << TakeError();
    EXPECT_EQ(SedgeValueOf(wide.object, &plain), 1);
    EXPECT_EQ(plain.AsInt64(), -10000000000);
    EXPECT_EQ(SedgeValueOf(self.object, &plain), 0) << "an object is no plain value";
    // Held and let go: the records, unreferenced so far, end.
    for (_hobject* o : {self.object, flag.object, wide.object}) HostRef::Retain(o);
}

// g_changed counts OnChanged calls. ScriptPick counts its own calls and sets the result to
// "script".
int g_changed = 0;
void STDCALL OnChanged(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) { ++g_changed; }
int g_scriptCalls = 0;
void STDCALL ScriptPick(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue* r) {
    ++g_scriptCalls;
    *r = u"script";
}

TEST_F(SedgeTest, AMethodAttachedUnderAnEventsNameBindsIt) {
    HostRef c = New(u"Holm.Tests.Counted");
    ASSERT_NE(c, nullptr) << TakeError();
    hFactory* f = c->factory;
    hMethod record{};
    // Registering OnChanged under the event name "Changed" binds the event, so each Raise calls it
    // once: two raises give 2.
    f->table->RegisterMethod(f, c, c, &record, 2, reinterpret_cast<void*>(OnChanged), u"Changed", u"", HVK_VOID, 0);
    hValue r;
    g_changed = 0;
    Call(c, u"Raise", {}, &r);
    Call(c, u"Raise", {}, &r);
    EXPECT_EQ(g_changed, 2) << TakeError();
    // Under a method's name: a script method, nothing bound, the .NET
    // method's record untouched.
    hMethod pick{};
    // Registering under a method's name adds a script method, and calling Pick runs that one.
    f->table->RegisterMethod(f, c, c, &pick, 2, reinterpret_cast<void*>(ScriptPick), u"Pick", u"", HVK_VOID, 0);
    g_scriptCalls = 0;
    hValue out;
    Call(c, u"Pick", {}, &out);
    EXPECT_EQ(Text(out), "script");
    EXPECT_EQ(g_scriptCalls, 1);
    hValue five;
    five = 5;
    // Resolving Pick with the argument 5 picks the .NET int overload, so HolmInvokeHeld returns
    // "int". The .NET record is still there beside the script method.
    hMethod* native = f->table->ResolveMethod(f, c, u"Pick", nullptr);
    ASSERT_NE(native, nullptr);
    hAutoArg args;
    args.Append(&five);
    hValue direct;
    ASSERT_EQ(HolmInvokeHeld(c, f->table->ResolveMethod(f, c, u"Pick", &args), &args, &direct), 1) << TakeError();
    EXPECT_EQ(Text(direct), "int");
    // The argument list is emptied before it goes out of scope.
    args.Clear();
}

// An event bound to a method of another plug-in's object: the handler names
// the method on that object, and the host may resolve the name through the
// factory the bridge gave it (the strict host does), so the bridge's
// resolver hands records that are no .NET objects to the host's own.
TEST_F(SedgeTest, AnEventReachesAMethodOfAnotherPluginsObject) {
    HostRef c = New(u"Holm.Tests.Counted");
    HostRef counter = New(u"Counter");
    ASSERT_NE(c, nullptr) << TakeError();
    ASSERT_NE(counter, nullptr) << TakeError();
    hFactory* f = c->factory;
    // Resolving "get" on the other plug-in's object through the bridge's factory must return that
    // object's own record.
    hMethod* own = f->table->ResolveMethod(f, counter, u"get", nullptr);
    EXPECT_EQ(own ? U(own->name) : "", "get") << "the other object's method is not found through the .NET factory";
    hMethod record{};
    // With counter as the handler object, each Raise reaches the counter, so two raises make it 2.
    f->table->RegisterMethod(f, c, counter, &record, 2, reinterpret_cast<void*>(OnChanged), u"Changed", u"", HVK_VOID,
                             0);
    hValue r;
    Call(c, u"Raise", {}, &r);
    Call(c, u"Raise", {}, &r);
    hValue count;
    Call(counter, u"get", {}, &count);
    EXPECT_EQ(count.AsInt(), 2) << TakeError();
    // Registering again with null code unbinds the event, and the third raise leaves the count at
    // 2.
    f->table->RegisterMethod(f, c, counter, &record, 2, nullptr, u"Changed", u"", HVK_VOID, 0);  // unbound
    Call(c, u"Raise", {}, &r);
    Call(counter, u"get", {}, &count);
    EXPECT_EQ(count.AsInt(), 2);
}

TEST_F(SedgeTest, LoadDotNETLibraryRegistersOnlyWhatItFinds) {
    const std::string dir = ::testing::TempDir() + "sedge_" + std::to_string(getpid());
    // The temp directory gets library B copied as "5" and as "B.dll", plus a junk.dll holding
    // text. Changing into it makes bare names resolve there.
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && cp '" HOLM_TEASEL_LIB_B "' '" + dir + "/5' && cp '" HOLM_TEASEL_LIB_B
                      "' '" + dir + "/B.dll' && echo junk > '" + dir + "/junk.dll'").c_str()),
              0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    struct Case {
        const char* what;
        void (*make)(hValue*);
        const char* error;  // "" for none
    } const cases[] = {
        {"a number names the file", [](hValue* v) { *v = 5; }, ""},
        {"a bare name", [](hValue* v) { *v = u"B.dll"; }, ""},
        {"a file that is no assembly", [](hValue* v) { *v = u"junk.dll"; }, ""},
        {"a missing file", [](hValue* v) { *v = u"missing.dll"; }, "no file missing.dll"},
        {"no name", [](hValue*) {}, "no file named"},
        {"a path of 300 characters", [](hValue* v) { *v = (u"/" + std::u16string(299, u'p')).c_str(); }, "no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hValue v, r;
        c.make(&v);
        std::vector<hValue*> args;
        // A zero kind means the case set no value, so the call gets no arguments.
        if (v.kind) args.push_back(&v);
        Call(root_, u"LoadDotNETLibrary", args, &r);
        const std::string err = TakeError();
        if (*c.error) EXPECT_NE(err.find(c.error), std::string::npos) << err;
        else EXPECT_EQ(err, "");
        // LoadDotNETLibrary never writes a result, whether it succeeds or fails.
        EXPECT_EQ(r.kind, 0) << "the result is not touched";
    }
    // A full path of 300 characters or more is refused, not cut.
    std::string deep = dir;
    while (deep.size() < 300) deep += "/dddddddddddddddddddddddddddddd";
    ASSERT_EQ(system(("mkdir -p '" + deep + "' && cp '" HOLM_TEASEL_LIB_B "' '" + deep + "/L.dll'").c_str()), 0);
    hValue longPath((W(deep) + u"/L.dll").c_str()), r;
    Call(root_, u"LoadDotNETLibrary", {&longPath}, &r);
    EXPECT_NE(TakeError().find("longer than"), std::string::npos);
    ASSERT_EQ(chdir(cwd), 0);
    // What was registered is searched: a class only B has.
    EXPECT_NE(HolmFindClass(u"Holm.Tests.OnlyInB"), nullptr) << TakeError();
}

}  // namespace

// The stand-in host's services, driven directly and through a test plug-in
// loaded by file name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/runtime.h"
#include "holm/host/wtext.h"
#include "../host_support.h"

#ifndef HOLM_TEST_PLUGIN
#error "HOLM_TEST_PLUGIN must name the test plug-in's file"
#endif

namespace {

using namespace holm_test;

hVM* vm() { return HolmVM(); }
hEnv* env() { return HolmEnv(); }

class RuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUp_.Run(LoadThePlugin); }
    void SetUp() override {
        ASSERT_TRUE(setUp_.Done());
        TakeError();
    }

    static void LoadThePlugin() {
        holm::iface::SetInterfaceVM(HolmVM());
        char err[256] = "";
        ASSERT_EQ(HolmLoadPlugin(HOLM_TEST_PLUGIN, u"", err, sizeof err), 1) << err;
        void* h = dlopen(HOLM_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        releases_ = reinterpret_cast<int (*)()>(dlsym(h, "TestPluginReleases"));
        factory_ = reinterpret_cast<hFactory* (*)()>(dlsym(h, "TestPluginFactory"))();
        // Make the class object now, so that counts taken in tests see it already.
        ASSERT_NE(HostRef::Retain(env()->table->CreateObject(env(), nullptr, u"Counter", nullptr)), nullptr);
    }

    // A new counter, held; null with the reason in the error slot. (Cases
    // that watch the reference count itself take the reference over with
    // Release and give it back by hand.)
    HostRef NewCounter(int start) {
        hAutoArg args;
        hValue v;
        v = start;
        args.Append(&v);
        return HostRef::Retain(env()->table->CreateObject(env(), nullptr, u"Counter", &args));
    }
    int Call(_hobject* obj, const char16_t* name, int arg) {
        hAutoArg args;
        hValue v, result;
        v = arg;
        args.Append(&v);
        env()->table->Invoke(env(), nullptr, obj, nullptr, nullptr, 0, name, &args, &result);
        return result.kind == HVK_INT ? result.AsInt() : -999;
    }

    static inline SuiteSetUp setUp_;
    static inline int (*releases_)() = nullptr;
    static inline hFactory* factory_ = nullptr;
};

TEST_F(RuntimeTest, RecordsAreWiredAsPluginsExpect) {
    EXPECT_EQ(+vm()->env, env());
    ASSERT_NE(+env()->base, nullptr);
    hFactory* base = env()->base->baseFactory;
    ASSERT_EQ(base, HolmBaseFactory());
    EXPECT_EQ(+base->env, env());
    EXPECT_NE(base->table->RegisterMethod, nullptr);
    EXPECT_EQ(+factory_->env, env());
    EXPECT_EQ(std::u16string(factory_->name), u"testplug");
}

TEST_F(RuntimeTest, PluginLoadFailuresAreReported) {
    char err[256] = "";
    EXPECT_EQ(HolmLoadPlugin("/nonexistent/libnothing.so", nullptr, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("libnothing.so"), std::string::npos);
    EXPECT_EQ(HolmLoadPlugin("libm.so.6", nullptr, err, sizeof err), -1);  // no SetDefaultVM
    EXPECT_NE(std::string(err).find("SetDefaultVM"), std::string::npos);
    EXPECT_EQ(HolmLoadPlugin(HOLM_TEST_PLUGIN, u"fail", err, sizeof err), 0);
    // Loading again after a refusal works: SetDefaultVM is called each time.
    EXPECT_EQ(HolmLoadPlugin(HOLM_TEST_PLUGIN, u"", err, sizeof err), 1);
}

TEST_F(RuntimeTest, AllocOwnedBlocksEndWithTheirOwner) {
    HolmCounters c0, c1, c2;
    HolmGetCounters(&c0);
    _hobject* obj = vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), 248);
    ASSERT_NE(obj, nullptr);
    // Zero-filled, with the factory that made it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(obj);
    for (size_t i = 0; i < offsetof(_hobject, factory); ++i) ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(+obj->factory, HolmBaseFactory());
    HolmRetain(obj);
    void* a = vm()->table->Alloc(vm(), obj, 64);
    void* b = vm()->table->Alloc(vm(), obj, 1000);
    LWideString* s = vm()->table->CreateString(vm(), obj);
    ASSERT_TRUE(a && b && s);
    vm()->table->AllocText(vm(), s, 40);
    std::memset(a, 1, 64);
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.blocks, c0.blocks + 4);  // two blocks, the string's first buffer and its text
    EXPECT_EQ(c1.strings, c0.strings + 1);
    HolmRelease(obj);
    HolmGetCounters(&c2);
    EXPECT_EQ(c2.blocks, c0.blocks);
    EXPECT_EQ(c2.strings, c0.strings);
    EXPECT_EQ(c2.objects, c0.objects);
}

// Blocks an object owns can be freed one by one in any order; the rest
// still go with the object.
TEST_F(RuntimeTest, OwnedBlocksFreedInAnyOrder) {
    HolmCounters c0, c1, c2;
    HolmGetCounters(&c0);
    _hobject* obj = vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), 248);
    ASSERT_NE(obj, nullptr);
    HolmRetain(obj);
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) blocks.push_back(vm()->table->Alloc(vm(), obj, 8 + i));
    std::mt19937 rng(3);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (int i = 0; i < 150; ++i) vm()->table->Free(vm(), obj, blocks[i]);
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.blocks, c0.blocks + 50);
    EXPECT_EQ(c1.refusedFrees, c0.refusedFrees);
    for (int i = 150; i < 175; ++i) vm()->table->Free(vm(), obj, blocks[i]);  // still the host's
    HolmRelease(obj);
    HolmGetCounters(&c2);
    EXPECT_EQ(c2.blocks, c0.blocks);
    EXPECT_EQ(c2.refusedFrees, c0.refusedFrees);
}

TEST_F(RuntimeTest, DoubleAndForeignFreesAreRefused) {
    HolmCounters c0, c1;
    HolmGetCounters(&c0);
    void* a = vm()->table->Alloc(vm(), nullptr, 16);
    vm()->table->Free(vm(), nullptr, a);
    vm()->table->Free(vm(), nullptr, a);  // twice
    int local = 0;
    vm()->table->Free(vm(), nullptr, &local);  // never the host's
    vm()->table->Free(vm(), nullptr, nullptr);  // nothing to do, not refused
    LWideString* s = vm()->table->CreateString(vm(), nullptr);
    vm()->table->FreeString(vm(), nullptr, s);
    vm()->table->FreeString(vm(), nullptr, s);
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.refusedFrees, c0.refusedFrees + 3);
    EXPECT_EQ(c1.blocks, c0.blocks);
    // Alloc for an owner that is no object of the host is refused.
    EXPECT_EQ(vm()->table->Alloc(vm(), reinterpret_cast<_hobject*>(&local), 8), nullptr);
}

TEST_F(RuntimeTest, IdsAreStableNeverReusedAndGoStale) {
    _hobject* a = vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), 248);
    HolmRetain(a);
    uint64_t id = env()->table->ObjectId(env(), a);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(env()->table->ObjectId(env(), a), id);
    EXPECT_EQ(env()->table->ObjectById(env(), id), a);
    HolmRelease(a);
    EXPECT_EQ(env()->table->ObjectById(env(), id), nullptr);
    EXPECT_EQ(env()->table->ObjectId(env(), a), 0u);  // a released object has no identity
    _hobject* b = vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), 248);
    EXPECT_GT(env()->table->ObjectId(env(), b), id);
    EXPECT_EQ(env()->table->ObjectId(env(), nullptr), 0u);
    EXPECT_EQ(env()->table->ObjectById(env(), 0), nullptr);
    vm()->table->ReleaseObject(vm(), nullptr, b);
    EXPECT_FALSE(HolmIsObject(b));
}

TEST_F(RuntimeTest, RetainByIdHoldsALiveObjectInOneStep) {
    _hobject* c = env()->table->CreateObject(env(), nullptr, u"Counter", nullptr);  // unreferenced
    ASSERT_NE(c, nullptr);
    const uint64_t id = env()->table->ObjectId(env(), c);
    EXPECT_EQ(HolmRetainById(id), c);
    EXPECT_EQ(HolmRetainById(id), c);
    HolmRelease(c);
    EXPECT_TRUE(HolmIsObject(c)) << "one reference left";
    const int released = releases_();
    HolmRelease(c);
    EXPECT_EQ(releases_(), released + 1) << "the last reference ran _Release";
    EXPECT_EQ(HolmRetainById(id), nullptr) << "ended";
    EXPECT_EQ(HolmRetainById(0), nullptr);
    EXPECT_EQ(HolmRetainById(~uint64_t(0)), nullptr);
}

TEST_F(RuntimeTest, CreateObjectRunsCreateThenConstructor) {
    int before = releases_();
    HostRef c = NewCounter(5);
    ASSERT_NE(c, nullptr) << TakeError();
    EXPECT_EQ(Call(c, u"get", 0), 5);
    EXPECT_EQ(Call(c, u"add", 3), 8);
    EXPECT_EQ(std::u16string(HolmClassName(c)), u"Counter");
    // Each instance is a fresh record with its own state.
    HostRef d = NewCounter(1);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(c.get(), d.get());
    EXPECT_EQ(Call(d, u"get", 0), 1);
    EXPECT_EQ(Call(c, u"get", 0), 8);
    // The class object is registered once and found again.
    _hobject* cls = factory_->table->LookupClass(factory_, u"Counter");
    ASSERT_NE(cls, nullptr);
    EXPECT_NE(cls, c.get());
    c.Reset();
    d.Reset();
    EXPECT_EQ(releases_(), before + 2);  // the last release ran _Release
}

TEST_F(RuntimeTest, FailedConstructionReleasesTheRecord) {
    HolmCounters c0, c1;
    HolmGetCounters(&c0);
    int before = releases_();
    EXPECT_EQ(NewCounter(-1), nullptr);  // the constructor refuses
    EXPECT_NE(TakeError().find("Counter"), std::string::npos);
    EXPECT_EQ(releases_(), before + 1);
    EXPECT_EQ(env()->table->CreateObject(env(), nullptr, u"Broken", nullptr), nullptr);
    EXPECT_EQ(env()->table->CreateObject(env(), nullptr, u"NoSuchClass", nullptr), nullptr);
    EXPECT_NE(TakeError().find("NoSuchClass"), std::string::npos);
    EXPECT_EQ(env()->table->CreateObject(env(), nullptr, nullptr, nullptr), nullptr);
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.objects, c0.objects);
    EXPECT_EQ(c1.blocks, c0.blocks);
}

TEST_F(RuntimeTest, InvokeRefusesUnknownMethodsAndDeadTargets) {
    _hobject* c = NewCounter(0).Release();
    ASSERT_NE(c, nullptr);
    hValue result;
    result = 77;
    env()->table->Invoke(env(), nullptr, c, nullptr, nullptr, 0, u"nothing", nullptr, &result);
    EXPECT_EQ(result.AsInt(), 77);  // untouched
    EXPECT_NE(TakeError().find("nothing"), std::string::npos);
    env()->table->Invoke(env(), nullptr, c, nullptr, nullptr, 0, nullptr, nullptr, &result);
    EXPECT_TRUE(HolmHasError());
    TakeError();
    HolmRelease(c);
    env()->table->Invoke(env(), nullptr, c, nullptr, nullptr, 0, u"get", nullptr, &result);
    EXPECT_EQ(result.AsInt(), 77);
    EXPECT_TRUE(HolmHasError());
    env()->table->Invoke(env(), nullptr, nullptr, nullptr, nullptr, 0, u"get", nullptr, &result);
    EXPECT_EQ(result.AsInt(), 77);
}

void STDCALL FailingBody(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) { HolmSetError("body failed"); }

TEST_F(RuntimeTest, InvokeHeldRunsARecordAndReportsItsFailure) {
    HostRef c = NewCounter(5);
    ASSERT_NE(c, nullptr);
    hAutoArg args;
    hValue v, result;
    v = 3;
    args.Append(&v);
    hMethod* add = factory_->table->ResolveMethod(factory_, c, u"add", &args);
    ASSERT_NE(add, nullptr);
    HolmSetError("stale");  // left by something else: not this call's failure
    EXPECT_EQ(HolmInvokeHeld(c, add, &args, &result), 1);
    EXPECT_FALSE(HolmHasError());
    EXPECT_EQ(Call(c, u"get", 0), 8);
    // A body that reports a failure: 0, with its text in the slot.
    hMethod fails{};
    fails.code = reinterpret_cast<void*>(FailingBody);
    EXPECT_EQ(HolmInvokeHeld(c, &fails, nullptr, nullptr), 0);
    EXPECT_EQ(TakeError(), "body failed");
    hMethod empty{};
    EXPECT_EQ(HolmInvokeHeld(c, &empty, &args, &result), 0);
    EXPECT_TRUE(HolmHasError());
}

TEST_F(RuntimeTest, ResolveMethodLinksCandidatesThroughOffsetZero) {
    HostRef c = NewCounter(0);
    ASSERT_NE(c, nullptr);
    hMethod* add = HolmBaseFactory()->table->ResolveMethod(HolmBaseFactory(), c, u"add", nullptr);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(+add->next, nullptr);
    EXPECT_EQ(std::u16string(add->signature), u"(I)I");
    EXPECT_EQ(HolmBaseFactory()->table->ResolveMethod(HolmBaseFactory(), c, u"zzz", nullptr), nullptr);
    EXPECT_EQ(HolmBaseFactory()->table->LookupMethod(HolmBaseFactory(), c, u"add", u"(I)I"), add);
    EXPECT_EQ(HolmBaseFactory()->table->LookupMethod(HolmBaseFactory(), c, u"add", u"()I"), nullptr);
}

TEST_F(RuntimeTest, FieldsGoThroughGetterAndSetterWithOffsetSixty) {
    HostRef c = NewCounter(4);
    ASSERT_NE(c, nullptr);
    hFactory* f = c->factory;
    hValue out;
    f->table->FetchField(f, c, nullptr, u"value", &out);
    EXPECT_EQ(out.kind, HVK_INT);
    EXPECT_EQ(out.AsInt(), 4);
    hValue in;
    in = 40;
    f->table->WriteField(f, c, nullptr, u"value", &in);
    EXPECT_EQ(Call(c, u"get", 0), 40);
    // The getter's offset 60 is only set during the call.
    hField* value = f->table->LookupField(f, c, u"value");
    ASSERT_NE(value, nullptr);
    hMethod* getter = f->table->LookupMethod(f, c, u"GetF", nullptr);
    EXPECT_EQ(+getter->field, nullptr);
    // A field without accessors keeps its value in the record, strings copied.
    in = u"stored text";
    f->table->WriteField(f, c, nullptr, u"plain", &in);
    in = u"changed";
    hValue plain;
    f->table->FetchField(f, c, f->table->LookupField(f, c, u"plain"), nullptr, &plain);
    EXPECT_EQ(plain.kind, HVK_WSTRING);
    EXPECT_EQ(std::u16string(+plain.string->buffer), u"stored text");
    // A narrow text is lent for the call only: the field keeps a copy.
    char lent[] = "gr\xC3\xBC\xC3\x9F";
    in.SetAString(lent);
    f->table->WriteField(f, c, nullptr, u"plain", &in);
    std::memset(lent, 'x', sizeof lent - 1);
    f->table->FetchField(f, c, f->table->LookupField(f, c, u"plain"), nullptr, &plain);
    EXPECT_EQ(plain.kind, HVK_WSTRING);
    EXPECT_EQ(std::u16string(+plain.string->buffer), u"gr\u00fc\u00df");
    hValue none;
    none = 9;
    f->table->FetchField(f, c, nullptr, u"missing", &none);
    EXPECT_EQ(none.AsInt(), 9);
    EXPECT_NE(TakeError().find("missing"), std::string::npos);
}

// Found by fuzz_entry_points: the test plug-in's add overflowed an int
// (undefined behaviour, which UBSan stops at).
TEST_F(RuntimeTest, TheTestPluginsCounterWrapsAtTheIntRange) {
    HostRef c = NewCounter(12);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Call(c, u"add", INT32_MAX), INT32_MIN + 11);
    EXPECT_EQ(Call(c, u"add", INT32_MIN), 11);
}

// Found by fuzz_entry_points: a text written to a field that the host
// stores stayed behind, string and block, when its object ended.
TEST_F(RuntimeTest, ATextLeftInAStoredFieldEndsWithItsObject) {
    HolmCounters c0{}, c1{};
    HolmGetCounters(&c0);
    for (int i = 0; i < 3; ++i) {
        HostRef c = NewCounter(1);
        ASSERT_NE(c, nullptr);
        hFactory* f = c->factory;
        hValue in;
        in = u"left in the field";
        f->table->WriteField(f, c, nullptr, u"plain", &in);
        in = u"written again";
        f->table->WriteField(f, c, nullptr, u"plain", &in);
        char lent[] = "narrow";
        hValue narrow;
        narrow.SetAString(lent);
        if (i == 1) f->table->WriteField(f, c, nullptr, u"plain", &narrow);
        if (i == 2) {
            hValue number;
            number = 5;  // a number replaces the text: its string goes at once
            f->table->WriteField(f, c, nullptr, u"plain", &number);
        }
    }
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.strings, c0.strings);
    EXPECT_EQ(c1.blocks, c0.blocks);
    EXPECT_EQ(c1.objects, c0.objects);
    EXPECT_EQ(c1.refusedFrees, c0.refusedFrees);
}

// A script method: the host's own callback attached to an object by name.
std::atomic<int> g_scriptCalls{0};
_hobject* g_scriptSelf = nullptr;
void STDCALL ScriptMethod(_hobject* self, hMethod* m, _hobject*, hAutoArg*, hValue* result) {
    ++g_scriptCalls;
    g_scriptSelf = self;
    *result = int(1000 + int(holm::wtext::Length(m->name)));
}

TEST_F(RuntimeTest, ScriptMethodsOverridePlaceholdersAndCanBeRemoved) {
    HostRef c = NewCounter(2);
    ASSERT_NE(c, nullptr);
    hFactory* f = c->factory;
    std::u16string name = u"get";
    f->table->RegisterMethod(f, c, c, nullptr, kNativeMethodKind, reinterpret_cast<void*>(ScriptMethod),
                             name.c_str(), u"", HVK_VOID, 0);
    name = u"xxxxxxx";  // the host keeps its own copy of the name
    g_scriptCalls = 0;
    EXPECT_EQ(Call(c, u"get", 0), 1003);
    EXPECT_EQ(g_scriptCalls, 1);
    EXPECT_EQ(g_scriptSelf, c.get());
    // The plug-in raising an event by name reaches the script method too.
    hAutoArg args;
    hValue ev(u"get"), result;
    args.Append(&ev);
    env()->table->Invoke(env(), nullptr, c, nullptr, nullptr, 0, u"fire", &args, &result);
    EXPECT_EQ(result.AsInt(), 1003);
    // Host-side resolution still sees only the plug-in's table.
    hMethod* m = f->table->ResolveMethod(f, c, u"get", nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::u16string(m->signature), u"()I");
    // Registering no code removes it.
    f->table->RegisterMethod(f, c, c, nullptr, kNativeMethodKind, nullptr, u"get", u"", HVK_VOID, 0);
    EXPECT_EQ(Call(c, u"get", 0), 2);
}

TEST_F(RuntimeTest, ScriptMethodBoundToAnotherOwnerRunsOnTheOwner) {
    HostRef target = NewCounter(0);
    _hobject* owner = vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), 248);
    ASSERT_TRUE(target && owner);
    HolmRetain(owner);
    hFactory* f = target->factory;
    f->table->RegisterMethod(f, target, owner, nullptr, kNativeMethodKind, reinterpret_cast<void*>(ScriptMethod),
                             u"delegated", u"(text)", HVK_VOID, 0);
    HolmRelease(owner);  // the registration keeps the owner alive
    EXPECT_TRUE(HolmIsObject(owner));
    EXPECT_EQ(Call(target, u"delegated", 0), 1009);
    EXPECT_EQ(g_scriptSelf, owner);
    target.Reset();
    EXPECT_FALSE(HolmIsObject(owner));  // let go with the target
}

TEST_F(RuntimeTest, SharedObjectsAndClassesByName) {
    _hobject* c = NewCounter(0).Release();
    ASSERT_NE(c, nullptr);
    hFactory* f = c->factory;
    f->table->ShareObject(f, nullptr, c, u"shared one");
    EXPECT_EQ(env()->table->SharedObject(env(), u"shared one"), c);
    EXPECT_EQ(env()->table->SharedObject(env(), u"other"), nullptr);
    EXPECT_EQ(env()->table->SharedObject(env(), nullptr), nullptr);
    HolmRelease(c);  // sharing holds a reference
    EXPECT_TRUE(HolmIsObject(c));
    f->table->ShareObject(f, nullptr, nullptr, u"shared one");  // unpublish
    EXPECT_FALSE(HolmIsObject(c));
    EXPECT_EQ(f->table->LookupClass(f, u"Nope"), nullptr);
    EXPECT_EQ(f->table->LookupClass(f, nullptr), nullptr);
}

TEST_F(RuntimeTest, ScriptLockIsReleasedInsidePluginCalls) {
    HostRef c = NewCounter(0);
    ASSERT_NE(c, nullptr);
    // While this thread, holding the script lock, is inside a plug-in call,
    // another thread can take the lock; it is held again afterwards.
    static std::atomic<bool> otherRan;
    otherRan = false;
    hFactory* f = c->factory;
    f->table->RegisterMethod(
        f, c, c, nullptr, kNativeMethodKind,
        reinterpret_cast<void*>(+[](_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {
            EXPECT_FALSE(HolmScriptHeld());
            std::thread t([] {
                int e = HolmScriptEnter();
                otherRan = true;
                HolmScriptLeave(e);
            });
            t.join();
        }),
        u"blocking", u"", HVK_VOID, 0);
    int entered = HolmScriptEnter();
    ASSERT_EQ(entered, 1);
    EXPECT_EQ(HolmScriptEnter(), 0);  // already held by this thread
    Call(c, u"blocking", 0);
    EXPECT_TRUE(otherRan);
    EXPECT_TRUE(HolmScriptHeld());
    HolmScriptLeave(entered);
    EXPECT_FALSE(HolmScriptHeld());
}

TEST_F(RuntimeTest, ConcurrentCallsKeepTheStoreConsistent) {
    HolmCounters c0, c1;
    HolmGetCounters(&c0);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                HostRef c = NewCounter(t);
                if (!c || Call(c, u"add", 1) != t + 1) ++failures;
                void* b = vm()->table->Alloc(vm(), c, 32);
                hValue s(u"text");
                s.AsString();
                vm()->table->Free(vm(), c, b);
                uint64_t id = env()->table->ObjectId(env(), c);
                if (env()->table->ObjectById(env(), id) != c) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.objects, c0.objects);
    EXPECT_EQ(c1.blocks, c0.blocks);
    EXPECT_EQ(c1.strings, c0.strings);
}

TEST_F(RuntimeTest, JreVersionIsRecorded) {
    auto set = reinterpret_cast<int (*)(int32_t)>(dlsym(RTLD_DEFAULT, "SetJREVerson"));
    ASSERT_NE(set, nullptr);
    set(0x10008);
    EXPECT_EQ(HolmJREVersion(), 0x10008);
}

}  // namespace

namespace {

// Bodies for the lifetime cases: one releases its own object, one waits for
// the test to say go (so another thread can release the object meanwhile).
std::atomic<int> g_phase{0};
std::atomic<int> g_heldDuring{-1};

void STDCALL ReleaseSelfBody(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue* result) {
    HolmRelease(self);
    // The record stays readable while its call runs (ASan would see a use
    // after free), but the object is ending: not live, and a new held call
    // on it is refused.
    hMethod again{};
    again.code = reinterpret_cast<void*>(+[](_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {});
    g_heldDuring = self->size * 100 + HolmIsObject(self) * 10 + HolmInvokeHeld(self, &again, nullptr, nullptr);
    if (result) *result = 1;
}

void STDCALL WaitingBody(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue* result) {
    g_phase = 1;
    while (g_phase.load() != 2) std::this_thread::yield();
    g_heldDuring = self->size;  // the record is still there
    if (result) *result = 2;
}

_hobject* PlainWith(const char16_t* name, void* code) {
    _hobject* o = HolmNewPlainObject();
    hFactory* base = HolmBaseFactory();
    base->table->RegisterMethod(base, o, nullptr, nullptr, kNativeMethodKind, code, name, u"", HVK_VOID, 0);
    HolmRetain(o);
    return o;
}

}  // namespace

TEST_F(RuntimeTest, ObjectsReleasedDuringACallOnThemEndAfterIt) {
    // From inside its own method: the object lives until the call returns,
    // but a new call on it (HolmInvokeHeld) is refused while it is ending.
    _hobject* self = PlainWith(u"drop", reinterpret_cast<void*>(ReleaseSelfBody));
    hValue result;
    env()->table->Invoke(env(), nullptr, self, nullptr, nullptr, 0, u"drop", nullptr, &result);
    EXPECT_EQ(result.AsInt(), 1);
    EXPECT_EQ(g_heldDuring.load(), int32_t(sizeof(_hobject)) * 100) << "readable, ending, a new held call refused";
    EXPECT_FALSE(HolmIsObject(self));
    TakeError();
    // From another thread while the call runs.
    _hobject* other = PlainWith(u"wait", reinterpret_cast<void*>(WaitingBody));
    g_phase = 0;
    std::thread caller([&] {
        hValue r;
        env()->table->Invoke(env(), nullptr, other, nullptr, nullptr, 0, u"wait", nullptr, &r);
        EXPECT_EQ(r.AsInt(), 2);
    });
    while (g_phase.load() != 1) std::this_thread::yield();
    HolmRelease(other);  // the last reference, while the call runs
    g_phase = 2;
    caller.join();
    EXPECT_EQ(g_heldDuring.load(), int32_t(sizeof(_hobject)));
    EXPECT_FALSE(HolmIsObject(other));
}

TEST_F(RuntimeTest, NamesReplacedAndLimitsRefused) {
    // A shared name given to another object: the name finds the new one, and
    // the old one loses the reference the name held.
    _hobject* a = HolmNewPlainObject();
    _hobject* b = HolmNewPlainObject();
    HolmRetain(b);
    hFactory* base = HolmBaseFactory();
    base->table->ShareObject(base, nullptr, a, u"the name");
    base->table->ShareObject(base, nullptr, b, u"the name");
    EXPECT_EQ(env()->table->SharedObject(env(), u"the name"), b);
    EXPECT_FALSE(HolmIsObject(a)) << "nothing else held the first object";
    base->table->ShareObject(base, nullptr, nullptr, u"the name");
    EXPECT_TRUE(HolmIsObject(b));
    HolmRelease(b);
    // A class name registered twice finds the later class object.
    _hobject* c1 = NewCounter(1).Release();
    _hobject* c2 = NewCounter(2).Release();
    factory_->table->RegisterClass(factory_, u"Twice", c1);
    factory_->table->RegisterClass(factory_, u"Twice", c2);
    EXPECT_EQ(factory_->table->LookupClass(factory_, u"Twice"), c2);
    HolmRelease(c1);
    HolmRelease(c2);
    EXPECT_EQ(factory_->table->LookupClass(factory_, u"Twice"), c2) << "a registered class stays";
    // The error text is cut to the buffer, with its terminator.
    HolmSetError("abcdefgh");
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(HolmTakeError(small, sizeof small), 8);
    EXPECT_STREQ(small, "abc");
    EXPECT_FALSE(HolmHasError());
    HolmSetError("z");
    EXPECT_EQ(HolmTakeError(nullptr, 0), 1) << "no buffer: the text is only dropped";
    EXPECT_FALSE(HolmHasError());
    // Sizes beyond reason are refused, not attempted.
    HolmCounters before, after;
    HolmGetCounters(&before);
    EXPECT_EQ(vm()->table->Alloc(vm(), nullptr, uint64_t{1} << 41), nullptr);
    EXPECT_EQ(vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), (1 << 24) + 1), nullptr);
    EXPECT_EQ(vm()->table->NewObjectRecord(vm(), HolmBaseFactory(), -5) != nullptr, true)
        << "a negative size gets the smallest record";
    HolmGetCounters(&after);
    EXPECT_EQ(after.blocks, before.blocks);
}

// Host methods bound to .NET events: raised here, on other threads, twice
// bound, unlisted delegate types, and many events while the script thread
// keeps calling into .NET, serialised by the host's script lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "event_table.h"
#include "holm/runtime.h"
#include "holm/host/wtext.h"
#include "teasel/teasel.h"
#include "../host_support.h"

namespace {

using namespace holm_test;

std::atomic<int> g_calls{0};
std::atomic<int> g_badArgs{0};
std::atomic<bool> g_inside{false};  // "script code" is running
std::atomic<int> g_overlaps{0};

// The bound host method: counts, checks its argument list, returns a string
// (which the binding must release), and runs as script code does: under the
// script lock, never together with other script code.
void STDCALL OnEvent(_hobject*, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    const int entered = HolmScriptEnter();
    if (g_inside.exchange(true)) ++g_overlaps;
    if (!args || args->count != 0) ++g_badArgs;
    ++g_calls;
    if (result) *result = u"a string to release";
    g_inside = false;
    HolmScriptLeave(entered);
}

struct Members {
    std::map<std::string, CMObject*> byName;
    ~Members() {
        for (auto& [k, m] : byName) delete m;
    }
    static void STDCALL Ctor(void*, CMObject* i, wchar16*, wchar16*, wchar16*) { delete i; }
    static void STDCALL Method(void* c, CMObject* i, wchar16* n, wchar16* p, wchar16* t) {
        // Events come with their text in both places; methods with their parameters.
        const std::string key = holm::wtext::ToUtf8(p) == holm::wtext::ToUtf8(t) && holm::wtext::ToUtf8(t).find('(') ==
                                                                                        std::string::npos
                                    ? "event " + holm::wtext::ToUtf8(n)
                                    : holm::wtext::ToUtf8(n) + "(" + holm::wtext::ToUtf8(p) + ")";
        auto& m = static_cast<Members*>(c)->byName[key];
        delete m;
        m = i;
    }
    static void STDCALL Property(void*, CMPropertyInfo* i, wchar16*, wchar16*) { delete i; }
};

class EventsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        holm::iface::SetInterfaceVM(HolmVM());
        SetDefaultVM(HolmVM(), HolmEnv(), HolmBaseFactory(), u"");
        static std::u16string a;
        for (const char* c = HOLM_TEASEL_LIB_A; *c; ++c) a += char16_t(*c);
        CMType::SetDotNETLibraryFileName(a.data());
    }
    void SetUp() override {
        TakeError();
        g_calls = 0;
        g_badArgs = 0;
        g_overlaps = 0;
        ASSERT_TRUE(raiser_._Create(u"Holm.Tests.Raiser")) << TakeError();
        raiser_._RecvObjectFields(&members_, Members::Ctor, Members::Method, Members::Property);
        receiver_ = HostRef::Retain(HolmNewPlainObject());
        hFactory* base = HolmBaseFactory();
        base->table->RegisterMethod(base, receiver_, nullptr, nullptr, kNativeMethodKind,
                                    reinterpret_cast<void*>(OnEvent), u"OnEvent", u"", HVK_VOID, 0);
    }
    void TearDown() override {
        raiser_._Release();
        receiver_.Reset();
    }
    void Bind(const char* event) {
        std::u16string name = u"OnEvent";
        raiser_._RegistMethod(receiver_, reinterpret_cast<CMEventInfo*>(members_.byName.at(std::string("event ") + event)),
                              name.data(), receiver_, nullptr, HolmBaseFactory());
        name = u"overwritten";  // the binding keeps its own copy of the name
    }
    void Call(const char* method, int n = -1) {
        hAutoArg args;
        hValue count;
        if (n >= 0) {
            count = n;
            args.Append(&count);
        }
        hValue r;
        raiser_._Invoke(members_.byName.at(method), &args, &r);
    }

    CMType raiser_;
    Members members_;
    HostRef receiver_;
};

TEST_F(EventsTest, TheTableHasItsRowsInOrder) {
    EXPECT_EQ(teasel::kEventHandlerTypeCount, 36);
    EXPECT_EQ(std::u16string(teasel::kEventHandlerTypes[0]), u"System.EventHandler");
    EXPECT_EQ(std::u16string(teasel::kEventHandlerTypes[22]), u"System.Windows.Forms.MouseEventHandler");
    EXPECT_EQ(std::u16string(teasel::kEventHandlerTypes[25]), u"System.Windows.Forms.PaintEventHandler");
}

TEST_F(EventsTest, ABoundEventRunsTheHostMethodWithoutArguments) {
    HolmCounters before, after;
    HolmGetCounters(&before);
    Bind("Changed");
    Call("Raise()");
    EXPECT_EQ(g_calls.load(), 1) << TakeError();
    EXPECT_EQ(g_badArgs.load(), 0);
    // Bound twice: each raise runs it twice.
    Bind("Changed");
    Call("Raise()");
    EXPECT_EQ(g_calls.load(), 3);
    // From a thread Mono made: attached, and the host called there.
    Call("RaiseOnThread(Int32 n)", 100);
    EXPECT_EQ(g_calls.load(), 203);
    HolmGetCounters(&after);
    EXPECT_EQ(after.strings, before.strings) << "every returned string released";
    // A delegate type of another shape gets a compiled handler, which
    // ignores what the event passes.
    Bind("Odd");
    Call("RaiseOdd()");
    EXPECT_EQ(g_calls.load(), 204);
    EXPECT_EQ(TakeError(), "");
}

TEST_F(EventsTest, NonEventsAndPeersWithoutInstanceBindNothing) {
    std::u16string name = u"OnEvent";
    raiser_._RegistMethod(receiver_, reinterpret_cast<CMEventInfo*>(members_.byName.at("Raise()")), name.data(),
                          receiver_, nullptr, HolmBaseFactory());
    Call("Raise()");
    EXPECT_EQ(g_calls.load(), 0);
    CMType empty;
    empty._RegistMethod(receiver_, reinterpret_cast<CMEventInfo*>(members_.byName.at("event Changed")), name.data(),
                        receiver_, nullptr, HolmBaseFactory());
    EXPECT_EQ(g_calls.load(), 0);
}

TEST_F(EventsTest, ManyEventsFromAnotherThreadWhileTheScriptCallsDotNet) {
    // The script's thread holds the script lock and runs "script code"
    // between calls; its calls into .NET go through the host (which gives
    // the lock up meanwhile), so the worker's events run then: all of them,
    // never during script code.
    Bind("Changed");
    static CMType* raiser;
    static Members* members;
    raiser = &raiser_;
    members = &members_;
    HostRef caller = HostRef::Retain(HolmNewPlainObject());
    hFactory* base = HolmBaseFactory();
    base->table->RegisterMethod(
        base, caller, nullptr, nullptr, kNativeMethodKind,
        reinterpret_cast<void*>(+[](_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {
            hAutoArg none;
            hValue r;
            raiser->_Invoke(members->byName.at("ToString()"), &none, &r);
        }),
        u"CallDotNet", u"", HVK_VOID, 0);
    const int entered = HolmScriptEnter();
    Call("StartRaising(Int32 n)", 20000);
    hEnv* env = HolmEnv();
    for (int i = 0; i < 200000 && g_calls.load() < 20000; ++i) {
        if (g_inside.exchange(true)) ++g_overlaps;  // script code
        g_inside = false;
        hAutoArg none;
        hValue r;
        env->table->Invoke(env, nullptr, caller, nullptr, nullptr, 0, u"CallDotNet", &none, &r);
    }
    HolmScriptLeave(entered);
    Call("Join()");
    EXPECT_EQ(g_calls.load(), 20000) << "none lost";
    EXPECT_EQ(g_overlaps.load(), 0) << "never two at once";
}

}  // namespace

namespace {

// Windows Forms events (label gui: an X display is needed).
class FormEventsTest : public EventsTest {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "an X display is required";
        EventsTest::SetUp();
        ASSERT_TRUE(helper_._Create(u"Holm.Tests.FormsHelper")) << TakeError();
        helper_._RecvObjectFields(&helperMembers_, Members::Ctor, Members::Method, Members::Property);
    }
    void TearDown() override {
        helper_._Release();
        EventsTest::TearDown();
    }
    // Binds OnEvent to an event of a peer.
    void BindOn(CMType& peer, Members& members, const char* event) {
        std::u16string name = u"OnEvent";
        peer._RegistMethod(receiver_, reinterpret_cast<CMEventInfo*>(members.byName.at(std::string("event ") + event)),
                           name.data(), receiver_, nullptr, HolmBaseFactory());
    }
    // Calls a helper method with a control (or a number) argument.
    void Help(const char* method, CMType* control, int number = -1) {
        hAutoArg args;
        hValue a, b, c;
        if (control) {
            a.kind = HVK_HANDLE;
            a.object = reinterpret_cast<_hobject*>(control->instance);
            args.Append(&a);
        }
        if (number >= 0) {
            b = number;
            args.Append(&b);
        }
        hValue r;
        helper_._Invoke(helperMembers_.byName.at(method), &args, &r);
        EXPECT_EQ(TakeError(), "") << method;
        (void)c;
    }
    CMType helper_;
    Members helperMembers_;
};

TEST_F(FormEventsTest, FormEventsOfEveryKindReachTheHost) {
    CMType form;
    ASSERT_TRUE(form._Create(u"System.Windows.Forms.Form")) << TakeError();
    Members formMembers;
    form._RecvObjectFields(&formMembers, Members::Ctor, Members::Method, Members::Property);
    // One event of each handler type, all bound first: raising one runs
    // the host method once, for its own binding only.
    struct Case {
        const char* event;
        const char* raise;  // the helper method that raises it on a control
    } const cases[] = {
        {"Click", "RaiseClick(System.Windows.Forms.Control c)"},          // EventHandler
        {"MouseMove", "RaiseMouseMove(System.Windows.Forms.Control c)"},  // MouseEventHandler
        {"Paint", "RaisePaint(System.Windows.Forms.Control c)"},          // PaintEventHandler
    };
    for (const Case& c : cases) BindOn(form, formMembers, c.event);
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        Help(c.raise, &form);
        EXPECT_EQ(g_calls.load(), ++calls);
    }
    EXPECT_EQ(g_badArgs.load(), 0);
    form._Release();
}

TEST_F(FormEventsTest, ARealClickAndATimersTicks) {
    // A form on screen, clicked through the X server (xdotool).
    CMType form;
    ASSERT_TRUE(form._Create(u"System.Windows.Forms.Form")) << TakeError();
    Members formMembers;
    form._RecvObjectFields(&formMembers, Members::Ctor, Members::Method, Members::Property);
    BindOn(form, formMembers, "Click");
    hAutoArg place;
    hValue f, x, y;
    f.kind = HVK_HANDLE;
    f.object = reinterpret_cast<_hobject*>(form.instance);
    x = 100;
    y = 100;
    place.Append(&f);
    place.Append(&x);
    place.Append(&y);
    hValue r;
    helper_._Invoke(helperMembers_.byName.at("Place(System.Windows.Forms.Form f,Int32 x,Int32 y)"), &place, &r);
    ASSERT_EQ(TakeError(), "");
    Help("Pump(Int32 milliseconds)", nullptr, 500);
    for (int attempt = 0; attempt < 5 && g_calls.load() == 0; ++attempt) {
        ASSERT_EQ(std::system("xdotool mousemove 200 175 click 1"), 0);
        Help("Pump(Int32 milliseconds)", nullptr, 300);
    }
    EXPECT_GE(g_calls.load(), 1) << "the real click reached the host";
    form._Release();
    // A Windows Forms timer ticks while the message loop runs.
    const int before = g_calls.load();
    CMType timer;
    ASSERT_TRUE(timer._Create(u"System.Windows.Forms.Timer")) << TakeError();
    Members timerMembers;
    timer._RecvObjectFields(&timerMembers, Members::Ctor, Members::Method, Members::Property);
    BindOn(timer, timerMembers, "Tick");
    hAutoArg interval;
    hValue ms;
    ms = 20;
    interval.Append(&ms);
    timer._Invoke(timerMembers.byName.at("set_Interval(Int32 value)"), &interval, &r);
    hAutoArg none;
    timer._Invoke(timerMembers.byName.at("Start()"), &none, &r);
    Help("Pump(Int32 milliseconds)", nullptr, 400);
    timer._Invoke(timerMembers.byName.at("Stop()"), &none, &r);
    EXPECT_GE(g_calls.load() - before, 3) << "ticks";
    timer._Release();
}

}  // namespace

// Java events through the bridge against the real JVM and a real X server:
// the event methods an object gets, delivery to script methods on the script
// thread and on the AWT event thread, released objects, many events at once,
// and the native window of a JFrame.
#include "fixture.h"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using namespace sorrel_test;

// A host record's address crosses JNI as a pointer-wide Java integer: an int
// on 32-bit builds ("(I..."), a long on 64-bit ones ("(J...").
using jaddress = std::conditional_t<sizeof(void*) == 4, jint, jlong>;
std::string AddressSig(const char* rest) { return std::string(sizeof(void*) == 4 ? "(I" : "(J") + rest; }
jaddress Address(const void* record) { return jaddress(reinterpret_cast<intptr_t>(record)); }

// What the script methods saw. They run under the script lock, as a script
// host runs script code.
struct Seen {
    std::atomic<int> calls{0};
    int argc = -1;
    int32_t kinds[2] = {};
    int values[2] = {};
    std::thread::id thread;
};
Seen g_seen;
const char16_t* g_returnText = nullptr;

void STDCALL RecordEvent(_hobject*, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    const int entered = HolmScriptEnter();
    g_seen.argc = args ? args->count : -1;
    for (int i = 0; i < 2 && args && i < args->count; ++i) {
        g_seen.kinds[i] = args->items[i]->kind;
        g_seen.values[i] = args->items[i]->AsInt();
    }
    g_seen.thread = std::this_thread::get_id();
    if (g_returnText) *result = g_returnText;
    ++g_seen.calls;
    HolmScriptLeave(entered);
}

class EventsTest : public SorrelFixture {
protected:
    void SetUp() override {
        SorrelFixture::SetUp();
        g_seen.calls = 0;
        g_seen.argc = -1;
        g_returnText = nullptr;
    }
    // Gives the object a script method of that name (a null code removes it).
    static void ScriptMethod(_hobject* o, const char16_t* name, NativeMethodFn code) {
        hFactory* base = HolmBaseFactory();
        base->table->RegisterMethod(base, o, nullptr, nullptr, kNativeMethodKind, reinterpret_cast<void*>(code), name,
                                    u"script", HVK_VOID, 0);
    }
    static std::vector<std::u16string> Names(_hobject* o) {
        std::vector<std::u16string> out;
        for (int i = 0; i < o->methods->count; ++i)
            out.push_back(o->methods->at(i)->name ? std::u16string(o->methods->at(i)->name) : u"");
        return out;
    }
    static _hobject* Pump() { return HolmFindClass(u"EventPump"); }
    // Calls a static method of EventPump.
    static void PumpCall(const char16_t* name, Args& args) {
        hValue r;
        Call(Pump(), name, args, &r);
        ASSERT_FALSE(HolmHasError()) << TakeError();
    }
    // Waits with the script lock given up, as a host waiting for events does.
    static bool WaitFor(const std::atomic<int>& calls, int want, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (calls.load() < want && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return calls.load() >= want;
    }
    // Calls a static method of LBridge through JNI, as the peer does.
    static void Raise(JNIEnv* jni, _hobject* o, const char* name, const jint* ab = nullptr,
                      const std::u16string* text = nullptr) {
        ASSERT_NE(jni, nullptr);
        jclass bridge = jni->FindClass("LBridge");
        ASSERT_NE(bridge, nullptr);
        jstring s = text ? jni->NewString(reinterpret_cast<const jchar*>(text->data()), jsize(text->size()))
                         : jni->NewStringUTF(name);
        const jaddress obj = Address(o);
        if (ab) {
            jmethodID m =
                jni->GetStaticMethodID(bridge, "TowParamEvent", AddressSig("Ljava/lang/String;II)V").c_str());
            jni->CallStaticVoidMethod(bridge, m, obj, s, ab[0], ab[1]);
        } else {
            jmethodID m = jni->GetStaticMethodID(bridge, "NoParamEvent", AddressSig("Ljava/lang/String;)V").c_str());
            jni->CallStaticVoidMethod(bridge, m, obj, s);
        }
        EXPECT_FALSE(jni->ExceptionCheck());
        jni->DeleteLocalRef(s);
        jni->DeleteLocalRef(bridge);
    }
    static void ManyEvents(int n);
};

TEST_F(EventsTest, ObjectsGetTheEventMethodsOfTheirListenersInOrder) {
    const std::vector<std::u16string> mouse = {u"mouseExited", u"mouseEntered", u"mouseReleased", u"mousePressed",
                                               u"mouseClicked", u"mouseMoved"};
    const std::vector<std::u16string> rest = {u"keyPressed",     u"keyReleased",      u"keyTyped",
                                              u"focusLost",      u"focusGained",      u"componentMoved",
                                              u"componentResized", u"componentHidden", u"componentShown"};
    std::vector<std::u16string> button = mouse;
    button.insert(button.end(), {u"actionPerformed", u"itemStateChanged"});
    button.insert(button.end(), rest.begin(), rest.end());
    std::vector<std::u16string> field = button;
    field.insert(field.end(), {u"caretUpdate", u"changedUpdate", u"insertUpdate", u"removeUpdate", u"keyPressed",
                               u"keyReleased", u"keyTyped"});

    struct Case {
        const char16_t* cls;
        const std::vector<std::u16string>* events;
    } cases[] = {{u"javax.swing.JButton", &button}, {u"javax.swing.JTextField", &field}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(holm::wtext::ToUtf8(c.cls)));
        // Before construction the class object keeps 50 blank records.
        _hobject* cls = HolmFindClass(c.cls);
        ASSERT_NE(cls, nullptr) << TakeError();
        const int described = cls->methods->count - 50;
        EXPECT_TRUE(Names(cls).back().empty());
        HostRef o = New(c.cls);
        ASSERT_NE(o, nullptr) << TakeError();
        // After it, the event methods follow the constructors and methods.
        std::vector<std::u16string> names = Names(o);
        ASSERT_EQ(names.size(), size_t(described) + c.events->size());
        EXPECT_EQ(std::vector<std::u16string>(names.begin() + described, names.end()), *c.events);
        EXPECT_NE(names[described - 1], u"");
        // Keys registered twice on a text component (its own row and the key row).
        EXPECT_EQ(std::count(names.begin(), names.end(), u"keyTyped"), c.events == &field ? 2 : 1);
    }
    // Objects that report no events get none.
    HostRef list = New(u"java.util.ArrayList");
    ASSERT_NE(list, nullptr) << TakeError();
    EXPECT_EQ(list->methods->count, HolmFindClass(u"java.util.ArrayList")->methods->count - 50);
}

TEST_F(EventsTest, EventNativesRunTheScriptMethodWithTheirArguments) {
    HostRef b = New(u"javax.swing.JButton");
    ASSERT_NE(b, nullptr) << TakeError();
    JNIEnv* jni = Jni(b);
    // Without a script method the stub runs: nothing happens, the result stays empty.
    hValue r;
    Args none;
    Call(b, u"mouseClicked", none, &r);
    EXPECT_FALSE(HolmHasError()) << TakeError();
    EXPECT_EQ(r.kind, 0);
    Raise(jni, b, "mouseClicked");
    EXPECT_EQ(g_seen.calls.load(), 0);

    ScriptMethod(b, u"componentMoved", RecordEvent);
    const jint ab[2] = {10, 20};
    Raise(jni, b, "componentMoved", ab);
    ASSERT_EQ(g_seen.calls.load(), 1) << TakeError();
    EXPECT_EQ(g_seen.argc, 2);
    EXPECT_EQ(g_seen.kinds[0], HVK_INT);
    EXPECT_EQ(g_seen.kinds[1], HVK_INT);
    EXPECT_EQ(g_seen.values[0], 10);
    EXPECT_EQ(g_seen.values[1], 20);
    ScriptMethod(b, u"focusLost", RecordEvent);
    Raise(jni, b, "focusLost");
    EXPECT_EQ(g_seen.calls.load(), 2);
    EXPECT_EQ(g_seen.argc, 0);

    // A string the script method returns is released right after the call.
    g_returnText = u"returned";
    HolmCounters before, after;
    HolmGetCounters(&before);
    Raise(jni, b, "focusLost");
    HolmGetCounters(&after);
    EXPECT_EQ(g_seen.calls.load(), 3);
    EXPECT_EQ(after.strings, before.strings);
    EXPECT_EQ(after.refusedFrees, before.refusedFrees);

    // A name of 300 characters or more is refused; 299 is taken.
    std::u16string longName(300, u'x');
    TakeError();
    Raise(jni, b, nullptr, nullptr, &longName);
    EXPECT_NE(TakeError().find("refused"), std::string::npos);
    longName.pop_back();
    ScriptMethod(b, longName.c_str(), RecordEvent);
    Raise(jni, b, nullptr, nullptr, &longName);
    EXPECT_EQ(g_seen.calls.load(), 4);
}

TEST_F(EventsTest, TheEventTableHasFiftyRecordsAndRefusesMore) {
    HostRef b = New(u"javax.swing.JButton");
    ASSERT_NE(b, nullptr) << TakeError();
    const uint16_t capacity =
        *reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(b.get()) + (sizeof(void*) == 4 ? 244 : 272));
    JNIEnv* jni = Jni(b);
    jclass bridge = jni->FindClass("LBridge");
    jmethodID ready = jni->GetStaticMethodID(bridge, "WindowListenerReady", AddressSig(")V").c_str());
    for (int i = 0; i < 10; ++i) {
        jni->CallStaticVoidMethod(bridge, ready, Address(b.get()));
        ASSERT_FALSE(jni->ExceptionCheck());
    }
    EXPECT_EQ(b->methods->count, capacity);
    EXPECT_NE(TakeError().find("no room"), std::string::npos);
    jni->DeleteLocalRef(bridge);
}

TEST_F(EventsTest, NativesRefuseAddressesThatAreNotLiveJavaRecords) {
    HostRef b = New(u"javax.swing.JButton");
    ASSERT_NE(b, nullptr) << TakeError();
    JNIEnv* jni = Jni(b);
    _hobject* const stale = b;
    b.Reset();  // now a stale address
    // A live record, but not a Java one.
    HostRef plain = HostRef::Retain(HolmVM()->table->NewObjectRecord(HolmVM(), HolmBaseFactory(), 0));
    // Whatever the host put there (nothing is promised but offset 0) stays.
    void* const methodsBefore = plain->methods;
    void* const fieldsBefore = plain->fields;
    jclass bridge = jni->FindClass("LBridge");
    jstring s = jni->NewStringUTF("x");
    // Every call is checked for an exception before the next JNI call.
    auto call = [&](const char* name, const std::string& sig, auto... args) {
        jmethodID m = jni->GetStaticMethodID(bridge, name, sig.c_str());
        ASSERT_FALSE(jni->ExceptionCheck()) << name;
        jni->CallStaticVoidMethod(bridge, m, args...);
        ASSERT_FALSE(jni->ExceptionCheck()) << name;
    };
    for (jaddress bad : {jaddress(4096), Address(plain.get()), Address(stale)}) {
        for (const char* name : {"MouseListenerReady", "WindowListenerReady", "JTextListenerReady"})
            call(name, AddressSig(")V"), bad);
        call("SetMethodCount", AddressSig("I)V"), bad, jint(3));
        call("SetDataCount", AddressSig("I)V"), bad, jint(3));
        call("GetAllMethod", AddressSig("Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"), bad, s, s,
             s);
        call("SetAllConstructor", AddressSig("Ljava/lang/String;)V"), bad, s);
        call("SetAllData", AddressSig("Ljava/lang/String;Ljava/lang/String;)V"), bad, s, s);
        call("NoParamEvent", AddressSig("Ljava/lang/String;)V"), bad, s);
    }
    EXPECT_TRUE(static_cast<void*>(plain->methods) == methodsBefore);  // packed fields: compared by value
    EXPECT_TRUE(static_cast<void*>(plain->fields) == fieldsBefore);
    jni->DeleteLocalRef(s);
    jni->DeleteLocalRef(bridge);
}

TEST_F(EventsTest, ClicksReachTheScriptFromEitherThread) {
    const int entered = HolmScriptEnter();  // this thread runs "the script"
    Args title;
    title << u"Holm click test";
    HostRef frame = New(u"javax.swing.JFrame", &title);
    Args label;
    label << u"Press";
    HostRef b = New(u"javax.swing.JButton", &label);
    ASSERT_TRUE(frame && b) << TakeError();
    ScriptMethod(b, u"actionPerformed", RecordEvent);

    // doClick from the script thread runs the listener on this thread.
    hValue r;
    Args none;
    Call(b, u"doClick", none, &r);
    EXPECT_EQ(g_seen.calls.load(), 1) << TakeError();
    EXPECT_EQ(g_seen.thread, std::this_thread::get_id());
    EXPECT_EQ(g_seen.argc, 0);

    // A real click arrives on the event thread while this one waits.
    Args show;
    show << frame << b;
    PumpCall(u"show", show);
    Args click;
    click << b;
    PumpCall(u"click", click);
    HolmScriptLeave(entered);
    EXPECT_TRUE(WaitFor(g_seen.calls, 2));
    EXPECT_EQ(g_seen.calls.load(), 2);
    EXPECT_NE(g_seen.thread, std::this_thread::get_id());
    Call(frame, u"dispose", none, &r);
}

TEST_F(EventsTest, ReleasedObjectsGetNoEventsAndLoseTheirListeners) {
    HostRef b = New(u"javax.swing.JButton");
    ASSERT_NE(b, nullptr) << TakeError();
    ScriptMethod(b, u"actionPerformed", RecordEvent);
    JNIEnv* jni = Jni(b);
    JavaVM* vm;
    auto getObject = reinterpret_cast<jobject(STDCALL*)(int32_t, JavaVM**)>(
        dlsym(dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD), "getObject"));
    jobject button = jni->NewGlobalRef(getObject(HandleOf(b), &vm));
    jclass pump = jni->FindClass("EventPump");
    jmethodID count = jni->GetStaticMethodID(pump, "actionListeners", "(Ljavax/swing/AbstractButton;)I");
    EXPECT_EQ(jni->CallStaticIntMethod(pump, count, button), 1);
    ASSERT_FALSE(jni->ExceptionCheck());
    // While the object lives, a click reaches its script method.
    jclass ab = jni->GetObjectClass(button);
    jni->CallVoidMethod(button, jni->GetMethodID(ab, "doClick", "()V"));
    ASSERT_FALSE(jni->ExceptionCheck());
    ASSERT_EQ(g_seen.calls.load(), 1);
    _hobject* const stale = b;
    b.Reset();
    EXPECT_EQ(jni->CallStaticIntMethod(pump, count, button), 0);
    ASSERT_FALSE(jni->ExceptionCheck());
    jni->CallVoidMethod(button, jni->GetMethodID(ab, "doClick", "()V"));
    EXPECT_FALSE(jni->ExceptionCheck());
    EXPECT_EQ(g_seen.calls.load(), 1);  // none after the release
    // The peer may still be asked about the old address: the host refuses it.
    Raise(jni, stale, "actionPerformed");
    EXPECT_EQ(g_seen.calls.load(), 1);
    jni->DeleteGlobalRef(button);
}

// Many events from the event thread while the script thread keeps making
// bridge calls: each arrives once, never while script code runs; a second
// object released midway takes no more events and nothing breaks.
std::atomic<bool> g_inScript{false};
std::atomic<bool> g_overlap{false};
std::vector<uint8_t>* g_counts = nullptr;
std::atomic<int> g_delivered{0};
std::atomic<int> g_victimCalls{0};
std::atomic<int> g_spin{0};

void STDCALL CountMove(_hobject*, hMethod*, _hobject*, hAutoArg* args, hValue*) {
    const int entered = HolmScriptEnter();
    if (g_inScript.load()) g_overlap = true;
    const int x = args && args->count == 2 ? args->items[0]->AsInt() : -1;
    if (x >= 0 && size_t(x) < g_counts->size()) ++(*g_counts)[size_t(x)];
    ++g_delivered;
    HolmScriptLeave(entered);
}

void STDCALL CountVictim(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {
    const int entered = HolmScriptEnter();
    ++g_victimCalls;
    HolmScriptLeave(entered);
}

void EventsTest::ManyEvents(int n) {
    std::vector<uint8_t> counts(size_t(n), 0);
    g_counts = &counts;
    g_delivered = 0;
    g_victimCalls = 0;
    g_overlap = false;
    HostRef panel = New(u"javax.swing.JPanel");
    HostRef victim = New(u"javax.swing.JPanel");
    HostRef list = New(u"java.util.ArrayList");
    ASSERT_TRUE(panel && victim && list) << TakeError();
    hFactory* base = HolmBaseFactory();
    base->table->RegisterMethod(base, panel, nullptr, nullptr, kNativeMethodKind, reinterpret_cast<void*>(CountMove),
                                u"mouseMoved", u"script", HVK_VOID, 0);
    base->table->RegisterMethod(base, victim, nullptr, nullptr, kNativeMethodKind,
                                reinterpret_cast<void*>(CountVictim), u"mouseMoved", u"script", HVK_VOID, 0);
    const int entered = HolmScriptEnter();
    _hobject* pump = HolmFindClass(u"EventPump");
    hValue r;
    Args a1;
    a1 << panel << n;
    Call(pump, u"moves", a1, &r);
    Args a2;
    a2 << victim << n;
    Call(pump, u"moves", a2, &r);
    ASSERT_FALSE(HolmHasError()) << TakeError();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    int calls = 0;
    while (g_delivered.load() < n && std::chrono::steady_clock::now() < end) {
        g_inScript = true;  // "script code" between bridge calls
        for (int spin = 0; spin < 50; ++spin) g_spin.fetch_add(1, std::memory_order_relaxed);
        g_inScript = false;
        EXPECT_EQ(CallInt(list, u"size"), 0);
        if (++calls == 2000) victim.Reset();
    }
    HolmScriptLeave(entered);
    victim.Reset();  // (all events came before the 2000th call)
    const int victimAtRelease = g_victimCalls.load();
    EXPECT_EQ(g_delivered.load(), n);
    EXPECT_FALSE(g_overlap.load());
    int once = 0;
    for (uint8_t c : counts) once += c == 1;
    EXPECT_EQ(once, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(g_victimCalls.load(), victimAtRelease);
    g_counts = nullptr;
}

TEST_F(EventsTest, ManyEventsWhileTheScriptCallsJava) { ManyEvents(5000); }

TEST_F(EventsTest, SoakHundredThousandEventsWhileTheScriptCallsJava) {
    ManyEvents(holm_test::SoakCount("events while the script calls Java", 100000));
}

// The title of an X11 window, read back through Xlib.
std::string WindowTitle(void* window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "(no display)";
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, Window(reinterpret_cast<uintptr_t>(window)), &name) && name) {
        out = name;
        XFree(name);
    }
    XCloseDisplay(d);
    return out;
}

TEST_F(EventsTest, ShownJFramesKnowTheirNativeWindow) {
    const size_t windowOffset = sizeof(void*) == 4 ? 24 : 32;
    auto windowOf = [&](_hobject* o) { return *reinterpret_cast<void**>(reinterpret_cast<char*>(o) + windowOffset); };
    Args title;
    title << u"Holm frame test";
    HostRef frame = New(u"javax.swing.JFrame", &title);
    HostRef untitled = New(u"javax.swing.JFrame");
    ASSERT_TRUE(frame && untitled) << TakeError();
    for (_hobject* f : {frame.get(), untitled.get()}) {
        Args visible;
        visible.values[0].SetUInt(1);
        visible.list.Append(&visible.values[0]);
        visible.n = 1;
        hValue r;
        Call(f, u"setVisible", visible, &r);
        EXPECT_FALSE(HolmHasError()) << TakeError();
    }
    void* w = windowOf(frame);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(WindowTitle(w), "Holm frame test");
    EXPECT_EQ(windowOf(untitled), nullptr);
    hValue r;
    Args none;
    Call(frame, u"dispose", none, &r);
    Call(untitled, u"dispose", none, &r);
}

}  // namespace

// The Java bridge against the real JVM, driven through the stand-in host the
// way a script drives it: class objects, instances, calls, fields, errors.
// (Over 600 lines: one fixture's cases, which share its JVM and classes.)
#include "fixture.h"

#include <dlfcn.h>

#include <algorithm>
#include <functional>

namespace {

using namespace sorrel_test;

class SorrelTest : public SorrelFixture {};

TEST_F(SorrelTest, BindsTheVmAndReportsTheJniVersion) {
    EXPECT_EQ(HolmJREVersion(), 0xa0000);
    char err[64];
    // A second start-up keeps everything and answers bound.
    EXPECT_EQ(HolmLoadPlugin(HOLM_SORREL, u"other", err, sizeof err), 1);
}

// The peer declares its natives and methods with the documented
// descriptors, host addresses as the pointer-wide Java integer: "I" on
// 32-bit builds ("(III)V"), "J" on 64-bit ones. (The bridge registered its
// natives against these declarations, or it would not have started.)
TEST_F(SorrelTest, ThePeerHasTheDocumentedDescriptors) {
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr) << TakeError();
    JNIEnv* jni = Jni(v);
    ASSERT_NE(jni, nullptr);
    jclass bridge = jni->FindClass("LBridge");
    ASSERT_NE(bridge, nullptr);
    const std::string P = sizeof(void*) == 4 ? "I" : "J";
    const std::string S = "Ljava/lang/String;";
    struct Case {
        std::string name, descriptor;
        bool isStatic;
    } const cases[] = {
        {"HintJEnv", "()I", true},
        {"SetDefaultVM", "(" + P + P + P + ")V", true},
        {"SetNotJavaClass", "(I)V", true},
        {"SetMethodCount", "(" + P + "I)V", true},
        {"SetDataCount", "(" + P + "I)V", true},
        {"GetAllMethod", "(" + P + S + S + S + ")V", true},
        {"SetAllConstructor", "(" + P + S + ")V", true},
        {"SetAllData", "(" + P + S + S + ")V", true},
        {"MouseListenerReady", "(" + P + ")V", true},
        {"JTextListenerReady", "(" + P + ")V", true},
        {"NoParamEvent", "(" + P + S + ")V", true},
        {"TowParamEvent", "(" + P + S + "II)V", true},
        {"setDefaultVM", "(" + P + P + P + ")V", false},
        {"setObject", "(Ljava/lang/Object;)I", false},
        {"getObject", "(I)Ljava/lang/Object;", false},
        {"recvObjectFieldCount", "(" + P + "Ljava/lang/Object;)V", false},
        {"recvObjectFields", "(" + P + "Ljava/lang/Object;)V", false},
        {"setEvnets", "(" + P + "Ljava/lang/Object;)V", false},
    };
    for (const Case& c : cases) {
        jmethodID id = c.isStatic ? jni->GetStaticMethodID(bridge, c.name.c_str(), c.descriptor.c_str())
                                  : jni->GetMethodID(bridge, c.name.c_str(), c.descriptor.c_str());
        EXPECT_NE(id, nullptr) << c.name << c.descriptor;
        if (jni->ExceptionCheck()) jni->ExceptionClear();
    }
    jni->DeleteLocalRef(bridge);
}

TEST_F(SorrelTest, ClassObjectsAreOnePerSlashName) {
    hFactory* f = nullptr;
    HostRef a = New(u"java.util.Vector");
    ASSERT_NE(a, nullptr) << TakeError();
    f = a->factory;
    EXPECT_EQ(std::u16string(f->name), u"sorrel");
    _hobject* dotted = f->table->CreateClass(f, u"java.util.Vector");
    _hobject* slashed = f->table->CreateClass(f, u"java/util/Vector");
    ASSERT_NE(dotted, nullptr);
    EXPECT_EQ(dotted, slashed);
    EXPECT_EQ(f->table->LookupClass(f, u"java/util/Vector"), dotted);
    EXPECT_EQ(dotted->size, int32_t(sizeof(void*) == 4 ? 248 : 276));
    EXPECT_EQ(f->table->CreateClass(f, u"no.such.Clazz"), nullptr);
    // A class without a constructor that takes no arguments (and an
    // interface) has a class object too, without a Java object.
    for (const char16_t* name : {u"NoDefault", u"java.util.List"}) {
        _hobject* only = f->table->CreateClass(f, name);
        ASSERT_NE(only, nullptr) << TakeError();
        EXPECT_EQ(only->flags & (kObjectClassObject | kObjectClassOnly), kObjectClassObject | kObjectClassOnly);
    }
    EXPECT_EQ(dotted->flags & (kObjectClassObject | kObjectClassOnly), kObjectClassObject);
    std::u16string longName(200, u'a');
    EXPECT_EQ(f->table->CreateClass(f, longName.c_str()), nullptr);
}

TEST_F(SorrelTest, VectorOverloadsResolveByArgumentCount) {
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr);
    hValue r;
    Args one;
    one << u"first";
    Call(v, u"add", one, &r);
    EXPECT_EQ(r.kind, HVK_UINT) << TakeError();  // add(Object) returns boolean
    EXPECT_EQ(r.AsInt(), 1);
    Args two;
    two << 0 << u"zeroth";
    hValue none;
    Call(v, u"add", two, &none);  // add(int, Object)
    EXPECT_FALSE(HolmHasError()) << TakeError();
    EXPECT_EQ(CallInt(v, u"size"), 2);
    Args idx;
    idx << 0;
    hValue got;
    Call(v, u"get", idx, &got);
    ASSERT_EQ(got.kind, HVK_HANDLE);
    // The reference passes back in as a String parameter.
    Args back;
    back.Handle(got.object);
    EXPECT_EQ(CallInt(v, u"indexOf", back), 0);
    releaseRef_(got.object);
}

TEST_F(SorrelTest, StringBuilderWithAStringConstructor) {
    Args a;
    a << u"h\u00E9llo";
    HostRef sb = New(u"java.lang.StringBuilder", &a);
    ASSERT_NE(sb, nullptr) << TakeError();
    EXPECT_EQ(CallInt(sb, u"length"), 5);
}

TEST_F(SorrelTest, CallsConvertArgumentsAndResultsByDescriptor) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr) << TakeError();
    // Each primitive parameter takes its argument, and the result comes back
    // as the kind of the method's return type.
    struct Case {
        const char16_t* method;
        std::function<void(Args&)> args;
        int kind;
        long double value;
    } const cases[] = {
        {u"add", [](Args& a) { a << 2 << 3; }, HVK_INT, 5},
        {u"addLong", [](Args& a) { a.Int64(1LL << 40).Int64(1); }, HVK_INT64, (1LL << 40) + 1},
        {u"half", [](Args& a) { a << 5.0; }, HVK_DOUBLE, 2.5},
        {u"first", [](Args& a) { a << u"xyz"; }, HVK_WCHAR, u'x'},
        {u"twice", [](Args& a) { a << 21; }, HVK_SHORT, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.method));
        Args args;
        c.args(args);
        hValue r;
        Call(fx, c.method, args, &r);
        EXPECT_EQ(r.kind, c.kind) << TakeError();
        EXPECT_EQ(r.AsLongDouble(), c.value);
    }
    // char and short parameters each take their own argument.
    Args j;
    j << u"a" << int(u'-') << 7 << u"b";
    hValue joined, text;
    Call(fx, u"join", j, &joined);
    ASSERT_EQ(joined.kind, HVK_HANDLE) << TakeError();
    EXPECT_EQ(takeRef_(joined.object, &text), 1);
    EXPECT_EQ(Text(text), u"a-7b");
    // A list of values (a script's table) becomes a new array of the
    // parameter's type.
    hValue items[3];
    for (int i = 0; i < 3; ++i) items[i] = i * 10;
    hValueList list3{3, items};
    Args withList;
    withList.List(&list3) << u"four";
    EXPECT_EQ(CallInt(fx, u"length", withList), 7);
    // What the parameter cannot take is refused before the call, naming the
    // argument, and the result is left as it was: a number is no array, an
    // element must suit the array's type, and a number for a class other
    // than Object or a wrapper is never passed as null.
    struct Refusal {
        const char* what;
        const char16_t* method;
        std::function<void(Args&)> args;
        const char* error;
    } const refusals[] = {
        {"a number as an array", u"length", [](Args& a) { a << 1 << u"four"; },
         "argument 1: cannot pass a number as int[]"},
        {"a string element in an int[]", u"length",
         [&](Args& a) {
             items[1] = u"x";
             a.List(&list3) << u"four";
         },
         "argument 1: element 2: cannot pass a string as int"},
        {"a number as a List", u"listKind", [](Args& a) { a << 12345; },
         "argument 1: cannot pass a number as java.util.List"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        Args args;
        c.args(args);
        hValue r;
        Call(fx, c.method, args, &r);
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(TakeError(), c.error);
    }
    // A number for an Object or wrapper parameter is boxed, and comes back
    // as a number.
    Args num;
    num << 12345;
    hValue same;
    Call(fx, u"same", num, &same);
    ASSERT_EQ(same.kind, HVK_HANDLE);
    hValue unboxed;
    EXPECT_EQ(takeRef_(same.object, &unboxed), 1);
    EXPECT_EQ(unboxed.kind, HVK_INT);
    EXPECT_EQ(unboxed.AsInt(), 12345);
    hValue wide;
    Call(fx, u"widen", num, &wide);
    EXPECT_EQ(wide.AsInt64(), 12345);
    // Objects come back as records of their own, whose methods can be called.
    Args self;
    self << fx;
    Call(fx, u"same", self, &same);
    hValue back;
    ASSERT_EQ(takeRef_(same.object, &back), 3);
    ASSERT_EQ(back.kind, HVK_OBJECT);
    HostRef record = HostRef::Retain(back.object);
    Args five;
    five << 5;
    EXPECT_EQ(CallInt(record, u"square", five), 25);
}

TEST_F(SorrelTest, ObjectArgumentsChooseOverloadsByClassAndAreChecked) {
    HostRef fx = New(u"Fixture");
    HostRef list = New(u"java.util.ArrayList");
    HostRef map = New(u"java.util.HashMap");
    ASSERT_TRUE(fx && list && map) << TakeError();
    for (auto [arg, want] : {std::pair{list.get(), u"list"}, std::pair{map.get(), u"map"}}) {
        Args a;
        a << arg;
        hValue r, text;
        Call(fx, u"kind", a, &r);
        ASSERT_EQ(r.kind, HVK_HANDLE) << TakeError();
        ASSERT_EQ(takeRef_(r.object, &text), 1);
        EXPECT_EQ(Text(text), want);
    }
    // An object of another class is refused before the call reaches Java.
    Args wrong;
    wrong << fx;
    hValue r;
    Call(fx, u"listKind", wrong, &r);
    EXPECT_EQ(TakeError(), "argument 1 is a Fixture, not a java.util.List");
}

TEST_F(SorrelTest, StaticMethodsAndFields) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr);
    Args s;
    s << 9;
    EXPECT_EQ(CallInt(fx, u"square", s), 81);
    hValue v;
    Read(fx, u"counter", &v);
    EXPECT_EQ(v.AsInt(), 7);
    hValue w;
    w = 11;
    Write(fx, u"counter", &w);
    Read(fx, u"counter", &v);
    EXPECT_EQ(v.AsInt(), 11);
    Read(fx, u"NAME", &v);
    EXPECT_EQ(Text(v), u"fixture");
}

TEST_F(SorrelTest, FieldsOfEveryKindReadAndWritten) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr);
    // Each primitive field reads as its type's kind (a byte as an int), and
    // takes a value written to it.
    struct Case {
        const char16_t* field;
        int kind;
        long double initial;
        void (*set)(hValue&);
        long double written;
    } const cases[] = {
        {u"flag", HVK_BYTE, 1, [](hValue& x) { x = 0; }, 0},
        {u"small", HVK_INT, -1, [](hValue& x) { x = 100; }, 100},
        {u"shortValue", HVK_SHORT, 300, [](hValue& x) { x = short(-5); }, -5},
        {u"letter", HVK_WCHAR, u'x', [](hValue& x) { x = u'y'; }, u'y'},
        {u"number", HVK_INT, 42, [](hValue& x) { x = 7; }, 7},
        {u"big", HVK_INT64, 1LL << 40, [](hValue& x) { x.SetInt64(-3); }, -3},
        {u"ratio", HVK_FLOAT, 1.5f, [](hValue& x) { x = 0.25; }, 0.25},
        {u"precise", HVK_DOUBLE, 2.25, [](hValue& x) { x = 8.5; }, 8.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.field));
        hValue before, in, after;
        Read(fx, c.field, &before);
        EXPECT_EQ(before.kind, c.kind);
        EXPECT_EQ(before.AsLongDouble(), c.initial);
        c.set(in);
        Write(fx, c.field, &in);
        EXPECT_EQ(TakeError(), "");
        Read(fx, c.field, &after);
        EXPECT_EQ(after.kind, c.kind);
        EXPECT_EQ(after.AsLongDouble(), c.written);
    }
    hValue v;
    Read(fx, u"text", &v);
    EXPECT_EQ(v.kind, HVK_WSTRING);
    EXPECT_EQ(Text(v), u"hello");
    hValue s(u"written");
    Write(fx, u"text", &s);
    Read(fx, u"text", &v);
    EXPECT_EQ(Text(v), u"written");
    // An object field takes another bridge object's Java object.
    HostRef other = New(u"java.util.Vector");
    hValue o;
    o = other;
    Write(fx, u"thing", &o);
    hValue back;
    Read(fx, u"thing", &back);
    EXPECT_EQ(back.kind, HVK_HANDLE);
    EXPECT_NE(+back.object, nullptr);
    releaseRef_(back.object);
}

// Calls from threads the VM has not seen (attached on first use) and from
// several threads at once: each uses its own JNI environment. A thread the
// bridge attached is detached when it ends: the VM does not count it after.
TEST_F(SorrelTest, CallsFromNewAndConcurrentThreads) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr) << TakeError();
    HostRef loading = New(u"Loading");
    ASSERT_NE(loading, nullptr) << TakeError();
    HostRef current = New(u"java.lang.Thread");
    ASSERT_NE(current, nullptr) << TakeError();
    Args none;
    const int before = CallInt(current, u"activeCount", none);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                Args ab;
                ab << t << i;
                const int got = CallInt(fx, u"add", ab);
                if (got != t + i) {
                    ++wrong;
                    ADD_FAILURE() << "add(" << t << ", " << i << ") gave " << got << ": " << TakeError();
                }
            }
            HostRef v = New(u"java.util.Vector");  // objects made on this thread too
            if (!v) {
                ++wrong;
                ADD_FAILURE() << "no Vector: " << TakeError();
            }
            // The thread's context class loader is the class path's, as on
            // the VM's own threads (Java code finding classes or services
            // through it finds the class path's).
            Args none;
            hValue isSystem;
            Call(loading, u"contextLoaderIsSystem", none, &isSystem);
            if (isSystem.kind != HVK_UINT || isSystem.AsInt() != 1) {
                ++wrong;
                ADD_FAILURE() << "no context class loader on a new thread: " << TakeError();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << TakeError();
    EXPECT_EQ(CallInt(current, u"activeCount", none), before);
}

// Objects made and let go on several threads at once, given texts that the
// bridge keeps as Java strings: each keeps its own Java object and text (the
// handles' slots, the class's tables and the kept texts are shared).
TEST_F(SorrelTest, ObjectsMadeAndEndedOnSeveralThreads) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i % 50);
                const std::u16string wide(text.begin(), text.end());
                Args a, b;  // made from a host string, looked for as lent narrow text (as scripts pass it)
                a << wide.c_str();
                b.values[0].SetAString(text.c_str());
                b.list.Append(&b.values[b.n++]);
                HostRef sb = New(u"java.lang.StringBuilder", &a);
                const int at = sb ? CallInt(sb, u"indexOf", b) : -1;
                const int length = sb ? CallInt(sb, u"length") : -1;
                if (at != 0 || length != int(text.size())) {
                    ++wrong;
                    ADD_FAILURE() << text << ": indexOf " << at << ", length " << length << ": " << TakeError();
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// An object written into a field of a class type is checked against it, as
// arguments are; the field keeps its value when the write is refused.
TEST_F(SorrelTest, FieldsRefuseObjectsOfTheWrongClass) {
    HostRef holder = New(u"ListHolder");
    HostRef vec = New(u"java.util.Vector");
    HostRef map = New(u"java.util.HashMap");
    ASSERT_TRUE(holder && vec && map) << TakeError();
    hValue v;
    v = vec;
    Write(holder, u"vector", &v);
    EXPECT_EQ(TakeError(), "");
    hValue m;
    m = map;
    Write(holder, u"vector", &m);
    EXPECT_EQ(TakeError(), "cannot set vector: is a java.util.HashMap, not a java.util.Vector");
    hValue n;
    n = 5;
    Write(holder, u"vector", &n);
    EXPECT_EQ(TakeError(), "cannot set vector: cannot pass a number as java.util.Vector");
    hValue back;
    Read(holder, u"vector", &back);
    ASSERT_EQ(back.kind, HVK_HANDLE);
    hValue taken;
    EXPECT_EQ(takeRef_(back.object, &taken), 3);
    EXPECT_EQ(taken.object && HolmIsObject(taken.object) ? 1 : 0, 1);
    HostRef::Retain(taken.object);  // held and let go: the record, unreferenced so far, ends
}

// A host caller's values are converted by the host's rules (a number for a
// boolean is its AsBool); a front end for scripts asks for Java's, which keep
// booleans and numbers apart. A box takes only what its primitive takes,
// whoever calls.
TEST_F(SorrelTest, BooleansAndNumbersByTheHostsRulesOrByJavas) {
    HostRef fx = New(u"Fixture");
    HostRef flag = New(u"java.util.concurrent.atomic.AtomicBoolean");
    HostRef numbers = New(u"Numbers");
    ASSERT_TRUE(fx && flag && numbers) << TakeError();
    auto useScriptRules = reinterpret_cast<void (*)(int32_t)>(
        dlsym(dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD), "SorrelUseScriptRules"));
    ASSERT_NE(useScriptRules, nullptr);
    const auto boolean = [](int v) { return [v](hValue& x) { x.SetUInt(uint32_t(v)); }; };
    const auto number = [](int v) { return [v](hValue& x) { x = v; }; };
    struct Case {
        const char* what;
        _hobject* target;
        const char16_t* member;  // a method of one argument, or a field
        bool field;
        std::function<void(hValue&)> value;
        const char* hostError;    // "" when the host's rules take it
        const char* scriptError;  // "" when Java's rules take it
    } const cases[] = {
        {"a number for a boolean field", fx.get(), u"flag", true, number(0), "",
         "cannot set flag: cannot pass the number 0 as boolean"},
        {"a boolean for an int field", fx.get(), u"number", true, boolean(1), "",
         "cannot set number: cannot pass the boolean true as int"},
        {"a number for a boolean argument", flag.get(), u"set", false, number(2), "",
         "argument 1: cannot pass the number 2 as boolean"},
        {"a boolean for a boolean", flag.get(), u"set", false, boolean(1), "", ""},
        {"a number beyond a Byte", numbers.get(), u"ofByte", false, number(200),
         "argument 1: 200 does not fit java.lang.Byte", "argument 1: 200 does not fit java.lang.Byte"},
        {"a number for a Boolean", numbers.get(), u"ofBoolean", false, number(1),
         "argument 1: cannot pass the number 1 as java.lang.Boolean",
         "argument 1: cannot pass the number 1 as java.lang.Boolean"},
    };
    for (bool script : {false, true}) {
        useScriptRules(script ? 1 : 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (script ? " (Java's rules)" : " (the host's rules)"));
            Args a;
            c.value(a.values[a.n]);
            a.list.Append(&a.values[a.n++]);
            if (c.field) {
                Write(c.target, c.member, &a.values[0]);
            } else {
                hValue r;
                Call(c.target, c.member, a, &r);
                if (r.kind == HVK_HANDLE) releaseRef_(r.object);
            }
            EXPECT_EQ(TakeError(), script ? c.scriptError : c.hostError);
        }
    }
    useScriptRules(0);
}

TEST_F(SorrelTest, JavaExceptionsBecomeErrorsAndTheBridgeGoesOn) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr);
    hValue r;
    r = 5;
    Args a;
    a << u"broken on purpose";
    Call(fx, u"fail", a, &r);
    std::string err = TakeError();
    EXPECT_NE(err.find("java.lang.IllegalStateException"), std::string::npos) << err;
    EXPECT_NE(err.find("broken on purpose"), std::string::npos) << err;
    EXPECT_EQ(r.AsInt(), 5);  // result untouched
    Args ab;
    ab << 1 << 1;
    EXPECT_EQ(CallInt(fx, u"add", ab), 2);
    // Wrong argument counts are refused, not passed on with garbage.
    Args few;
    few << 1;
    Call(fx, u"join", few, &r);
    EXPECT_NE(TakeError().find("wrong number of arguments"), std::string::npos);
}

// The error a Java exception becomes says where the bridge caught it, then
// the exception's class and, when it has one, ": " and its message.
TEST_F(SorrelTest, JavaExceptionsReadWhereThenClassThenMessage) {
    struct Row {
        const char16_t* cls;
        const char16_t* method;  // null: the constructor, given `arg`
        int arg;                 // -1000: no argument
        const char* error;
    };
    const Row rows[] = {
        // a message
        {u"java.util.ArrayList", u"get", 5, "get: java.lang.IndexOutOfBoundsException: Index 5 out of bounds for length 0"},
        // none: the class alone
        {u"java.util.Vector", u"firstElement", -1000, "firstElement: java.util.NoSuchElementException"},
        // thrown by a constructor
        {u"java.lang.StringBuilder", nullptr, -1, "the constructor failed: java.lang.NegativeArraySizeException: -1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        Args args;
        if (row.arg != -1000) args << row.arg;
        if (!row.method) {
            EXPECT_EQ(New(row.cls, &args), nullptr);
            EXPECT_EQ(TakeError(), row.error);
            continue;
        }
        HostRef o = New(row.cls);
        ASSERT_NE(o, nullptr) << TakeError();
        hValue r;
        Call(o, row.method, args, &r);
        EXPECT_EQ(TakeError(), row.error);
        EXPECT_EQ(CallInt(o, u"size"), 0);  // the bridge goes on
    }
}

TEST_F(SorrelTest, ConstructorsChooseByArgumentsAndFailCleanly) {
    Args one;
    one << 99;
    HostRef fx = New(u"Fixture", &one);
    ASSERT_NE(fx, nullptr) << TakeError();
    hValue v;
    Read(fx, u"number", &v);
    EXPECT_EQ(v.AsInt(), 99);
    Args two;
    two << u"named" << 3;
    HostRef fx2 = New(u"Fixture", &two);
    ASSERT_NE(fx2, nullptr) << TakeError();
    Read(fx2, u"text", &v);
    EXPECT_EQ(Text(v), u"named");
    Args three;
    three << 1 << 2 << 3;
    EXPECT_EQ(New(u"Fixture", &three), nullptr);
    EXPECT_TRUE(HolmHasError());
    // Each new object runs one constructor, the one its arguments choose:
    // no throwaway object is made first.
    Read(fx, u"made", &v);
    const int made = v.AsInt();
    HostRef plain = New(u"Fixture");
    ASSERT_NE(plain, nullptr) << TakeError();
    Read(fx, u"made", &v);
    EXPECT_EQ(v.AsInt(), made + 1);
    HostRef numbered = New(u"Fixture", &one);
    ASSERT_NE(numbered, nullptr) << TakeError();
    Read(fx, u"made", &v);
    EXPECT_EQ(v.AsInt(), made + 2);
    // A record whose constructor has not run gets an object made without
    // arguments as soon as something needs it.
    hVM* vm = HolmVM();
    hFactory* f = fx->factory;
    HostRef bare = HostRef::Adopt(vm->table->NewObjectRecord(vm, f, fx->size));
    ASSERT_NE(bare, nullptr);
    Args name;
    name << u"Fixture";
    hValue created;
    hMethod* create = fx->methods->at(0);  // _Create
    ASSERT_NE(create->code, nullptr);
    reinterpret_cast<NativeMethodFn>(create->code)(bare, create, nullptr, &name.list, &created);
    ASSERT_EQ(+created.object, bare) << TakeError();
    Read(bare, u"number", &v);
    EXPECT_EQ(v.AsInt(), 42);
    Read(fx, u"made", &v);
    EXPECT_EQ(v.AsInt(), made + 3);
}

TEST_F(SorrelTest, TablesHaveTheFixedRecordsAndFields) {
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr);
    auto* t = v->methods;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t->at(0)->name), u"_Create");
    EXPECT_EQ(std::u16string(t->at(1)->name), u"_Release");
    EXPECT_EQ(std::u16string(t->at(2)->name), u"JavaGetFieldMethod");
    EXPECT_EQ(std::u16string(t->at(3)->name), u"JavaSetFieldMethod");
    hField* name = Field(v, u"JavaClassName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Text(name->value), u"java/util/Vector");
    EXPECT_NE(Field(v, u"Clazz"), nullptr);
    EXPECT_NE(Field(v, u"JEnv"), nullptr);
    hFactory* f = v->factory;
    _hobject* cls = f->table->LookupClass(f, u"java/util/Vector");
    ASSERT_NE(cls, nullptr);
    // The class object keeps the fifty listener records; an instance gives them back.
    EXPECT_EQ(+cls->methods->count, t->count + 50);
}

TEST_F(SorrelTest, LaterObjectsOfAClassGetTheSameTablesFromTheKeptDescription) {
    HostRef a = New(u"Fixture");
    Args n;
    n << 5;
    HostRef b = New(u"Fixture", &n);
    ASSERT_TRUE(a && b) << TakeError();
    ASSERT_EQ(a->methods->count, b->methods->count);
    ASSERT_EQ(a->fields->count, b->fields->count);
    for (int i = 0; i < a->methods->count; ++i) {
        hMethod* x = a->methods->at(i);
        hMethod* y = b->methods->at(i);
        EXPECT_EQ(std::u16string(x->name), std::u16string(y->name));
        EXPECT_EQ(x->signature ? std::u16string(x->signature) : u"", y->signature ? std::u16string(y->signature) : u"");
        EXPECT_EQ(x->resultKind, y->resultKind);
    }
    for (int i = 0; i < a->fields->count; ++i)
        EXPECT_EQ(std::u16string(a->fields->at(i)->name), std::u16string(b->fields->at(i)->name));
    // Names on a kept copy are looked up, not scanned: both ways choose the
    // same record for every name and argument count (the first object's
    // table is scanned once its lookup mark is taken away).
    a->methods->at(0)->pluginData = nullptr;
    hFactory* f = a->factory;
    int compared = 0;
    for (int i = 0; i < a->methods->count; ++i) {
        const wchar16* name = a->methods->at(i)->name;
        if (!name) continue;
        for (int argc = 0; argc <= 3; ++argc) {
            Args args;
            for (int k = 0; k < argc; ++k) args << k;
            hMethod* x = f->table->ResolveMethod(f, a, name, &args.list);
            hMethod* y = f->table->ResolveMethod(f, b, name, &args.list);
            ASSERT_EQ(x ? x - a->methods->at(0) : -1, y ? y - b->methods->at(0) : -1)
                << holm::wtext::ToUtf8(name) << " with " << argc;
            compared += x != nullptr;
        }
    }
    EXPECT_GT(compared, 20);
    // The first object's end leaves the kept texts to the others.
    a.Reset();
    HostRef c = New(u"Fixture");
    hValue v;
    Read(b, u"number", &v);
    EXPECT_EQ(v.AsInt(), 5);
    hValue w;
    w = u"changed";
    Write(c, u"text", &w);
    Read(c, u"text", &v);
    EXPECT_EQ(Text(v), u"changed");
    Args ab;
    ab << 2 << 3;
    EXPECT_EQ(CallInt(c, u"add", ab), 5);
}

TEST_F(SorrelTest, WrapNativeMakesAnObjectAroundAHandle) {
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr);
    const int32_t handle = HandleOf(v);
    ASSERT_NE(handle, 0);
    hFactory* f = v->factory;
    HostRef w =
        HostRef::Retain(f->table->WrapNative(f, u"java/util/Vector", reinterpret_cast<void*>(intptr_t(handle))));
    ASSERT_NE(w, nullptr) << TakeError();
    EXPECT_TRUE(w->flags & 8);
    EXPECT_TRUE(w->flags & 2);
    EXPECT_EQ(Text(Field(w, u"JavaClassName")->value), u"exitclass");
    Args a;
    a << u"shared";
    hValue r;
    Call(w, u"add", a, &r);
    EXPECT_EQ(CallInt(v, u"size"), 1);  // the same Java object
    EXPECT_EQ(f->table->WrapNative(f, u"java/util/Vector", nullptr), nullptr);
    EXPECT_EQ(f->table->WrapNative(f, u"java/util/Vector", reinterpret_cast<void*>(intptr_t(999999))), nullptr);
    EXPECT_EQ(f->table->WrapNative(f, u"not/Registered", reinterpret_cast<void*>(intptr_t(handle))), nullptr);
}

// LBridge.SetNotJavaClass: 0 wraps handles of registered classes only, 1
// refuses every class and wrap, 2 wraps any Java class by handle.
TEST_F(SorrelTest, NotJavaClassModes) {
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr);
    const int32_t handle = HandleOf(v);
    hFactory* f = v->factory;
    JNIEnv* jenv = Jni(v);
    ASSERT_NE(jenv, nullptr);
    jclass bridge = jenv->FindClass("LBridge");
    jmethodID set = jenv->GetStaticMethodID(bridge, "SetNotJavaClass", "(I)V");
    ASSERT_NE(set, nullptr);
    void* h = reinterpret_cast<void*>(intptr_t(handle));
    struct Case {
        int mode;
        bool createsClasses, wrapsRegistered, wrapsUnregistered;
    } const cases[] = {{1, false, false, false}, {2, false, true, true}, {0, true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        jenv->CallStaticVoidMethod(bridge, set, jint(c.mode));
        ASSERT_FALSE(jenv->ExceptionCheck());  // checked before the next JNI call (-Xcheck:jni)
        EXPECT_EQ(f->table->CreateClass(f, u"java.util.Stack") != nullptr, c.createsClasses);
        for (auto [name, want] : {std::pair{u"java/util/Vector", c.wrapsRegistered},
                                  std::pair{u"java/util/AbstractCollection", c.wrapsUnregistered}}) {
            _hobject* w = f->table->WrapNative(f, name, h);
            EXPECT_EQ(w != nullptr, want);
            HostRef::Retain(w);  // held and let go: the wrapper ends
        }
    }
    jenv->DeleteLocalRef(bridge);
}

TEST_F(SorrelTest, ManyCallsLeaveTheHostStoreFlat) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr);
    HolmCounters c0, c1;
    Args s;
    s << u"text";
    hValue r;
    Call(fx, u"greet", s, &r);
    releaseRef_(r.object);
    HolmGetCounters(&c0);
    for (int i = 0; i < 20000; ++i) {
        Call(fx, u"greet", s, &r);
        releaseRef_(r.object);
        r.object = nullptr;
    }
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.blocks, c0.blocks);
    EXPECT_EQ(c1.strings, c0.strings);
}

// A record that made its handle gives it back when it ends, so the peer's
// table does not grow with objects made and dropped; a wrapped handle stays.
TEST_F(SorrelTest, ReleasedObjectsGiveTheirHandlesBack) {
    int32_t first = 0, highest = 0;
    for (int i = 0; i < 200; ++i) {
        Args text;
        text << u"x";
        HostRef o = New(u"java.lang.StringBuilder", &text);
        ASSERT_NE(o, nullptr) << TakeError();
        if (!first) first = HandleOf(o);
        highest = std::max(highest, HandleOf(o));
    }
    EXPECT_LE(highest, first + 2);
    HostRef v = New(u"java.util.Vector");
    hFactory* f = v->factory;
    _hobject* w = f->table->WrapNative(f, u"java/util/Vector", reinterpret_cast<void*>(intptr_t(HandleOf(v))));
    ASSERT_NE(w, nullptr);
    HostRef::Retain(w);  // held and let go: the wrapper ends
    EXPECT_EQ(CallInt(v, u"size"), 0);  // the owner's handle still works
}

// The handles of records made here and those the peer's setObject gives live
// in one table: each finds its object through getObject, a record's handle is
// emptied when the record ends and used again, and the peer's own stay.
TEST_F(SorrelTest, HandlesOfBothSidesShareThePeersTable) {
    void* lib = dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD);
    auto getObject = reinterpret_cast<jobject(STDCALL*)(int32_t, JavaVM**)>(dlsym(lib, "getObject"));
    auto setObject = reinterpret_cast<int32_t(STDCALL*)(jobject)>(dlsym(lib, "setObject"));
    ASSERT_TRUE(getObject && setObject);
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr) << TakeError();
    JNIEnv* jni = Jni(v);
    JavaVM* vm;
    const int32_t made = HandleOf(v);
    jobject vector = jni->NewGlobalRef(getObject(made, &vm));
    ASSERT_NE(vector, nullptr);
    const int32_t own = setObject(vector);
    ASSERT_GT(own, 0);
    EXPECT_NE(own, made);
    EXPECT_TRUE(jni->IsSameObject(getObject(own, &vm), vector));
    v.Reset();
    EXPECT_EQ(getObject(made, &vm), nullptr);
    EXPECT_TRUE(jni->IsSameObject(getObject(own, &vm), vector));
    HostRef next = New(u"java.util.Vector");
    ASSERT_NE(next, nullptr) << TakeError();
    EXPECT_EQ(HandleOf(next), made);  // the slot is used again
    jobject other = getObject(made, &vm);
    EXPECT_TRUE(other && !jni->IsSameObject(other, vector));
    jni->DeleteGlobalRef(vector);
}

// The Java heap in use after a full collection, through raw JNI.
int64_t UsedHeapAfterGc(JNIEnv* env) {
    jclass runtimeClass = env->FindClass("java/lang/Runtime");
    jobject runtime = env->CallStaticObjectMethod(
        runtimeClass, env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;"));
    jmethodID gc = env->GetMethodID(runtimeClass, "gc", "()V");
    for (int i = 0; i < 3; ++i) env->CallVoidMethod(runtime, gc);
    const int64_t used = env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "totalMemory", "()J")) -
                         env->CallLongMethod(runtime, env->GetMethodID(runtimeClass, "freeMemory", "()J"));
    env->DeleteLocalRef(runtime);
    env->DeleteLocalRef(runtimeClass);
    return used;
}

// A million calls from one thread, with string arguments and results, object
// arguments and thrown exceptions: the host store stays flat and no local
// reference survives a call (a leaked one would keep its string alive). The
// warm-up is whole; the rounds after it are the soak's count.
TEST_F(SorrelTest, SoakMillionCallsKeepMemoryFlat) {
    HostRef fx = New(u"Fixture");
    ASSERT_NE(fx, nullptr);
    JNIEnv* jenv = Jni(fx);
    ASSERT_NE(jenv, nullptr);
    Args text, object, why;
    text << u"a text long enough to be noticed if it were kept";
    object << fx;
    why << u"planned";
    auto round = [&](int n) {
        hValue r;
        for (int i = 0; i < n; ++i) {
            Call(fx, u"greet", text, &r);
            releaseRef_(r.object);
            r.object = nullptr;
            Call(fx, u"same", object, &r);
            releaseRef_(r.object);
            r.object = nullptr;
            if (i % 100 == 0) {
                Call(fx, u"fail", why, &r);
                TakeError();
            }
        }
    };
    round(10000);
    HolmCounters c0, c1;
    HolmGetCounters(&c0);
    const int64_t heap0 = UsedHeapAfterGc(jenv);
    round(holm_test::SoakCount("call rounds after the warm-up", 500000));
    const int64_t heap1 = UsedHeapAfterGc(jenv);
    HolmGetCounters(&c1);
    EXPECT_EQ(c1.blocks, c0.blocks);
    EXPECT_EQ(c1.strings, c0.strings);
    EXPECT_EQ(c1.objects, c0.objects);
    EXPECT_LT(heap1 - heap0, int64_t(8) << 20) << "Java heap grew from " << heap0 << " to " << heap1;
}

}  // namespace

// The peer's proxy natives are reachable from any class of the unnamed
// package: what is no proxy call is refused with an exception, never read.
TEST_F(SorrelTest, ProxyNativesRefuseWhatIsNoProxyCall) {
    HostRef v = New(u"java.util.Vector");
    ASSERT_NE(v, nullptr) << TakeError();
    JNIEnv* jni = Jni(v);
    jclass bridge = jni->FindClass("LBridge");
    ASSERT_NE(bridge, nullptr);
    jmethodID number = jni->GetStaticMethodID(bridge, "ProxyMethod", "(Ljava/lang/String;Ljava/lang/String;)I");
    jmethodID value = jni->GetStaticMethodID(bridge, "ProxyValue", "(JIIJJJ[Ljava/lang/Object;Z)J");
    jmethodID object = jni->GetStaticMethodID(bridge, "ProxyObject", "(JIIJJJ[Ljava/lang/Object;Z)Ljava/lang/Object;");
    ASSERT_TRUE(number && value && object);
    auto numberOf = [&](const char* name, const char* type) {
        jstring n = jni->NewStringUTF(name);
        jstring t = jni->NewStringUTF(type);
        const jint k = jni->CallStaticIntMethod(bridge, number, n, t);
        EXPECT_FALSE(jni->ExceptionCheck());  // checked before the next JNI call (-Xcheck:jni)
        jni->DeleteLocalRef(n);
        jni->DeleteLocalRef(t);
        return k;
    };
    const jint compare = numberOf("compare", "int");
    ASSERT_GT(compare, 0);
    EXPECT_EQ(numberOf("compare", "int"), compare);
    EXPECT_NE(numberOf("compare", "java.lang.Object"), compare);
    hEnv* env = HolmEnv();
    const jlong live = jlong(env->table->ObjectId(env, v));
    jclass integer = jni->FindClass("java/lang/Integer");
    jobjectArray one = jni->NewObjectArray(1, integer, nullptr);
    // The exception each bad call leaves, by class name.
    // (Its local references end with it, and each call is checked for an
    // exception before the next: -Xcheck:jni counts both.)
    auto thrown = [&]() -> std::string {
        jthrowable e = jni->ExceptionOccurred();
        if (!e) return "none";
        jni->ExceptionClear();
        if (jni->PushLocalFrame(8) != JNI_OK) return "(no frame)";
        jclass c = jni->GetObjectClass(e);
        jstring name = static_cast<jstring>(
            jni->CallObjectMethod(c, jni->GetMethodID(jni->FindClass("java/lang/Class"), "getName", "()Ljava/lang/String;")));
        std::string out = "(no name)";
        if (jni->ExceptionCheck()) {
            jni->ExceptionClear();
        } else {
            const char* utf = jni->GetStringUTFChars(name, nullptr);
            out = utf;
            jni->ReleaseStringUTFChars(name, utf);
        }
        jni->PopLocalFrame(nullptr);
        jni->DeleteLocalRef(e);
        return out;
    };
    struct Case {
        jlong id;
        jint method, count;
        jlong kinds;
        jobjectArray args;
        const char* exception;
    };
    const Case cases[] = {
        {live, 0, 0, 0, nullptr, "java.lang.IllegalArgumentException"},          // no method of that number
        {live, 1 << 30, 0, 0, nullptr, "java.lang.IllegalArgumentException"},
        {live, compare, 2, 0, nullptr, "java.lang.IllegalArgumentException"},    // arguments counted, none given
        {live, compare, -1, 0, one, "java.lang.IllegalArgumentException"},
        {live, compare, 33, 0, one, "java.lang.IllegalArgumentException"},       // more than a host call takes
        {0, compare, 0, 0, nullptr, "java.lang.IllegalStateException"},          // no host object
        {live, compare, 2, 9 << 4, one, "java.lang.ArrayIndexOutOfBoundsException"},  // fewer given than counted
    };
    for (const Case& c : cases) {
        jni->CallStaticLongMethod(bridge, value, c.id, c.method, c.count, c.kinds, jlong(0), jlong(0), c.args, JNI_TRUE);
        EXPECT_EQ(thrown(), c.exception) << "ProxyValue " << c.method << " " << c.count;
        jni->CallStaticObjectMethod(bridge, object, c.id, c.method, c.count, c.kinds, jlong(0), jlong(0), c.args, JNI_TRUE);
        EXPECT_EQ(thrown(), c.exception) << "ProxyObject " << c.method << " " << c.count;
    }
    // A host object without the method: ProxyObject answers NO_METHOD, ProxyValue throws its marker.
    jobject none = jni->CallStaticObjectMethod(bridge, object, live, compare, 0, jlong(0), jlong(0), jlong(0), nullptr, JNI_TRUE);
    EXPECT_EQ(thrown(), "none");
    jobject marker = jni->GetStaticObjectField(bridge, jni->GetStaticFieldID(bridge, "NO_METHOD", "Ljava/lang/Object;"));
    EXPECT_TRUE(none && jni->IsSameObject(none, marker));
    jni->CallStaticLongMethod(bridge, value, live, compare, 0, jlong(0), jlong(0), jlong(0), nullptr, JNI_TRUE);
    EXPECT_EQ(thrown(), "LBridge$NoScriptMethod");
    TakeError();
}

TEST_F(SorrelTest, HostKindsChooseOverloadsByJavasPhases) {
    // What a host caller passes (kinds a script does not make among them)
    // chooses as Java would: widening before boxing before variable arity,
    // the most specific of those that apply, the bridge's narrowing last,
    // and a call that two overloads fit alike refused with both named.
    HostRef p = New(u"Phases");
    ASSERT_NE(p, nullptr) << TakeError();
    using Make = std::function<void(hValue*)>;
    const Make shortFive = [](hValue* v) { *v = short(5); };
    const Make charQ = [](hValue* v) { *v = wchar16(u'q'); };
    const Make byteSeven = [](hValue* v) { v->SetByte(7); };
    const Make text = [](hValue* v) { *v = u"t"; };
    const Make one = [](hValue* v) { v->SetUInt(1); };
    const Make floatHalf = [](hValue* v) { *v = 0.5f; };
    struct Case {
        const char16_t* method;
        std::vector<Make> args;
        const char16_t* chosen;   // null: refused
        const char* refusal;      // part of the message
    };
    const Case cases[] = {
        {u"widen", {shortFive}, u"long", nullptr},
        {u"widen", {charQ}, u"long", nullptr},
        {u"prim", {charQ}, u"int", nullptr},
        {u"prim", {one}, u"int", nullptr},  // a host's 1 for an int: its own rule
        {u"narrow", {byteSeven}, u"short", nullptr},
        {u"single", {charQ}, u"char q", nullptr},
        {u"box", {floatHalf}, u"Object", nullptr},
        {u"fixed", {shortFive, byteSeven}, u"int, int", nullptr},
        {u"crossed", {text, text}, nullptr, "the call of crossed is ambiguous"},
        {u"serial", {text}, nullptr, "serial(java.io.Serializable)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(holm::wtext::ToUtf8(c.method));
        std::vector<hValue> values(c.args.size());
        hAutoArg list;
        for (size_t i = 0; i < c.args.size(); ++i) {
            c.args[i](&values[i]);
            list.Append(&values[i]);
        }
        hValue r;
        hEnv* env = HolmEnv();
        env->table->Invoke(env, nullptr, p, nullptr, nullptr, 0, c.method, &list, &r);
        if (c.chosen) {
            ASSERT_EQ(r.kind, HVK_HANDLE) << TakeError();
            hValue chosen;
            ASSERT_EQ(takeRef_(r.object, &chosen), 1);
            EXPECT_EQ(Text(chosen), c.chosen);
        } else {
            EXPECT_TRUE(HolmHasError());
            EXPECT_NE(TakeError().find(c.refusal), std::string::npos);
        }
    }
}

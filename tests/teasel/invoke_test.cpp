// Calls and properties of .NET objects through teasel, and the conversion of
// values both ways, against the real Mono runtime.
#include <gtest/gtest.h>
#include <mono/metadata/exception.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "holm/runtime.h"
#include "holm/host/wtext.h"
#include "teasel/entry_points.h"
#include "teasel/teasel.h"
#include "mono_runtime.h"
#include "../host_support.h"

extern "C" teasel::Thunks* TeaselThunks();

namespace {

using namespace holm_test;

// Reads exactly length UTF-16 units from the value's string record, without relying on a
// terminator, and yields empty text when there is no record or no buffer, so a failed or void
// result compares equal to "".
std::string U8(const hValue& v) {
    return v.string && v.string->buffer ? holm::wtext::ToUtf8(std::u16string(v.string->buffer, size_t(v.string->length)))
                                        : "";
}

// The factory whose WrapNative makes host objects around .NET peers: a
// record of this factory holding the peer at offset 0, as the plug-in does.
hFactory* g_factory = nullptr;
// Every type name WrapPeer was given, in call order and never cleared; checks read back() just
// after the call that should have wrapped something.
std::vector<std::u16string> g_wrappedNames;

// Installed as WrapNative of the suite's factory, so every object result of a .NET call becomes a
// bare host record whose peer is the native pointer; the tests treat that pointer as a heap CMType
// that they must release and delete themselves.
_hobject* STDCALL WrapPeer(hFactory* factory, const wchar16* name, void* native) {
    g_wrappedNames.emplace_back(name);
    hVM* vm = HolmVM();
    _hobject* obj = vm->table->NewObjectRecord(vm, factory, int32_t(sizeof(_hobject)));
    obj->factory = factory;
    obj->peer = native;
    // The tests pair each wrapped result with exactly one HolmRelease before deleting its peer.
    HolmRetain(obj);
    return obj;
}

// The members of a peer by "name(params)" (methods) or name (properties).
struct Members {
    // Keyed as name plus the parameter text teasel reports, for example "Join(System.String
    // a,System.String b)": commas without spaces, and by-ref parameters written like "Int32&
    // result".
    std::map<std::string, CMObject*> methods;
    std::map<std::string, CMPropertyInfo*> properties;
    // The maps own every info they hold, so the Members object must outlive any call made through
    // them.
    ~Members() {
        for (auto& [k, m] : methods) delete m;
        for (auto& [k, p] : properties) delete p;
    }
    // Constructor infos are not kept, so each one is deleted as soon as it arrives.
    static void STDCALL Ctor(void*, CMObject* i, wchar16*, wchar16*, wchar16*) { delete i; }
    // c is the Members passed to _RecvObjectFields. A second method with the same key replaces the
    // first, which is deleted so each key owns exactly one CMObject. The third text is ignored
    // here.
    static void STDCALL Method(void* c, CMObject* i, wchar16* n, wchar16* p, wchar16*) {
        auto& m = static_cast<Members*>(c)->methods[holm::wtext::ToUtf8(n) + "(" + holm::wtext::ToUtf8(p) + ")"];
        delete m;
        m = i;
    }
    // Properties are keyed by bare name. The tests read them with operator[], so an unknown name
    // yields nullptr rather than throwing.
    static void STDCALL Property(void* c, CMPropertyInfo* i, wchar16* n, wchar16*) {
        auto& p = static_cast<Members*>(c)->properties[holm::wtext::ToUtf8(n)];
        delete p;
        p = i;
    }
};

class InvokeTest : public ::testing::Test {
protected:
    // Order matters: the factory's WrapNative is replaced before SetDefaultVM hands the factory to
    // teasel, so every object result is wrapped by WrapPeer.
    static void SetUpTestSuite() {
        holm::iface::SetInterfaceVM(HolmVM());
        g_factory = HolmEnv()->table->NewFactory(HolmEnv());
        g_factory->table->WrapNative = WrapPeer;
        SetDefaultVM(HolmVM(), HolmEnv(), g_factory, u"");
        // Static because only a raw pointer is passed on, and the buffer must stay alive for the
        // whole suite. Each byte of the macro is widened on its own, one char16_t per byte.
        static std::u16string a;
        for (const char* c = HOLM_TEASEL_LIB_A; *c; ++c) a += char16_t(*c);
        CMType::SetDotNETLibraryFileName(a.data());
    }
    // Clearing the error slot first means each test's TakeError checks see only that test's own
    // calls.
    void SetUp() override {
        TakeError();
        ASSERT_TRUE(calls_._Create(u"Holm.Tests.Calls")) << TakeError();
        calls_._RecvObjectFields(&members_, Members::Ctor, Members::Method, Members::Property);
    }
    void TearDown() override { calls_._Release(); }

    // Unlike map::at, an unknown key records a failure naming the key and returns nullptr, so the
    // test goes on.
    CMObject* M(const std::string& key) {
        auto it = members_.methods.find(key);
        EXPECT_NE(it, members_.methods.end()) << key;
        return it == members_.methods.end() ? nullptr : it->second;
    }
    // Calls a one-argument method with v; returns the result value's text.
    std::string KindOf(hValue* v) {
        hAutoArg args;
        args.Append(v);
        hValue r;
        calls_._Invoke(M("KindOf(System.Object o)"), &args, &r);
        return U8(r);
    }

    CMType calls_;
    Members members_;
};

TEST_F(InvokeTest, HostValuesArriveAsTheTableSays) {
    struct Case {
        const char* what;
        std::function<void(hValue*)> make;
        const char* kind;  // the .NET type and ToString() the method saw
    };
    // Some rows show conversions that are not one-to-one: int64 arrives as System.UInt64, and
    // narrow text has no string form, so it becomes a plain System.Object. Void and kind 0 both
    // arrive as null.
    const Case cases[] = {
        {"uint", [](hValue* v) { v->SetUInt(7); }, "System.UInt32:7"},
        {"byte", [](hValue* v) { v->SetByte(200); }, "System.Byte:200"},
        {"wchar", [](hValue* v) { *v = wchar16(u'Z'); }, "System.Char:Z"},
        {"short", [](hValue* v) { *v = short(-3); }, "System.Int16:-3"},
        {"float", [](hValue* v) { *v = 1.5f; }, "System.Single:1.5"},
        {"double", [](hValue* v) { *v = 2.25; }, "System.Double:2.25"},
        {"int", [](hValue* v) { *v = 42; }, "System.Int32:42"},
        {"int64", [](hValue* v) { v->SetInt64(5); }, "System.UInt64:5"},
        {"text", [](hValue* v) { *v = u"abc"; }, "System.String:abc"},
        {"text 1", [](hValue* v) { *v = u"1"; }, "System.String:1"},
        {"text 012", [](hValue* v) { *v = u"012"; }, "System.String:012"},  // a leading digit 0 too
        {"text 0", [](hValue* v) { *v = u"0"; }, "System.String:0"},
        {"empty text", [](hValue* v) { *v = u""; }, "System.String:"},
        {"text without storage", [](hValue* v) { v->kind = HVK_WSTRING; }, "System.String:"},
        {"narrow text", [](hValue* v) { v->SetAString("x"); }, "System.Object:System.Object"},
        {"void", [](hValue* v) { v->kind = HVK_VOID; }, "null"},
        {"no value", [](hValue* v) { v->kind = 0; }, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hValue v;
        c.make(&v);
        // Streaming TakeError shows the bridge's reason when a case fails.
        EXPECT_EQ(KindOf(&v), c.kind) << TakeError();
    }
    // A host object of no peer has no .NET form: refused, not null.
    hValue plain;
    // A plain host object has no peer, so the conversion refuses it with the argument's position
    // in the message instead of passing null.
    plain = HolmNewPlainObject();
    HolmRetain(plain.object);
    EXPECT_EQ(KindOf(&plain), "");
    EXPECT_NE(TakeError().find("argument 1: a script object is not a .NET object"), std::string::npos);
}

TEST_F(InvokeTest, ObjectArgumentsAreTheirInstancesOrTheirTypes) {
    // A .NET-backed host object (made by the object branch of a result)
    // arrives as its instance; where the parameter is a Type, as its type.
    CMType list;
    ASSERT_TRUE(list._Create(u"System.Collections.ArrayList"));
    hAutoArg one;
    hValue listValue;
    // A handle value carries the .NET instance itself rather than a host record.
    listValue.kind = HVK_HANDLE;
    listValue.object = reinterpret_cast<_hobject*>(list.instance);
    one.Append(&listValue);
    hValue echoed;
    calls_._Invoke(M("Echo(System.Object o)"), &one, &echoed);
    // Echo returns the same ArrayList as System.Object, so it comes back through WrapPeer as an
    // object value.
    ASSERT_EQ(echoed.kind, HVK_OBJECT) << TakeError();
    _hobject* const echoedObject = echoed.object;  // (a packed field: read by value)
    ASSERT_NE(echoedObject, nullptr);
    EXPECT_EQ(g_wrappedNames.back(), u"System.Collections.ArrayList");
    hValue objectValue;
    // Passing the wrapped host object back shows that it unwraps to the instance, and to the
    // instance's type where the parameter is a Type.
    objectValue = echoed.object;
    EXPECT_EQ(KindOf(&objectValue), "System.Collections.ArrayList:System.Collections.ArrayList");
    hAutoArg typed;
    typed.Append(&objectValue);
    hValue name;
    calls_._Invoke(M("TypeName(System.Type t)"), &typed, &name);
    EXPECT_EQ(U8(name), "System.Collections.ArrayList");
    // The peer pointer is read before the host record is released, because the record may end with
    // that release. The CMType is then released and deleted.
    CMType* peer = static_cast<CMType*>(echoed.object->peer);
    HolmRelease(echoed.object);
    peer->_Release();
    delete peer;
    list._Release();
}

TEST_F(InvokeTest, ResultsComeBackAsTheTableSays) {
    hAutoArg none;
    hValue r;
    // Presetting r to 99 makes it visible that void and null results leave the result untouched.
    r = 99;
    calls_._Invoke(M("Touch()"), &none, &r);
    EXPECT_EQ(r.AsInt(), 99) << "void leaves the result as given";
    calls_._Invoke(M("NullResult()"), &none, &r);
    EXPECT_EQ(r.AsInt(), 99) << "null leaves the result as given";
    hAutoArg x;
    hValue seven;
    seven = 7;
    x.Append(&seven);
    calls_._Invoke(M("Twice(Int32 x)"), &x, &r);
    EXPECT_EQ(r.kind, HVK_INT);
    EXPECT_EQ(r.AsInt(), 14);
    // A static method goes through the same _Invoke path and needs no instance.
    calls_._Invoke(M("Square(Int32 x)"), &x, &r);  // a static method
    EXPECT_EQ(r.AsInt(), 49);
    hAutoArg ab;
    hValue a(u"a"), b(u"b");
    ab.Append(&a);
    ab.Append(&b);
    calls_._Invoke(M("Join(System.String a,System.String b)"), &ab, &r);
    EXPECT_EQ(r.kind, HVK_WSTRING);
    EXPECT_EQ(U8(r), "a|b");
    hValue d;
    // The three texts reach the method verbatim: "x y" keeps its space, and "2.5" stays a string.
    calls_._InvokeDelegate(M("Three(System.String a,System.String b,System.String c)"), const_cast<wchar16*>(u"1"),
                           const_cast<wchar16*>(u"x y"), const_cast<wchar16*>(u"2.5"), &d);
    EXPECT_EQ(U8(d), "1+x y+2.5");
    EXPECT_EQ(TakeError(), "");
}

TEST_F(InvokeTest, PropertiesReadAndWritten) {
    struct Case {
        const char* name;
        int32_t kind;
        const char* text;  // for texts
        int number;
        const char* wrapped;  // the full name WrapNative was given, for objects
    } const cases[] = {
        {"Text", HVK_WSTRING, "hello", 0, nullptr},
        {"Number", HVK_INT, nullptr, 0, nullptr},
        {"Small", HVK_SHORT, nullptr, -7, nullptr},
        {"Letter", HVK_INT, nullptr, 65, nullptr},
        {"High", HVK_INT, nullptr, 65535, nullptr},  // a character's code (as a short, U+FFFF read -1)
        {"Flag", HVK_OBJECT, nullptr, 0, "System.Boolean"},
        {"Big", HVK_OBJECT, nullptr, 0, "System.Int64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hValue v;
        // Starting from a string forces the getter to give up an owned string before a number or
        // object goes in.
        v = u"a string first";  // released before a number or object goes in
        calls_._GetField(members_.properties[c.name], &v);
        EXPECT_EQ(TakeError(), "");
        EXPECT_EQ(v.kind, c.kind);
        if (c.text) {
            EXPECT_EQ(U8(v), c.text);
        }
        // Letter and High show that a Char property comes back as an int code, so U+FFFF reads
        // 65535.
        if (c.kind == HVK_INT || c.kind == HVK_SHORT) {
            EXPECT_EQ(v.AsInt(), c.number);
        }
        // Boolean and Int64 have no host kind in this table, so they come back wrapped as objects
        // and need the same cleanup as other wrapped results.
        if (c.wrapped) {
            EXPECT_EQ(holm::wtext::ToUtf8(g_wrappedNames.back()), c.wrapped);
            _hobject* const object = v.object;  // (a packed field: read by value)
            ASSERT_NE(object, nullptr);
            auto* peer = static_cast<CMType*>(v.object->peer);
            HolmRelease(v.object);
            peer->_Release();
            delete peer;
        }
    }
    hValue missing;
    missing = 5;
    calls_._GetField(members_.properties["Missing"], &missing);
    // Unlike a null method result, which leaves the result as given, a null property value clears
    // it to kind 0.
    EXPECT_EQ(missing.kind, 0) << "a null property value is no value";
    hValue n;
    n = 12;
    // The write is checked by reading the property back.
    calls_._SetField(members_.properties["Number"], &n);
    hValue back;
    calls_._GetField(members_.properties["Number"], &back);
    EXPECT_EQ(back.AsInt(), 12);
    hValue t(u"written");
    calls_._SetField(members_.properties["Text"], &t);
    calls_._GetField(members_.properties["Text"], &back);
    EXPECT_EQ(U8(back), "written");
    EXPECT_EQ(TakeError(), "");
}

TEST_F(InvokeTest, FailuresAreReportedAndTheBridgeGoesOn) {
    hValue r;
    // The preset 5 shows that a failed call leaves the result as given.
    r = 5;
    hAutoArg why;
    hValue text(u"broken on purpose");
    why.Append(&text);
    calls_._Invoke(M("Fail(System.String why)"), &why, &r);
    EXPECT_EQ(TakeError(), "System.InvalidOperationException: broken on purpose") << "the inner exception";
    EXPECT_EQ(r.AsInt(), 5);
    hAutoArg wrongCount;
    // An empty argument list for a one-parameter method fails with TargetParameterCountException.
    calls_._Invoke(M("Twice(Int32 x)"), &wrongCount, &r);
    EXPECT_NE(TakeError().find("TargetParameterCountException"), std::string::npos);
    hAutoArg wrongType;
    hValue s(u"x");
    wrongType.Append(&s);
    // A string passed for an Int32 parameter fails with ArgumentException.
    calls_._Invoke(M("Twice(Int32 x)"), &wrongType, &r);
    EXPECT_NE(TakeError().find("ArgumentException"), std::string::npos);
    calls_._GetField(members_.properties["Broken"], &r);
    EXPECT_EQ(TakeError(), "System.NotSupportedException: broken getter");
    EXPECT_EQ(r.AsInt(), 5);
    hValue wrong(u"not a number");
    calls_._SetField(members_.properties["Number"], &wrong);
    EXPECT_NE(TakeError().find("ArgumentException"), std::string::npos);
    // And then a normal call.
    hAutoArg x;
    hValue three;
    three = 3;
    x.Append(&three);
    // A normal call after all the failures still works and leaves the error slot empty.
    calls_._Invoke(M("Twice(Int32 x)"), &x, &r);
    EXPECT_EQ(r.AsInt(), 6);
    EXPECT_EQ(TakeError(), "");
}

// Managed entry points that throw past Teasel.Bridge (as an asynchronous
// exception would): each call site reports what escapes. These four once
// dropped it without a word.
MonoObject* ThrowingTypeOf(MonoObject*, MonoException** exc) {
    *exc = mono_get_exception_invalid_operation("thrown on purpose");
    return nullptr;
}
MonoString* ThrowingFullName(MonoObject*, MonoException** exc) {
    *exc = mono_get_exception_invalid_operation("thrown on purpose");
    return nullptr;
}
int32_t ThrowingArrayLength(MonoObject*, MonoException** exc) {
    *exc = mono_get_exception_invalid_operation("thrown on purpose");
    // Returning 7 lets the test show that the caller reports -1 instead of this value.
    return 7;
}
void ThrowingWait(MonoException** exc) { *exc = mono_get_exception_invalid_operation("thrown on purpose"); }

TEST_F(InvokeTest, EscapedExceptionsReachTheErrorSlot) {
    teasel::Thunks* thunks = TeaselThunks();
    ASSERT_NE(thunks, nullptr);
    // Each block restores the table before calling TakeError, so a failed expectation cannot leave
    // a throwing thunk in place for later code.
    const teasel::Thunks saved = *thunks;
    const std::string kThrown = "System.InvalidOperationException: thrown on purpose";
    // An object[] back from a call: Echo of a script's table.
    hValue items[2];
    items[0] = 1;
    items[1] = 2;
    // The list and its items are locals that table points at, so they must outlive every echo
    // call.
    hValueList list{2, items};
    hValue table;
    table.kind = HVK_LIST;
    table.object = reinterpret_cast<_hobject*>(&list);
    auto echo = [&](hValue* r) {
        hAutoArg args;
        args.Append(&table);
        calls_._Invoke(M("Echo(System.Object o)"), &args, r);
    };
    {
        SCOPED_TRACE("the type of an object a call gave back");
        // The full name is looked up when the returned object[] is wrapped.
        thunks->fullName = ThrowingFullName;
        hValue r;
        echo(&r);
        *thunks = saved;
        EXPECT_EQ(TakeError(), kThrown);
    }
    {
        SCOPED_TRACE("an array's length");
        hValue r;
        echo(&r);
        ASSERT_EQ(r.kind, HVK_OBJECT);
        _hobject* made = r.object;  // a copy: the value record is packed
        ASSERT_NE(made, nullptr);
        auto* peer = static_cast<CMType*>(made->peer);
        // The real length of the two-item array, read before the thunk is swapped.
        EXPECT_EQ(peer->_ArrayLength(), 2);
        thunks->arrayLength = ThrowingArrayLength;
        // When the thunk throws, the length is reported as -1 and the exception goes to the error
        // slot.
        EXPECT_EQ(peer->_ArrayLength(), -1);
        *thunks = saved;
        EXPECT_EQ(TakeError(), kThrown);
    }
    {
        SCOPED_TRACE("the type of an object a peer is made for");
        CMType peer(nullptr);
        thunks->typeOf = ThrowingTypeOf;
        // The peer is made from the Calls object's managed instance, which needs that object's
        // type.
        peer._Create(calls_.instance->ThisObject());
        *thunks = saved;
        EXPECT_EQ(TakeError(), kThrown);
        peer._Release();
    }
    {
        SCOPED_TRACE("waiting for finalizers");
        thunks->waitForFinalizers = ThrowingWait;
        // Releasing all peers waits for finalizers through the swapped thunk.
        CMType::_ReleaseAll();
        *thunks = saved;
        EXPECT_EQ(TakeError(), kThrown);
    }
    // And the bridge goes on.
    hValue r;
    // With the real thunks back, the same echo succeeds and leaves no error.
    echo(&r);
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(r.kind, HVK_OBJECT);
}

TEST_F(InvokeTest, OutValuesWaitForTheCallersThreadUntilAsked) {
    CMType int32;
    ASSERT_TRUE(int32._Create(u"System.Int32")) << TakeError();
    Members members;
    int32._RecvObjectFields(&members, Members::Ctor, Members::Method, Members::Property);
    CMObject* tryParse = members.methods["TryParse(System.String s,Int32& result)"];
    CMObject* parse = members.methods["Parse(System.String s)"];
    ASSERT_TRUE(tryParse && parse);
    // TryParse requires only 1 argument because its out parameter may be left off.
    EXPECT_EQ(CMType::RequiredArguments(tryParse), 1) << "an out parameter may be left off";
    EXPECT_EQ(CMType::RequiredArguments(M("Twice(Int32 x)")), 1);
    auto call = [&](CMObject* method, const char16_t* text) {
        hAutoArg args;
        hValue v(text);
        args.Append(&v);
        hValue r;
        int32._Invoke(method, &args, &r);
        // TryParse's Boolean result comes back wrapped, so it is released like any other wrapped
        // object.
        if (r.kind == HVK_OBJECT && r.object) {  // a wrapped Boolean
            _hobject* made = r.object;
            auto* peer = static_cast<CMType*>(made->peer);
            HolmRelease(made);
            peer->_Release();
            delete peer;
        }
    };
    hValue values[2];
    call(tryParse, u"42");
    // Asking about a different method returns -1 and discards the pending values, so the next ask
    // also gets -1.
    EXPECT_EQ(CMType::TakeOutValues(parse, values, 2), -1) << "asked for another method";
    EXPECT_EQ(CMType::TakeOutValues(tryParse, values, 2), -1) << "asking forgot them";
    call(tryParse, u"43");
    int other = 0;
    // Out values belong to the calling thread: a new thread sees none.
    std::thread([&] { other = CMType::TakeOutValues(tryParse, values, 2); }).join();
    EXPECT_EQ(other, -1) << "another thread's call";
    // A call without out parameters does not replace the pending TryParse values.
    call(parse, u"7");  // no out parameters: the values wait on
    // Returns how many values there are (1), converting up to the given capacity: values[0] holds
    // the parsed 43.
    ASSERT_EQ(CMType::TakeOutValues(tryParse, values, 2), 1);
    EXPECT_EQ(values[0].kind, HVK_INT);
    EXPECT_EQ(values[0].AsInt(), 43);
    call(tryParse, u"not a number");
    call(tryParse, u"44");
    // The values from the "not a number" call were replaced by those of the 44 call. With capacity
    // 0 the count 1 is still returned, and nothing is converted.
    EXPECT_EQ(CMType::TakeOutValues(tryParse, values, 0), 1) << "how many, none converted";
    EXPECT_EQ(TakeError(), "");
    int32._Release();
}

int g_delegateCalls = 0;
wchar16* STDCALL RecordDelegate(wchar16*, wchar16*, wchar16*, int32_t, CMObject*, wchar16*) {
    ++g_delegateCalls;
    return nullptr;
}

TEST_F(InvokeTest, TheDelegateFunctionIsRecorded) {
    // fpDelegate starts null, and the test relies on no earlier test in the process having set it.
    EXPECT_EQ(fpDelegate, nullptr);
    // Before any is recorded, a delegated call does nothing and says so.
    S_DelegatedStdcall(u"obj_1", u"m", u"", 0, nullptr, u"Receive");
    EXPECT_NE(TakeError().find("no delegate function"), std::string::npos);
    const DelegateFn fn = RecordDelegate;
    CMType::SetDelegateFuncPointer(fn);
    EXPECT_EQ(fpDelegate, fn);
    // Once a function is recorded, a delegated call forwards to it exactly once.
    S_DelegatedStdcall(u"obj_1", u"m", u"", 0, nullptr, u"Receive");
    EXPECT_EQ(g_delegateCalls, 1);
    // Reset so that later code sees no delegate function recorded.
    CMType::SetDelegateFuncPointer(nullptr);
}

}  // namespace

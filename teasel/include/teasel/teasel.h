// The class interface libteasel.so exports: small records around garbage
// collector handles of the embedded Mono runtime, and the CMType peer with
// which a host object stands for a .NET object.
//
// Every record holds 32-bit Mono GC handles (normal, not pinned; a handle may
// have a null target and still owns its slot). A managed object crosses this
// interface as a MonoObject*, valid while it is on the stack (Mono scans
// native stacks) or behind a handle. Texts come back as LWideString, the
// host's string class, whose storage is the host's (SetDefaultVM must have
// run). Every entry point attaches its calling thread to Mono when needed
// and starts the runtime on first use.
#pragma once

#include <cstdint>

#include "holm/host/host_records.h"
#include "holm/host/host_values.h"

extern "C" {
typedef struct _MonoObject MonoObject;
}

#define TEASEL_API __attribute__((visibility("default")))

#pragma pack(push, 1)

// Value semantics shared by every wrapper W with target T (here MonoObject*):
// W() a handle with a null target; W(T) a handle to the object; W(const W&) a
// new, separate handle to the other's current target; operator=(const W&)
// retargets this wrapper's own handle (no handle made or freed); ~W() frees
// the handle and zeroes the field. Copy and assignment of a destroyed or
// zero handle give a null target; nothing is freed twice.
#define TEASEL_WRAPPER_MEMBERS(W)              \
    W();                                       \
    explicit W(MonoObject* target);            \
    W(const W& other);                         \
    W& operator=(const W& other);              \
    ~W();                                      \
    MonoObject* ThisObject() const;            \
    MonoObject* operator->() const

class TEASEL_API gcroot {
public:
    int32_t handle;
    explicit gcroot(MonoObject* target);
    gcroot(const gcroot& other);
    gcroot& operator=(const gcroot& other);
    ~gcroot();
};

class TEASEL_API CMObject {
public:
    int32_t handle;
    TEASEL_WRAPPER_MEMBERS(CMObject);
    // 1 when this target's Equals accepts the other's target (two null
    // targets are equal; a null target equals nothing else), else 0.
    int operator==(const CMObject& other) const;
    int operator!=(const CMObject& other) const;
    // The target's ToString() text; "" for a null target.
    LWideString ToString() const;
    // The short name of the target's type ("Form"); "" for a null target.
    LWideString TypeName() const;
    // Its full name ("System.Windows.Forms.Form", "System.Byte[]").
    LWideString TypeFullName() const;
    // Whether the target is an instance of the type a name (as a member's
    // parameter list gives it) names: 1 yes, 0 no, -1 no such type found.
    int32_t InstanceOf(const wchar16* typeName) const;
    int IsNull() const;
};

class TEASEL_API CMException {
public:
    int32_t handle;
    TEASEL_WRAPPER_MEMBERS(CMException);
    CMException& operator=(MonoObject* target);
    LWideString HelpLink() const;
    LWideString Message() const;
    LWideString Source() const;
};

class TEASEL_API CMArgumentException {
public:
    int32_t handle;
    TEASEL_WRAPPER_MEMBERS(CMArgumentException);
    CMArgumentException& operator=(MonoObject* target);
    LWideString Message() const;
    LWideString ParamName() const;
};

#define TEASEL_INFO_WRAPPER(W)                       \
    class TEASEL_API W {                             \
    public:                                          \
        int32_t handle;                              \
        TEASEL_WRAPPER_MEMBERS(W);                   \
        W& operator=(MonoObject* target);            \
    }
TEASEL_INFO_WRAPPER(CMConstructorInfo);
TEASEL_INFO_WRAPPER(CMMethodInfo);
TEASEL_INFO_WRAPPER(CMEventInfo);
TEASEL_INFO_WRAPPER(CMPropertyInfo);
#undef TEASEL_INFO_WRAPPER

// Member report callbacks (the first argument is the caller's context).
using CountCallback = void(STDCALL*)(void* context, int32_t count);
using MemberCallback = void(STDCALL*)(void* context, CMObject* info, wchar16* name, wchar16* params,
                                      wchar16* signature);
using PropertyCallback = void(STDCALL*)(void* context, CMPropertyInfo* info, wchar16* name, wchar16* typeName);
// The native function delegated calls from .NET code go to (the plug-in's).
using DelegateFn = wchar16*(STDCALL*)(wchar16* a, wchar16* b, wchar16* c, int32_t n, CMObject* target, wchar16* d);

// The peer of a host object that stands for a .NET object: a handle to its
// System.Type and the instance (null when there is none). The common
// wrapper members act on the type handle only. The peer owns its instance:
// _Create and _Construct replace it, _Release and the destructor free it,
// and a copy starts with none.
class TEASEL_API CMType {
public:
    int32_t handle;
    CMObject* instance;
    TEASEL_WRAPPER_MEMBERS(CMType);
    CMType& operator=(MonoObject* type);

    // Type look-up (see the source for the order of the search).
    static gcroot STDCALL InteralTestTypeHandle(void* handle, const wchar16* name);
    static bool STDCALL TestTypeHandle(void* handle, const wchar16* name);
    static void STDCALL SetDotNETLibraryFileName(wchar16* path);
    static void STDCALL _ReleaseAll();

    // Creation and member reports.
    // A new peer for the object; the caller owns it (delete).
    static CMType* STDCALL WrapDotNETObject(gcroot obj);
    bool _Create(MonoObject* obj);
    bool _Create(const wchar16* name);
    void _Release();
    // The type alone: the instance is a wrapper of no object until
    // _Construct makes one (member reports and static members need none).
    // False (reported) when no type has the name.
    bool _CreateType(const wchar16* name);
    // Makes the instance: with a constructor (a CMConstructorInfo of the
    // type's report) and its arguments, converted as a call's are; without
    // one, by the type's public parameterless constructor as _Create(name)
    // does. Replaces the instance's target; false (reported) when the
    // constructor failed or is missing.
    bool _Construct(CMObject* constructor, hAutoArg* args);
    // Whether the instance has an object.
    bool _HasInstance() const;
    // The instance as a plain host value when it is one (Boolean: HVK_UINT 0
    // or 1, returns 2; Int64, UInt64, UInt32, UInt16, Byte, SByte: a number,
    // returns 1); 0 for anything else (out untouched).
    int32_t _ValueOf(hValue* out) const;
    // Runs Windows Forms' pending work on the calling thread; the number of
    // forms open, or -1 while no form was ever made.
    static int32_t STDCALL PumpWindows();
    // Whether a type name (as a member's parameter list gives it) names a
    // delegate type: a script function passed for such a parameter becomes
    // a delegate of the type that runs it.
    static bool STDCALL IsDelegateTypeName(const wchar16* name);
    // Whether a value of the type named `from` converts to the type named
    // `to` without a cast: 1 (it is one), 2 (by a user-defined implicit
    // conversion), 0, or -1 when a name names no type.
    static int32_t STDCALL AssignableName(const wchar16* from, const wchar16* to);
    // A delegate type's Invoke: its parameter count times two, plus one when
    // it returns void; -1 for a name of no delegate type.
    static int32_t STDCALL DelegateShapeName(const wchar16* name);
    // Values from a script from now on (see SedgeUseScriptRules).
    static void STDCALL UseScriptRules(bool on);
    // What stands for the peer's type for as long as the process runs (its
    // runtime class): every peer of one type gives the same; null without
    // a type. Lets a receiver keep what it made of a type's member report.
    void* _TypeKey() const;
    // Why a script may not make objects of the peer's type (C#'s new could
    // not: "it is an interface", "it is an abstract class", "the type is
    // not public"...); "" when it may.
    LWideString _CreationRefusal() const;
    // Generic methods (a CMMethodInfo of a member report). With the
    // arguments of a call: whether they make a method of it as C# infers its
    // type arguments, with that method's parameter list text (as the report
    // writes it) in *params. With its type arguments named (names separated
    // by commas, "System.Int32,System.String" or "int,string"): the method
    // they make, a new wrapper the caller owns, with its parameter list text
    // in *params and whether it returns a value in *returns; null (reported)
    // when they make none.
    static bool STDCALL _InferredParameters(CMObject* method, hAutoArg* args, LWideString* params);
    static CMObject* STDCALL _MakeGenericMethod(CMObject* method, const wchar16* typeArguments, LWideString* params,
                                               bool* returns);
    // The number of parameters of the delegate type a name (as a member's
    // parameter list gives it) names; -1 when it names none.
    static int32_t STDCALL DelegateParameterCount(const wchar16* name);
    // The file of an assembly the runtime finds by its name in its own
    // folders ("System.Xml.Linq"); false when it finds none.
    static bool STDCALL AssemblyFileByName(const wchar16* name, LWideString* path);
    void _RecvObjectFieldCount(void* context, CountCallback members, CountCallback properties);
    void _RecvObjectFields(void* context, MemberCallback constructors, MemberCallback methodsAndEvents,
                           PropertyCallback properties);

    // Calls and properties on the instance. Host values become .NET objects
    // and back as the source says; a failure (a .NET exception, a wrong
    // argument) leaves `result` as given and its text in the host's error
    // slot. A method's return value is converted into `result` unless the
    // method returns void or null.
    static void STDCALL SetDelegateFuncPointer(DelegateFn fn);
    void _Invoke(CMObject* method, hAutoArg* args, hValue* result);
    void _InvokeDelegate(CMObject* method, wchar16* a, wchar16* b, wchar16* c, hValue* result);
    // The instance as an array of one dimension: its length, -2 for an
    // array of several dimensions, or -1 when it is none; element `index` (from 0) into out (1; 0 for null, -1 when
    // the index is outside or the instance is no array, reported); element
    // `index` written, converted as an argument is (false, reported, when
    // it does not fit).
    int32_t _ArrayLength() const;
    int32_t _ArrayGet(int32_t index, hValue* out);
    bool _ArraySet(int32_t index, hValue* value);
    // The instance as an array of any number of dimensions (an int[,]):
    // the number of dimensions, with the first `max` of their lengths in
    // `lengths`, or -1 when it is no array; the element at `indexes` (one
    // per dimension, each from 0 at the dimension's first element) read
    // into out (1; 0 for null; -1 when it failed, reported) and written,
    // converted as an element of an array of one dimension is (false,
    // reported, when it does not fit).
    int32_t _ArrayShape(int32_t* lengths, int32_t max) const;
    int32_t _ArrayGetAt(const int32_t* indexes, int32_t count, hValue* out);
    bool _ArraySetAt(const int32_t* indexes, int32_t count, hValue* value);
    void _GetField(CMPropertyInfo* property, hValue* result);
    void _SetField(CMPropertyInfo* property, hValue* value);

    // Parameters a call may leave off, and out and ref parameters. A call
    // with fewer arguments than parameters fills the rest: optional ones
    // with their defaults, out ones with their type's zero, a last array
    // parameter with no elements. How many leading arguments a member (a
    // CMMethodInfo or CMConstructorInfo of a report) needs; its parameter
    // count when none can be left off.
    static int32_t STDCALL RequiredArguments(CMObject* member);
    // The final values of the out and ref parameters of the calling
    // thread's last _Invoke, in parameter order, into values[0 ..
    // capacity), converted as a method's result is (a null value: kind 0,
    // no value); how many the method has (values beyond `capacity` are
    // dropped), or -1 when that call was not of `method` (a CMMethodInfo),
    // failed, or the method has none. Asking forgets them.
    static int32_t STDCALL TakeOutValues(CMObject* method, hValue* values, int32_t capacity);

    // Binds the host method funcName of receiver to the event (a delegate of
    // one of 36 known types; others bind nothing): each raise, on whatever
    // thread, has the host invoke it with no arguments. The name is copied.
    // A member that is no event, or a peer without instance, binds nothing.
    void _RegistMethod(_hobject* self, CMEventInfo* event, wchar16* funcName, _hobject* receiver, hMethod* method,
                       hFactory* factory);
    // Detaches every handler _RegistMethod bound for the host method
    // funcName of receiver to the event (the method was removed or is
    // replaced): later raises no longer reach the host through them.
    void _UnregistMethod(CMEventInfo* event, const wchar16* funcName, _hobject* receiver);
    // Detaches every handler _RegistMethod bound to the instance's events
    // for methods of receiver (a host object that ends).
    void _UnregistAll(_hobject* receiver);
};

class TEASEL_API CWrapInit {
public:
    CWrapInit();
    ~CWrapInit();
    CWrapInit& operator=(const CWrapInit&);
};

#pragma pack(pop)

#undef TEASEL_WRAPPER_MEMBERS

// The function recorded by SetDelegateFuncPointer (null until then).
extern TEASEL_API DelegateFn fpDelegate;

extern "C" {
// Stores the host's records (for value conversion and the entry points) and
// the text; returns 1. Nothing is registered with the host.
TEASEL_API int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* param);
// .NET exceptions as values: the exception that .NET code threw (a called
// member, a constructor, a static initializer, an enumerator) is kept for
// the thread that reported its failure; this gives it for the error the
// host took (`errorText`, whose end is the reported text) as a host object
// (HVK_OBJECT, made by the factory's WrapNative) in out, and 1; 0 when the
// error is no such exception, or another failure came since. The bridge's
// own refusals keep none. Asking forgets it.
TEASEL_API int32_t TeaselThrown(const wchar16* errorText, hValue* out);
}

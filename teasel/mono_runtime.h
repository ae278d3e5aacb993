// The embedded Mono runtime as teasel uses it: started on first need, never
// stopped; the managed entry points of Teasel.dll fetched once as unmanaged
// thunks and called through Call; the calling thread attached on every entry.
//
// The thread rule. Every entry point of teasel (an exported function or
// member, an internal call from Teasel.dll) that touches the runtime does
// so inside a Managed scope, and nowhere else:
// - the first Managed scope on a thread starts the runtime if needed and
//   attaches the thread; teasel never detaches a thread it attached (Mono
//   would have to be told before the thread ends, which only the thread's
//   owner knows; an attached thread costs a few kilobytes);
// - a thread teasel attached (the host's, Java's) is left GC safe whenever
//   it is outside teasel: inside a Managed scope it counts as running
//   managed code (GC unsafe), and a Native scope inside that marks a call
//   out to the host (GC safe again). A thread left unsafe outside teasel
//   would stall every collection on the other threads;
// - a thread the runtime made keeps the states Mono gives it (internal
//   calls run GC safe; their Managed scope moves them to unsafe and back).
// Helpers below that take or return MonoObject* run only inside a scope.
#pragma once

#include <mono/jit/jit.h>
#include <mono/metadata/object.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "holm/host/host_values.h"

namespace teasel {

// The managed entry points (Teasel.Bridge), each taking a trailing
// exception slot. Bridge catches what it can and reports it through Fail;
// what still escapes (an asynchronous exception, a thread abort) lands in
// the slot. Called only through Call (below).
struct Thunks {
    MonoObject* (*resolveType)(MonoString* name, MonoException** exc);
    MonoObject* (*createInstance)(MonoObject* type, MonoString* name, MonoException** exc);
    MonoObject* (*typeOf)(MonoObject* o, MonoException** exc);
    void (*setTarget)(int32_t handle, MonoObject* target, MonoException** exc);
    int32_t (*equal)(MonoObject* a, MonoObject* b, MonoException** exc);
    MonoString* (*text)(MonoObject* o, int32_t which, MonoException** exc);
    MonoArray* (*counts)(MonoObject* type, MonoException** exc);
    MonoArray* (*report)(MonoObject* type, MonoException** exc);
    void (*waitForFinalizers)(MonoException** exc);
    MonoObject* (*invoke)(MonoObject* method, MonoObject* instance, MonoArray* args, MonoArray* types,
                          MonoException** exc);
    // Bridge.InvokeSlots: a call whose arguments are numbers, texts or
    // nothing, in four 64-bit words each; a number result in `result`.
    MonoObject* (*invokeSlots)(MonoObject* method, MonoObject* instance, void* slots, int32_t count, void* result,
                               MonoException** exc);
    // Bridge.GetValueSlots: getValue with a number result in `result`.
    MonoObject* (*getValueSlots)(MonoObject* property, MonoObject* instance, void* result, MonoException** exc);
    void (*setValue)(MonoObject* property, MonoObject* instance, MonoObject* value, MonoException** exc);
    MonoString* (*fullName)(MonoObject* o, MonoException** exc);
    MonoObject* (*construct)(MonoObject* constructor, MonoArray* args, MonoArray* types, MonoException** exc);
    int32_t (*pumpWindows)(MonoException** exc);
    MonoBoolean (*bindEvent)(MonoObject* target, MonoObject* eventInfo, void* self, void* funcName, void* receiver,
                             void* method, void* factory, MonoException** exc);
    MonoBoolean (*isDelegateType)(MonoString* name, MonoException** exc);
    int32_t (*assignable)(MonoString* from, MonoString* to, MonoException** exc);
    int32_t (*delegateShape)(MonoString* name, MonoException** exc);
    int32_t (*fits)(MonoString* name, MonoObject* o, MonoException** exc);
    int32_t (*arrayLength)(MonoObject* o, MonoException** exc);
    MonoObject* (*arrayGet)(MonoObject* o, int32_t i, MonoException** exc);
    MonoBoolean (*arraySet)(MonoObject* o, int32_t i, MonoObject* value, MonoException** exc);
    // Bridge.Fail: reports an exception the managed way (one text form for
    // every .NET failure: "<type's full name>: <message>").
    void (*fail)(MonoObject* exception, MonoException** exc);
    // Bridge.Thrown: the exception kept for the failure whose error text is
    // given (null when none; forgotten either way).
    MonoObject* (*thrown)(MonoString* errorText, MonoException** exc);
    // EventHandlerClass.Unbind: detaches what Bind attached for a method.
    MonoBoolean (*unbindEvent)(MonoObject* target, MonoObject* eventInfo, const void* funcName, void* receiver,
                               MonoException** exc);
    // EventHandlerClass.UnbindAll: detaches what Bind attached for any
    // method of a receiver.
    void (*unbindAll)(MonoObject* target, void* receiver, MonoException** exc);
    // Bridge.ArrayShape, ArrayGetAt, ArraySetAt: arrays of any number of
    // dimensions (an int[] of one index per dimension).
    MonoArray* (*arrayShape)(MonoObject* o, MonoException** exc);
    MonoObject* (*arrayGetAt)(MonoObject* o, MonoArray* at, MonoException** exc);
    MonoBoolean (*arraySetAt)(MonoObject* o, MonoArray* at, MonoObject* value, MonoException** exc);
    // Bridge.RequiredArguments: how many leading arguments a member needs.
    int32_t (*requiredArguments)(MonoObject* member, MonoException** exc);
    // Bridge.TakeOuts: the out and ref values of the thread's last call.
    MonoArray* (*takeOuts)(MonoObject* method, MonoException** exc);
};

// The internal call that gives the managed look-up the registered library
// files (cmtype.cpp).
MonoArray* LibraryPaths();

// Whether values come from a script (convert.cpp): a host boolean is then a
// System.Boolean wherever it goes, and a number is no Boolean. The front
// end for scripts sets it once; host callers keep the host's rules (an
// unsigned 0 or 1, which a Boolean parameter takes, and a number too).
void UseScriptRules(bool on);
bool ScriptRules();
MonoBoolean ScriptRulesCall();

// Internal calls of the event handlers (events.cpp).
MonoArray* EventHandlerTypes();
void EventRaise(void* receiver, void* caller, void* method, void* funcName);
void EventFreeName(void* funcName);

// Internal calls of Teasel.ScriptNative: script functions as delegates (delegates.cpp).
MonoObject* ScriptFunctionCall(int64_t id, MonoArray* args, MonoString** error);
void ScriptFunctionRetain(int64_t id);
int32_t ScriptFunctionParameters(int64_t id);
void ScriptFunctionRelease(int64_t id);

// Internal calls of Teasel.Script (entry_points.cpp).
MonoString* ScriptGetSharedObject(MonoString* name);
MonoString* ScriptNewObject(MonoString* className, MonoString* args);
MonoString* ScriptInvoke(MonoString* sender, MonoString* target, MonoString* method, MonoString* args);
MonoString* ScriptGetField(MonoString* target, MonoString* field);
void ScriptSetField(MonoString* target, MonoString* field, MonoString* value);
MonoString* ScriptShare(MonoString* className, MonoObject* object, MonoString* name);
void ScriptDelegate(MonoString* target, MonoString* method, MonoString* description, int32_t flag,
                    MonoObject* provider, MonoString* providerMethod);
MonoBoolean ScriptLoadBridge(MonoString* file, MonoString* param);
MonoBoolean ScriptRelease(MonoString* reference);

// Whether the managed side reported a failure on this thread since the last
// call (and clears the mark): a call that returned null had failed.
bool TakeFailure();

// Starts the runtime if it is not running (under a lock; false with the
// reason in the host's error slot when it cannot start) and attaches the
// calling thread (see the thread rule above). Managed calls it; nothing
// else should.
bool Enter();
extern "C" {
// Mono's thread-state transitions (exported by libmonosgen; no installed
// header declares them).
void* mono_threads_enter_gc_unsafe_region(void** stackdata);
void mono_threads_exit_gc_unsafe_region(void* cookie, void** stackdata);
void* mono_threads_enter_gc_safe_region(void** stackdata);
void* mono_threads_exit_gc_safe_region(void* cookie, void** stackdata);
void* mono_threads_enter_gc_safe_region_unbalanced(void** stackdata);
}

// The span of an entry point that uses the runtime: Enter(), then the
// thread counts as running managed code (GC unsafe) until the scope ends,
// as Mono's thread states require of an embedder (without it, a collection
// that an allocation starts here aborts the process under the hybrid and
// cooperative suspend modes). Test it: false when the runtime is missing.
class Managed {
public:
    Managed();
    ~Managed();
    Managed(const Managed&) = delete;
    Managed& operator=(const Managed&) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
    void* cookie_ = nullptr;
    void* stack_[4] = {};
};

// Inside a Managed scope, the span of a call out to native code that may
// take its time (a host callback): the thread counts as GC safe meanwhile.
// Under ThreadSanitizer, what a Managed scope reads and writes (the managed
// heap, which the collector moves and reuses unseen) is left out of the
// sanitizer's bookkeeping, and a Native scope inside it is checked again;
// elsewhere these do nothing.
#if defined(__SANITIZE_THREAD__)
void SanitizerManagedBegin();
void SanitizerManagedEnd();
int SanitizerNativeBegin();
void SanitizerNativeEnd(int depth);
#else
inline void SanitizerManagedBegin() {}
inline void SanitizerManagedEnd() {}
inline int SanitizerNativeBegin() { return 0; }
inline void SanitizerNativeEnd(int) {}
#endif
class Native {
public:
    Native() : depth_(SanitizerNativeBegin()) { cookie_ = mono_threads_enter_gc_safe_region(stack_); }
    ~Native() {
        mono_threads_exit_gc_safe_region(cookie_, stack_);
        SanitizerNativeEnd(depth_);
    }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

private:
    int depth_;
    void* cookie_ = nullptr;
    void* stack_[4] = {};
};

// The thunks and the root domain; valid after Enter() returned true.
const Thunks& T();
// Teasel.Bridge, whose entry points a source file may fetch for itself (as
// unmanaged thunks taking the trailing exception slot).
MonoClass* BridgeClass();
MonoDomain* Domain();
// True on a thread the runtime made (a Thread's, the pool's, a timer's),
// false on one the host or Java owns.
MonoBoolean OnRuntimeThread();
// True once the runtime has been started in this process.
bool Running();

// Handles: normal (not pinned) GC handles; a null target is allowed.
int32_t NewHandle(MonoObject* target);
MonoObject* Target(int32_t handle);
void SetTarget(int32_t handle, MonoObject* target);
void FreeHandle(int32_t handle);

// A full collection, as creation and release force one.
void Collect();

// Texts both ways.
MonoString* NewString(const wchar16* text);
std::u16string Chars(MonoString* s);
// Copies a managed text into a buffer of `units` UTF-16 units, cut at
// units - 1 characters, with a terminator.
void CopyText(MonoString* s, wchar16* out, int units);

// Reports a failure to the host's error slot (when the host offers one).
void ReportError(const std::string& utf8);
// Reports a .NET exception as the managed side reports the ones it catches
// (through Bridge.Fail: the same text, and the failure mark TakeFailure
// reads). Inside a Managed scope.
void ReportException(MonoException* exc);

// Calls a managed entry point (a member of T()) with its trailing exception
// slot: Call(T().invoke, method, instance, values, types). An exception
// that leaves the managed side is reported once, here, with
// ReportException (which sets the failure mark TakeFailure reads), and the
// call answers `failed` (CallOr) or the result type's zero: null, false, 0
// (Call). Inside a Managed scope.
template <typename R, typename Fn, typename... A>
R CallOr(R failed, Fn* fn, A... args) {
    MonoException* exc = nullptr;
    R r = fn(args..., &exc);
    if (!exc) return r;
    ReportException(exc);
    return failed;
}

template <typename Fn, typename... A>
auto Call(Fn* fn, A... args) {
    using R = decltype(fn(args..., static_cast<MonoException**>(nullptr)));
    if constexpr (std::is_void_v<R>) {
        MonoException* exc = nullptr;
        fn(args..., &exc);
        if (exc) ReportException(exc);
    } else {
        return CallOr(R{}, fn, args...);
    }
}

// Call for the one place that must not report: unload, where the host and
// its error slot may be gone already. An exception is dropped (the answer
// is zero as with Call).
template <typename Fn, typename... A>
auto CallQuietly(Fn* fn, A... args) {
    MonoException* exc = nullptr;
    using R = decltype(fn(args..., &exc));
    if constexpr (std::is_void_v<R>) {
        fn(args..., &exc);
    } else {
        R r = fn(args..., &exc);
        return exc ? R{} : r;
    }
}

}  // namespace teasel

// Value conversion (convert.cpp), inside a Managed scope.
// Host value to .NET object; for a host object, *peerType (when given) gets
// its peer's System.Type.
MonoObject* Translate1Arg2DotNET(const hValue* v, MonoObject** peerType);
// .NET object (not null) to host value.
void Translate1DotNET2Arg(hValue* v, MonoObject* obj);
// The arguments of a call as .NET objects (null for none); *types gets the
// System.Type of each host object's peer (null when there is none).
MonoArray* ConvertArguments(hAutoArg* args, MonoArray** types);
// For a host object that has no .NET form (another bridge's object, a
// script function), what it is ("a java.util.ArrayList object", "a
// function"); empty for any other value.
std::string NoDotNetForm(const hValue* v);
// After Translate1Arg2DotNET: the refusal of the first element of a table
// (in a table...) that has no .NET form, with {0} for the table's place
// ("element 2 of {0}: a function is not a .NET object"); empty when none.
// Taking it clears it.
std::string TakeTableRefusal();
// Right after Translate1Arg2DotNET(v): why v cannot go to .NET (a host
// object of no .NET form, a table holding one), naming it by `place`
// ("the value: a function is not a .NET object"); empty when it can.
std::string ValueRefusal(const hValue* v, const std::string& place);

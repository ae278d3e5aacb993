// The inside of the `holm` Lua module, shared by its files:
//   values.cpp     Lua values to host values and back
//   objects.cpp    host objects as userdata: calls, fields, arrays, metamethods
//   scripts.cpp    Lua functions as host methods (events, callbacks, threads)
//   module.cpp     the holm.* functions, opening and closing the module
//   help.cpp       holm.members, holm.help, holm.classnames
//   java_part.cpp  what the Java bridge adds (the only file here that knows Java)
//   dotnet_part.cpp  what the .NET bridge adds (the only one that knows .NET)
//   main.cpp, lua_module.cpp  the holm command and require("holm")
// Everything here runs on the script's thread with the script lock held,
// unless a comment says otherwise.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host/taken.h"
#include "holm/host_ref.h"
#include "holm/runtime.h"

namespace holm::cli {

inline constexpr const char* kObjectMeta = "holm.object";
inline constexpr const char* kMethodMeta = "holm.method";
inline constexpr int kMaxLuaArgs = 32;  // the host's argument lists hold 32 values

// What a loaded bridge lends the front end to turn its values into Lua
// values (all optional; null when no loaded bridge offers it).
//   takeReference(ref, out): a reference of the bridge's own (HVK_HANDLE) as a
//     value in out, the reference given back; returns a Taken.
//   releaseReference(ref): gives such a reference back unused.
//   sameObjects: tests whether two records stand for one foreign object.
//   arrays: each bridge's arrays (length -1: not its array; get returns a
//     Taken, kTakenNull past the end; set 1 done); arrayBytes: Java's byte[].
//   returnsBoolean(method), fieldIsBoolean(field): whether a result or field
//     value of kind HVK_UINT/HVK_BYTE means a boolean.
using Taken = HolmTaken;  // holm/host/taken.h

// The sort of a Lua argument, for the shape of a call's arguments (three bits).
enum ArgSort : int {
    kSortOther = 0,
    kSortBoolean = 1,
    kSortInteger = 2,
    kSortFloat = 3,
    kSortString = 4,
    kSortObject = 5,
    kSortTable = 6,
    kSortFunction = 7,
    // An integer that needs 64 bits: it fits long and not int, so a call
    // with one is never taken for a call with a small one (not cached).
    kSortWideInteger = 8,
    // A float beyond int's range: a whole one may take a long and not an
    // int, so it too is never taken for a small one (not cached).
    kSortWideFloat = 9,
};

struct ArrayHooks {
    int32_t (*length)(_hobject*) = nullptr;
    int32_t (*get)(_hobject*, int32_t, hValue*) = nullptr;
    int32_t (*set)(_hobject*, int32_t, hValue*) = nullptr;
};

// A bridge's arrays of several dimensions (C#'s int[,]): shape(obj,
// lengths, max) the number of dimensions (-1: not such an array) with the
// first max of their lengths; get and set the element at one index per
// dimension (each from 0), as ArrayHooks' get and set.
struct GridHooks {
    int32_t (*shape)(_hobject*, int32_t*, int32_t) = nullptr;
    int32_t (*get)(_hobject*, const int32_t*, int32_t, hValue*) = nullptr;
    int32_t (*set)(_hobject*, const int32_t*, int32_t, hValue*) = nullptr;
};

struct ValueHooks {
    int32_t (*takeReference)(void*, hValue*) = nullptr;
    void (*releaseReference)(void*) = nullptr;
    int32_t (*arrayBytes)(_hobject*, char*, int32_t) = nullptr;
    bool (*returnsBoolean)(const hMethod*) = nullptr;
    bool (*fieldIsBoolean)(const hField*) = nullptr;
    // objectValue(obj, out): the plain value a bridge's object stands for (a
    // wrapped boolean or number) as a Taken; kTakenNull keeps the object.
    int32_t (*objectValue)(_hobject*, hValue*) = nullptr;
    // typeName(obj): the type of a bridge's object that has no class name
    // (one .NET handed back); "" when the bridge cannot tell.
    std::string (*typeName)(_hobject*) = nullptr;
    // outCount(obj, m): how many out and ref parameters the bridge's method
    // record m of obj has (0: none; cheap); takeOutValues(obj, m, out,
    // capacity): right after a call of m that succeeded, their final values
    // into out (how many; -1 when the bridge has none for that call).
    int32_t (*outCount)(_hobject*, const hMethod*) = nullptr;
    int32_t (*takeOutValues)(_hobject*, const hMethod*, hValue*, int32_t) = nullptr;
};

// A list's methods (indexes from 0): element read and write, append, size.
struct ListMethods {
    const char* get = nullptr;
    const char* set = nullptr;
    const char* add = nullptr;
    const char* size = nullptr;
};

// How a bridge's objects behave as collections in Lua, in the bridge's own
// method names (each null when the bridge has none).
//   text: the method tostring(obj) shows.
//   length: the method #obj gives for a collection that is no array.
//   list, listMarks: the methods a list is indexed through (obj[i] from 1),
//     and the methods an object must all have to count as such a list.
//   pairs: a Lua chunk returning function(obj, hasmethod), which gives the
//     iterator pairs(obj) returns for an object of the bridge (nil when it
//     cannot walk it); hasmethod(obj, name) tells whether obj has a method.
//   pairsHelper: a C function the chunk gets as its argument (...), for
//     what the bridge's walk needs from the front end (null: none).
struct CollectionProtocol {
    const char* text = nullptr;
    const char* length = nullptr;
    ListMethods list;
    const char* listMarks[3] = {nullptr, nullptr, nullptr};
    const char* pairs = nullptr;
    lua_CFunction pairsHelper = nullptr;
};

// The array operations of the bridge whose array obj is, with its length;
// null when obj is no array.
// (A length hook answers -2 for an array of several dimensions: *length is
// then -2 and the answer null.)
const ArrayHooks* ArraysOf(_hobject* obj, int32_t* length);
// The operations of the bridge whose array of any number of dimensions obj
// is, with the lengths of its dimensions; null when obj is no such array.
const GridHooks* GridOf(_hobject* obj, std::vector<int32_t>* lengths);
// Whether any loaded bridge says a and b stand for one foreign object.
bool SameObject(_hobject* a, _hobject* b);

// What a bridge adds to the Lua module. One part per bridge; a part is
// active once its plug-in loaded.
struct BridgePart {
    const char* plugin;  // the name holm.load takes ("sorrel")
    // Before the load: the start-up text from holm.load's options (the value
    // at index 2), and whatever the process needs first. False with *err.
    bool (*prepare)(lua_State* L, std::u16string* text, std::string* err);
    // After the load: the library's handle (dlopen), for its exports; fills
    // the value hooks it offers.
    void (*loaded)(void* library, ValueHooks* hooks);
    // The bridge's windows on screen: -1 none exists, -2 not known.
    int (*showingWindows)();
    // Adds the part's own holm.* functions to the table at the top.
    void (*extend)(lua_State* L);
    // Runs the bridge's window work that belongs to the script's thread
    // (null: none); called on that thread, with the script lock held, while
    // the script waits.
    void (*pump)() = nullptr;
    // holm.help's texts: a method's parameters and result, a field's type, in
    // the bridge's terms; "" when the record is not the bridge's, "-" for a
    // record of its own machinery that help leaves out (null: none).
    std::string (*describeMethod)(_hobject* obj, const hMethod* m) = nullptr;
    std::string (*describeField)(_hobject* obj, const hField* f) = nullptr;
    // How its objects behave as collections (fixed), and what `loaded` sets:
    // its array operations (null: none) and whether two records stand for
    // one foreign object (answering 0 for objects not its own).
    CollectionProtocol collections;
    ArrayHooks arrays;
    int32_t (*sameObject)(_hobject*, _hobject*) = nullptr;
    bool active = false;
    // What `loaded` sets besides (each null when the bridge has none):
    //   thrown(text, out): the foreign exception behind the error whose text
    //     (as the host gave it) is `text`, when the bridge reported it on
    //     this thread: a value for PushValue in out, and true; the bridge
    //     forgets it either way. The error value holds it under thrownField.
    //   callerTakesError(): whether the script function running on this
    //     thread was called by the bridge's runtime, which gets its failure
    //     as an exception (its rules then say what becomes of the error).
    //   closing(): the script's state is ending (callbacks the part gave the
    //     bridge go).
    // A Lua chunk for the bitwise operators on the bridge's objects (null:
    // none): called with the holm table, the operator ("and", "or", "xor",
    // "not") and the two operands, it gives the result, or nothing when the
    // operands are none of its objects (.NET's flags enums: A.Top | A.Left).
    const char* bitwise = nullptr;
    bool (*thrown)(const std::string& text, hValue* out) = nullptr;
    const char* thrownField = nullptr;
    bool (*callerTakesError)() = nullptr;
    void (*closing)() = nullptr;
    // Its arrays of several dimensions (what `loaded` sets; null: none).
    GridHooks grids{};
};
// Adds holm.members, holm.help and holm.classnames to the table at the top
// (help.cpp).
void AddHelp(lua_State* L);

// The parts the module knows, in the order they are asked: the Java one
// (java_part.cpp), then the .NET one (dotnet_part.cpp).
extern BridgePart g_javaPart;
extern BridgePart g_dotnetPart;
std::vector<BridgePart*>& Parts();

// What the module keeps between calls.
struct State {
    lua_State* main = nullptr;
    lua_State* anchor = nullptr;  // a thread whose stack makes callback coroutines
    std::string pluginDirs;
    ValueHooks hooks;
    std::list<std::u16string> loadTexts;  // bridges keep the address of their start-up text
    std::atomic<bool> exitRequested{false};
    std::thread::id scriptThread;
    std::set<std::string> classNames;  // names holm.class and holm.new found, for completion
};
extern State g_front;

// Collected objects wait here for their release. A collection may run at any
// allocation in script code, and ending a record calls into its plug-in,
// which gives up the script lock: events would then run in the middle of
// script code. The records are released instead where the script waits
// anyway (a bridge call, holm.sleep, holm.run). Guarded by the script lock.
extern std::vector<_hobject*> g_pendingRelease;
// Set (from any thread) when ended objects left script functions to drop.
extern std::atomic<bool> g_haveDead;
// Releases the collected objects and drops the dead script functions.
void ReleasePending();
// The same, only when there is something to do (before each bridge call
// and field read).
inline void ReleaseAnyPending() {
    if (!g_pendingRelease.empty() || g_haveDead.load(std::memory_order_relaxed)) ReleasePending();
}

std::u16string Wide(lua_State* L, int idx);
std::string TakeHostError();
// Lua errors are long jumps, which skip C++ destructors: a function puts its
// message on the stack with PushError, lets its C++ objects go out of scope,
// and only then raises it with lua_error.
// The error is its text with the position of the running Lua code before
// it; when a bridge holds the foreign exception the text reports (a Java
// exception), it is an error value instead (PushErrorValue).
void PushError(lua_State* L, const std::string& text);
// Pushes the error for a text (with the position first when `where`): the
// text itself, or, when a bridge holds the exception behind it, a table
// whose metatable is kErrorMeta: `message` the same text (what tostring,
// concatenation and the string methods through `:` give) and the bridge's
// field (`java`) the exception object.
void PushErrorValue(lua_State* L, const std::string& text, bool where);
inline constexpr const char* kErrorMeta = "holm.error";

// ---------------------------------------------------------------------------
// Host objects as userdata (objects.cpp).

struct LuaObject {
    uint64_t magic;  // kObjectMagic: tells these userdata from any other
    _hobject* obj;
    bool isClass;
};
inline constexpr uint64_t kObjectMagic = 0x486f6c6d4f626a21;  // "HolmObj!"
extern const char kObjectsKey;   // registry key of the weak record -> userdata table
extern const char kMissMetaKey;  // registry key of the cache tables' metatable
extern const char kModuleKey;    // registry key of the holm table

LuaObject* ToObject(lua_State* L, int idx);
LuaObject* CheckObject(lua_State* L, int idx);
std::string ClassOf(const LuaObject* o);
// `fresh`: the record was just made, so no userdata stands for it yet.
// `adopt`: the userdata takes over a reference the caller holds (else it
// takes one of its own).
void PushObject(lua_State* L, _hobject* obj, bool isClass = false, bool fresh = false, bool adopt = false);
void PushCache(lua_State* L, int idx);
bool HasMethod(_hobject* obj, const std::u16string& name);

struct MethodRef {
    std::u16string name;
    std::string utf8;
    const void* owner = nullptr;  // the userdata of upvalue 2, which keeps it alive
    uint64_t cachedShape = 0;   // 0: nothing cached
    hMethod* cached = nullptr;  // resolved for the owner userdata (upvalue 2) and arguments of cachedShape
    bool cachedBoolean = false; // the cached method returns a boolean
    int cachedOuts = 0;         // the cached method's out and ref parameters (their values follow its result)
};
// Calls `ref` on self with the Lua arguments from `first` on and pushes the
// results; -1 with the error pushed.
int CallPushingError(lua_State* L, LuaObject* self, MethodRef* ref, bool owner, int first);
int MethodRefGc(lua_State* L);

// Metamethods of host objects.
int ObjectIndex(lua_State* L);
int ObjectIndexMiss(lua_State* L);
int ObjectNewIndex(lua_State* L);
int ObjectCall(lua_State* L);
int ObjectGc(lua_State* L);
int ObjectEq(lua_State* L);
int ObjectToString(lua_State* L);
int ObjectLen(lua_State* L);
int ObjectBand(lua_State* L);
int ObjectBor(lua_State* L);
int ObjectBxor(lua_State* L);
int ObjectBnot(lua_State* L);
// Helpers of the iteration chunk.
int ArrayLengthOrNil(lua_State* L);
int HasMethodNamed(lua_State* L);

// ---------------------------------------------------------------------------
// Values (values.cpp).

// What converting a call's values made that must live until the call is
// done: the value lists of tables, and references to the host objects that
// stand for functions. Made on first use: most calls have neither.
struct ValueArena {
    struct Store {
        std::list<std::vector<hValue>> lists;
        std::list<hValueList> listRecords;
        std::vector<HostRef> retained;
    };
    std::unique_ptr<Store> store;
    Store& Get() {
        if (!store) store = std::make_unique<Store>();
        return *store;
    }
};

// Converts the Lua value at idx into v; false (with *why set) when it has
// no host form. With borrow, a text without zero bytes is lent as a narrow
// (UTF-8) text pointing into the Lua string, which the caller keeps on the
// stack. *shape (when given) gets the value's ArgSort. With an arena, a table becomes a list of
// values (HVK_LIST) and a function a host object whose "__call" method runs
// it, both living as long as the arena.
bool ToValue(lua_State* L, int idx, hValue* v, std::string* why, bool borrow = false, int* shape = nullptr,
             ValueArena* arena = nullptr, int depth = 0);
// Pushes one Lua value for a host value; `boolean` marks a value whose
// declared type is boolean. Returns the number pushed (0 for no result).
int PushValue(lua_State* L, hValue* v, bool boolean);
// A result that goes nowhere: a bridge's reference in it is given back.
void DropValue(hValue* v);

// ---------------------------------------------------------------------------
// Script functions (scripts.cpp).

// Registers the function at fnIdx (nil: removes it) as obj's script method
// `name`; with passSelf the function gets the object first; `signature`:
// the record's signature text (null: "lua function").
void AttachFunction(lua_State* L, _hobject* obj, const std::u16string& name, int fnIdx, bool passSelf = true,
                    const wchar16* signature = nullptr);
int SetScriptMethod(lua_State* L, LuaObject* self, int keyIdx, int fnIdx);
// Whether a script method of that name was set on the object.
bool HasScriptMethod(_hobject* obj, const std::u16string& name);
// The host object standing for the Lua function at idx (one per function).
_hobject* FunctionObject(lua_State* L, int idx);
extern const char kFunctionsKey;  // registry key of the function -> object id table
// Called by the host with every object that ends (any thread).
void OnObjectEnd(_hobject* obj);
// Forgets the idle callback threads (the Lua state is closing).
void ForgetCallbackThreads();
// With the script lock held and no script left to run callbacks: stops the
// Lua functions running on other threads and waits for them (giving up the
// lock meanwhile) for at most `limit`. False when some still run then.
bool StopCallbacks(std::chrono::milliseconds limit);
int Traceback(lua_State* L);
// Reports the error of a script function that ended a runtime's thread
// uncaught, as an error on another thread is reported (holm.threaderror or
// standard error); any thread. 0 when the script's state has ended.
int32_t ReportUncaughtError(const char* utf8);

// holm.call(obj, name, ...) (module.cpp).
int CallByName(lua_State* L);

}  // namespace holm::cli

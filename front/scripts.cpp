// Lua functions as host methods: script methods set on objects (which the
// bridges' events run), the host objects that stand for functions handed to
// a bridge, and letting go of both when their objects end.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <pthread.h>
#include <string>

#include "front.h"
#include "holm/host/wtext.h"

namespace holm::cli {

// Collected objects wait here for their release. A collection may run at any
// allocation in script code, and ending a record calls into its plug-in,
// which gives up the script lock: events would then run in the middle of
// script code. The records are released instead where the script waits
// anyway (a bridge call, holm.sleep, holm.run). Guarded by the script lock.
std::vector<_hobject*> g_pendingRelease;

// Script functions of objects that ended (on any thread), whose registry
// references go at the next point where the script waits. Guarded by
// g_deadMutex.
std::mutex g_deadMutex;
std::vector<int> g_deadFunctions;
std::atomic<bool> g_haveDead{false};
void DropDeadFunctions();

void ReleasePending() {
    while (!g_pendingRelease.empty()) {
        std::vector<_hobject*> batch;
        batch.swap(g_pendingRelease);
        for (_hobject* o : batch) HostRef::Adopt(o);  // each given back at once
    }
    if (g_haveDead.load(std::memory_order_acquire)) DropDeadFunctions();
}



// Script methods: a Lua function set on an object becomes a method of that
// name in the host, which the bridges' events run.
struct ScriptRecord {
    hMethod record{};
    int function = LUA_NOREF;  // registry reference
    std::u16string name;
    bool passSelf = true;  // the function gets the object first (a method); false for a plain function
};
std::mutex g_recordsMutex;
std::map<std::pair<_hobject*, std::u16string>, std::unique_ptr<ScriptRecord>> g_records;

const wchar16 kScriptSignature[] = u"lua function";

struct CallbackContext {
    ScriptRecord* record;
    _hobject* self;
    hAutoArg* args;
    hValue* result;
    ValueArena* arena;  // what the result's tables and functions made
};

// What the results of script functions made (their tables' values, the
// objects of their functions), kept per callback level of the thread until
// the caller has read the result: the level's next callback replaces it,
// and one that ends lets go of what deeper levels kept (their callers have
// read theirs by then).
thread_local std::vector<ValueArena> t_resultValues;

void KeepResultValues(int level, ValueArena&& made) {
    const size_t k = size_t(level);
    if (t_resultValues.size() > k) t_resultValues.resize(k);  // this level's last and deeper ones: read
    if (!made.store) return;
    t_resultValues.resize(k + 1);
    t_resultValues[k] = std::move(made);
}

int CallbackBody(lua_State* L) {
    auto* ctx = static_cast<CallbackContext*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, ctx->record->function);
    int pushed = 0;
    if (ctx->record->passSelf) {
        PushObject(L, ctx->self);
        pushed = 1;
    }
    const int argc = ctx->args ? ctx->args->count : 0;
    luaL_checkstack(L, argc + 4, "too many event arguments");
    for (int i = 0; i < argc; ++i) {
        hValue* v = ctx->args->items[i];
        if (!v || PushValue(L, v, false) == 0) lua_pushnil(L);
        ++pushed;
    }
    lua_call(L, pushed, 1);
    // The result as the caller's value: a table as a list, a function as
    // its object; what has no host form is the function's error (a caller
    // must not take it for nothing).
    bool failed = false;
    if (ctx->result && !lua_isnil(L, -1)) {
        std::string why;
        failed = !ToValue(L, -1, ctx->result, &why, false, nullptr, ctx->arena);
        if (failed) PushError(L, "its result cannot be passed: " + why);
    }
    return failed ? lua_error(L) : 0;
}

// The error as text, with the Lua traceback after it; an error value with
// a text of its own (a Java exception's) gives that text.
int Traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) msg = lua_tostring(L, -1);
        else msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

std::vector<std::pair<lua_State*, int>> g_callbackThreads;  // idle callback threads and their references
std::vector<lua_State*> g_runningCallbacks;  // callback threads inside a Lua function, on any thread

void StopHook(lua_State* L, lua_Debug*) { luaL_error(L, "the script has ended"); }

extern const char kModuleKey = 0;

// An error of a function run on another thread than the script's has no
// caller in the script to go to: the script's holm.threaderror(message)
// gets it when set, standard error otherwise (or when the hook fails too).
void ReportThreadError(lua_State* co, const std::string& text) {
    lua_settop(co, 0);
    lua_rawgetp(co, LUA_REGISTRYINDEX, &kModuleKey);
    if (lua_istable(co, -1) && lua_getfield(co, -1, "threaderror") == LUA_TFUNCTION) {
        lua_pushcfunction(co, Traceback);
        lua_insert(co, -2);
        lua_pushlstring(co, text.data(), text.size());
        if (lua_pcall(co, 1, 0, -3) == LUA_OK) {
            lua_settop(co, 0);
            return;
        }
        std::fprintf(stderr, "holm: error in holm.threaderror: %s\n", lua_tostring(co, -1));
    }
    lua_settop(co, 0);
    std::fprintf(stderr, "holm: %s\n", text.c_str());
}

// Callbacks nest (Lua calls .NET or Java, which calls Lua again, ...) on one
// thread's stack, each level on a Lua thread of its own, so Lua's own limit
// never counts them: the nesting is limited here, by levels and by what is
// left of the thread's stack (a level takes tens of kilobytes of the
// runtimes' frames; Java's threads have 1 MiB, some less), whichever comes
// first. The refused call fails like a failed function: an exception in the
// runtime that called it, a Lua error in the level below, and so on down.
constexpr int kMaxNesting = 200;
constexpr size_t kStackReserve = 256 * 1024;
thread_local int t_nesting = 0;
// Set by a refusal while the levels below fail one after the other: each
// passes the refusal on as it is instead of wrapping the error above it in
// its own (which grows with every level and buries the reason).
thread_local const char* t_refused = nullptr;

// The lowest address of the calling thread's stack, asked once per thread.
char* StackLow() {
    thread_local char* low = nullptr;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = static_cast<char*>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    return low;
}

// Why a callback may not run at this depth; null when it may.
thread_local char* t_levelEntry = nullptr;  // where the running level began on the stack
thread_local size_t t_levelCost = 0;        // the most stack a level has taken on this thread

// Why a callback may not run at this depth (`here`: its place on the
// stack); null when it may. A level's cost is measured from one level's
// start to the next, so a build whose frames are larger (sanitizers) keeps
// room in proportion.
const char* NestingRefusal(char* here) {
    if (t_nesting == 0) return nullptr;  // the thread's first: whatever stack it was given
    if (t_nesting >= kMaxNesting) return "script callbacks nested too deep (more than 200 levels)";
    if (t_levelEntry > here) t_levelCost = std::max(t_levelCost, size_t(t_levelEntry - here));
    const size_t reserve = std::max(kStackReserve, 2 * t_levelCost);
    char* low = StackLow();
    if (low && here > low && size_t(here - low) < reserve)
        return "script callbacks nested too deep (the thread's stack is nearly used up)";
    return nullptr;
}

// A Lua thread of its own per running callback (callbacks nest), kept for
// the next one; the script lock guards the pool.
void TakeCallbackThread(lua_State** co, int* anchorRef) {
    if (!g_callbackThreads.empty()) {
        *co = g_callbackThreads.back().first;
        *anchorRef = g_callbackThreads.back().second;
        g_callbackThreads.pop_back();
    } else {
        *co = lua_newthread(g_front.anchor);
        *anchorRef = luaL_ref(g_front.anchor, LUA_REGISTRYINDEX);
    }
}

void GiveCallbackThread(lua_State* co, int anchorRef) {
    lua_settop(co, 0);
    if (g_callbackThreads.size() < 16 && lua_status(co) == LUA_OK) g_callbackThreads.emplace_back(co, anchorRef);
    else luaL_unref(g_front.anchor, LUA_REGISTRYINDEX, anchorRef);
}

// Whether the runtime that called the script function running on this
// thread gets its failure as an exception.
bool CallerTakesError() {
    for (BridgePart* part : Parts())
        if (part->active && part->callerTakesError && part->callerTakesError()) return true;
    return false;
}

void STDCALL RunScriptMethod(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* result) {
    auto* record = method ? static_cast<ScriptRecord*>(method->pluginData) : nullptr;
    if (!record) return;
    char* here = static_cast<char*>(__builtin_frame_address(0));
    if (const char* refusal = NestingRefusal(here)) {
        t_refused = refusal;
        HolmSetError(refusal);
        return;
    }
    struct Level {
        explicit Level(char* entry) : outer(t_levelEntry) {
            ++t_nesting;
            t_levelEntry = entry;
        }
        ~Level() {
            --t_nesting;
            t_levelEntry = outer;
            if (t_nesting == 0) t_levelCost = 0;
        }
        char* outer;
    } level(here);
    const int entered = HolmScriptEnter();
    if (!g_front.anchor) {  // the script has ended: the event finds no one
        HolmScriptLeave(entered);
        return;
    }
    lua_State* co;
    int anchorRef;
    TakeCallbackThread(&co, &anchorRef);
    ValueArena made;
    CallbackContext ctx{record, self, args, result, &made};
    lua_pushcfunction(co, Traceback);
    lua_pushcfunction(co, CallbackBody);
    lua_pushlightuserdata(co, &ctx);
    g_runningCallbacks.push_back(co);
    const int status = lua_pcall(co, 1, 0, 1);
    g_runningCallbacks.erase(std::find(g_runningCallbacks.begin(), g_runningCallbacks.end(), co));
    if (!g_front.anchor) {
        // The state ended meanwhile (StopCallbacks stopped this function):
        // its threads go with it.
        HolmSetError("the script has ended");
        HolmScriptLeave(entered);
        return;
    }
    if (status == LUA_OK || t_nesting == 1) t_refused = nullptr;
    if (status != LUA_OK) {
        const char* msg = lua_tostring(co, -1);
        std::string text = "error in script method '" + holm::wtext::ToUtf8(record->name) + "': " + (msg ? msg : "?");
        if (t_refused && t_nesting > 1) text = t_refused;
        // The script thread gets the error back from its call, and so does a
        // level nested in another (as the exception of the runtime between
        // them); the first level on another thread has no script below it,
        // and is reported here unless its caller takes the error as an
        // exception (whose runtime's rules say what becomes of it: a caller
        // that catches it handles it).
        if (t_nesting == 1 && std::this_thread::get_id() != g_front.scriptThread && !CallerTakesError())
            ReportThreadError(co, text);
        HolmSetError(text.c_str());
    }
    lua_settop(co, 0);
    KeepResultValues(t_nesting - 1, std::move(made));
    GiveCallbackThread(co, anchorRef);
    HolmScriptLeave(entered);
}

int32_t ReportUncaughtError(const char* utf8) {
    const int entered = HolmScriptEnter();
    if (!g_front.anchor) {
        HolmScriptLeave(entered);
        return 0;
    }
    lua_State* co;
    int anchorRef;
    TakeCallbackThread(&co, &anchorRef);
    ReportThreadError(co, utf8 ? utf8 : "");
    GiveCallbackThread(co, anchorRef);
    HolmScriptLeave(entered);
    return 1;
}

// Registers the function at fnIdx (nil: removes it) as obj's script method
// `name`.
void AttachFunction(lua_State* L, _hobject* obj, const std::u16string& name, int fnIdx, bool passSelf,
                    const wchar16* signature) {
    auto rec = std::make_unique<ScriptRecord>();
    rec->name = name;
    rec->passSelf = passSelf;
    rec->record.pluginData = rec.get();
    const bool remove = lua_isnil(L, fnIdx);
    if (!remove) {
        lua_pushvalue(L, fnIdx);
        rec->function = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // Through the object's own factory: a bridge may bind something to the
    // name (an event of the object); every factory hands the method to the
    // host.
    hFactory* base = HolmBaseFactory();
    hFactory* own = obj->factory;
    hFactory* f = own && own->table && own->table->RegisterMethod ? own : base;
    f->table->RegisterMethod(f, obj, obj, &rec->record, kNativeMethodKind,
                                remove ? nullptr : reinterpret_cast<void*>(RunScriptMethod), name.c_str(),
                                signature ? signature : kScriptSignature, HVK_VOID, 0);
    std::unique_ptr<ScriptRecord> old;
    {
        std::lock_guard<std::mutex> lock(g_recordsMutex);
        auto& slot = g_records[{obj, name}];
        old = std::move(slot);
        if (!remove) slot = std::move(rec);
        else g_records.erase({obj, name});
    }
    if (old && old->function != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, old->function);
}

int SetScriptMethod(lua_State* L, LuaObject* self, int keyIdx, int fnIdx) {
    AttachFunction(L, self->obj, Wide(L, keyIdx), fnIdx);
    // Lua calls on the object find the function directly.
    PushCache(L, 1);
    lua_pushvalue(L, keyIdx);
    lua_pushvalue(L, fnIdx);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 0;
}

// An object that ends takes its script functions with it: their records
// leave the table at once (the address may be reused), their registry
// references at the next point where the script waits. Runs on whichever
// thread ends the object.
std::vector<std::unique_ptr<ScriptRecord>> g_deadRecords;  // guarded by g_deadMutex

void OnObjectEnd(_hobject* obj) {
    std::vector<std::unique_ptr<ScriptRecord>> ended;
    {
        std::lock_guard<std::mutex> lock(g_recordsMutex);
        auto it = g_records.lower_bound({obj, std::u16string()});
        while (it != g_records.end() && it->first.first == obj) {
            ended.push_back(std::move(it->second));
            it = g_records.erase(it);
        }
    }
    if (ended.empty()) return;
    std::lock_guard<std::mutex> lock(g_deadMutex);
    for (auto& r : ended) {
        if (r->function != LUA_NOREF) g_deadFunctions.push_back(r->function);
        g_deadRecords.push_back(std::move(r));
    }
    g_haveDead.store(true, std::memory_order_release);
}

void DropDeadFunctions() {
    std::vector<int> functions;
    std::vector<std::unique_ptr<ScriptRecord>> records;
    {
        std::lock_guard<std::mutex> lock(g_deadMutex);
        functions.swap(g_deadFunctions);
        records.swap(g_deadRecords);
        g_haveDead.store(false, std::memory_order_release);
    }
    if (lua_State* L = g_front.main)
        for (int ref : functions) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// The host object standing for a Lua function: one per function while it
// lives (a weak table maps functions to object ids), its "__call" method
// running the function.
extern const char kFunctionsKey = 0;

_hobject* FunctionObject(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    hEnv* env = HolmEnv();
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kFunctionsKey);
    lua_pushvalue(L, idx);
    if (lua_rawget(L, -2) == LUA_TNUMBER) {
        _hobject* known = env->table->ObjectById(env, uint64_t(lua_tointeger(L, -1)));
        if (known) {
            lua_pop(L, 2);
            return known;
        }
    }
    lua_pop(L, 1);
    _hobject* obj = HolmNewPlainObject();
    if (obj) {
        // Its signature tells the parameters the function declares ("lua
        // function(2)", "lua function(1,...)"): a bridge choosing among
        // delegate types goes by them, as C# goes by a lambda's.
        lua_Debug ar;
        lua_pushvalue(L, idx);
        lua_getinfo(L, ">u", &ar);
        std::u16string signature = u"lua function(" + holm::wtext::FromUtf8(std::to_string(ar.nparams)) +
                                   (ar.isvararg ? u",...)" : u")");
        AttachFunction(L, obj, u"__call", idx, false, signature.c_str());
        lua_pushvalue(L, idx);
        lua_pushinteger(L, lua_Integer(env->table->ObjectId(env, obj)));
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return obj;
}

bool HasScriptMethod(_hobject* obj, const std::u16string& name) {
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    return g_records.count({obj, name}) != 0;
}

void ForgetCallbackThreads() {
    g_callbackThreads.clear();
    t_resultValues.clear();  // the closing thread's; no caller reads them any more
}

bool StopCallbacks(std::chrono::milliseconds limit) {
    // Each running function raises "the script has ended" at its next step
    // in Lua (after the bridge call it waits in returns); the script lock is
    // given up meanwhile so that they can get there.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!g_runningCallbacks.empty()) {
        for (lua_State* co : g_runningCallbacks) lua_sethook(co, StopHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
        if (std::chrono::steady_clock::now() >= end) return false;
        HolmScriptLeave(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        HolmScriptEnter();
    }
    return true;
}

}  // namespace holm::cli

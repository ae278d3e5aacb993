// The holm.* functions, and opening and closing the module.
#include "lua_host.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "front.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"

namespace holm::cli {

State g_front;

std::vector<BridgePart*>& Parts() {
    static std::vector<BridgePart*> parts{&g_javaPart, &g_dotnetPart};
    return parts;
}

const ArrayHooks* ArraysOf(_hobject* obj, int32_t* length) {
    for (BridgePart* part : Parts()) {
        const ArrayHooks& a = part->arrays;
        if (!part->active || !a.length || !a.get || !a.set) continue;
        const int32_t n = a.length(obj);
        if (n >= 0) {
            *length = n;
            return &a;
        }
        if (n == -2) {
            *length = -2;  // an array of several dimensions
            return nullptr;
        }
    }
    return nullptr;
}

const GridHooks* GridOf(_hobject* obj, std::vector<int32_t>* lengths) {
    for (BridgePart* part : Parts()) {
        const GridHooks& g = part->grids;
        if (!part->active || !g.shape || !g.get || !g.set) continue;
        int32_t some[8];
        const int32_t rank = g.shape(obj, some, 8);
        if (rank < 0) continue;
        if (lengths) {
            lengths->assign(size_t(rank), 0);
            if (rank <= 8) std::copy(some, some + rank, lengths->begin());
            else g.shape(obj, lengths->data(), rank);
        }
        return &g;
    }
    return nullptr;
}

bool SameObject(_hobject* a, _hobject* b) {
    for (BridgePart* part : Parts())
        if (part->active && part->sameObject && part->sameObject(a, b)) return true;
    return false;
}

namespace {

// ---------------------------------------------------------------------------
// Module functions.

std::string FindPlugin(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string dirs = g_front.pluginDirs;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/lib" + name + ".so";
            if (holm::platform::IsReadableFile(candidate.c_str())) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The part of the bridge a plug-in name names (its name, or a path ending in
// "/lib<name>.so"); null for a bridge without one.
BridgePart* PartOf(const char* name) {
    const char* base = std::strrchr(name, '/');
    for (BridgePart* part : Parts()) {
        const std::string file = std::string("/lib") + part->plugin + ".so";
        if (std::strcmp(name, part->plugin) == 0 || (base && file == base)) return part;
    }
    return nullptr;
}

// holm.load's work; returns 1 (true pushed) or -1 with the error pushed.
int LoadPlugin(lua_State* L, const char* name) {
    std::u16string text;
    BridgePart* part = PartOf(name);
    {
        std::string err;
        const bool ok = part ? part->prepare(L, &text, &err) : true;
        if (!part && lua_isstring(L, 2)) text = Wide(L, 2);  // the start-up text as given
        if (!ok) {
            PushError(L, "holm.load: " + err);
            return -1;
        }
    }
    std::string path = FindPlugin(name);
    if (path.empty()) {
        PushError(L, "holm.load: no plug-in '" + std::string(name) + "' in " + g_front.pluginDirs);
        return -1;
    }
    g_front.loadTexts.push_back(text);
    // Room for a long reason: a failed search for the Java VM names every
    // file it tried.
    std::vector<char> err(16384, 0);
    TakeHostError();
    const int rc = HolmLoadPlugin(path.c_str(), g_front.loadTexts.back().c_str(), err.data(), int(err.size()));
    if (rc != 1) {
        std::string why = err[0] ? err.data() : TakeHostError();
        if (why.empty()) why = "its start-up refused (result " + std::to_string(rc) + ")";
        PushError(L, "holm.load('" + std::string(name) + "'): " + why);
        return -1;
    }
    if (part) {
        if (void* h = holm::platform::LoadedLibrary(path.c_str())) {
            part->loaded(h, &g_front.hooks);
            part->active = true;
            holm::platform::FreeLibrary(h);
        }
    }
    lua_pushboolean(L, 1);
    return 1;
}

bool AnyActive() {
    for (BridgePart* part : Parts())
        if (part->active) return true;
    return false;
}

int Load(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const int n = LoadPlugin(L, name);
    return n < 0 ? lua_error(L) : n;
}

// The class object of the name at idx; null with *why set when there is none
// (the host's reason: an unknown class, or one that cannot be used).
_hobject* FindClassAt(lua_State* L, int idx, std::string* why) {
    size_t len = 0;
    const char* text = lua_tolstring(L, idx, &len);
    if (text && std::strlen(text) != len) {  // the host takes names up to a zero
        *why = std::string("unknown class '") + text + "\\0...'";
        return nullptr;
    }
    std::u16string name = Wide(L, idx);
    _hobject* cls = HolmFindClass(name.c_str());
    if (cls) g_front.classNames.insert(lua_tostring(L, idx));
    if (!cls) {
        *why = TakeHostError();
        if (why->empty()) *why = std::string("unknown class '") + lua_tostring(L, idx) + "'";
    }
    return cls;
}

// The error of a class that has no class object: its reason (with the
// foreign exception, when one was the cause) as the error value.
int ClassError(lua_State* L, std::string* why) {
    TakeHostError();
    PushErrorValue(L, *why, false);
    why->clear();
    why->shrink_to_fit();  // nothing of ours on the C heap while Lua raises
    return lua_error(L);
}

int Class(lua_State* L) {
    luaL_checkstring(L, 1);
    std::string why;
    _hobject* cls = FindClassAt(L, 1, &why);
    if (!cls) return ClassError(L, &why);
    PushObject(L, cls, true);
    return 1;
}

int New(lua_State* L) {
    luaL_checkstring(L, 1);
    std::string why;
    _hobject* cls = FindClassAt(L, 1, &why);
    if (!cls) return ClassError(L, &why);
    PushObject(L, cls, true);
    lua_replace(L, 1);
    return ObjectCall(L);
}

int CallImpl(lua_State* L) {
    LuaObject* self = CheckObject(L, 1);
    size_t len;
    const char* name = luaL_checklstring(L, 2, &len);
    auto* ref = new (lua_newuserdatauv(L, sizeof(MethodRef), 0)) MethodRef;
    luaL_setmetatable(L, kMethodMeta);
    ref->utf8.assign(name, len);
    ref->name = holm::wtext::FromUtf8(ref->utf8);
    lua_remove(L, 2);  // the name; the MethodRef is kept alive by the stack slot below
    lua_insert(L, 2);
    const int n = CallPushingError(L, self, ref, false, 3);
    return n < 0 ? lua_error(L) : n;
}

int Share(lua_State* L) {
    luaL_checkstring(L, 1);
    LuaObject* o = lua_isnil(L, 2) ? nullptr : CheckObject(L, 2);
    bool failed;
    {
        std::u16string name = Wide(L, 1);
        hFactory* base = HolmBaseFactory();
        base->table->ShareObject(base, nullptr, o ? o->obj : nullptr, name.c_str());
        failed = HolmHasError();
        if (failed) PushError(L, "holm.share: " + TakeHostError());
    }
    return failed ? lua_error(L) : 0;
}

int Shared(lua_State* L) {
    std::u16string name = Wide(L, (luaL_checkstring(L, 1), 1));
    hEnv* env = HolmEnv();
    PushObject(L, env->table->SharedObject(env, name.c_str()));
    return 1;
}

// holm.ref(obj): the object's reference text ("obj_<id>"), by which code in
// a bridge (.NET code through Teasel.Script) names it.
int Ref(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    hEnv* env = HolmEnv();
    lua_pushfstring(L, "obj_%I", lua_Integer(env->table->ObjectId(env, o->obj)));
    return 1;
}

// holm.deref(text): the object a reference text names; nil for none.
int Deref(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    if (std::strlen(text) < 4) {
        lua_pushnil(L);
        return 1;
    }
    char* end = nullptr;
    const unsigned long long id = std::strtoull(text + 4, &end, 10);
    hEnv* env = HolmEnv();
    _hobject* obj = id ? env->table->ObjectById(env, id) : nullptr;
    if (!obj) lua_pushnil(L);
    else PushObject(L, obj);
    return 1;
}

// Runs the window work bridges do on the script's thread (Windows Forms);
// false when no loaded bridge has any.
bool PumpWindows() {
    bool any = false;
    for (BridgePart* part : Parts())
        if (part->active && part->pump) {
            part->pump();
            any = true;
        }
    return any;
}

// Waits without the script lock, so that events run meanwhile.
void WaitUnlocked(double seconds) {
    ReleasePending();
    const bool held = HolmScriptHeld();
    // Windows made on the script's thread stay responsive while it waits:
    // their work runs every 10 ms, with the script lock held (their events
    // run Lua). Callbacks waiting on other threads leave them alone.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const bool pumping = held && std::this_thread::get_id() == g_front.scriptThread && PumpWindows();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        auto slice = end - now;
        if (pumping && slice > std::chrono::milliseconds(10)) slice = std::chrono::milliseconds(10);
        if (held) HolmScriptLeave(1);
        std::this_thread::sleep_for(slice);
        if (held) HolmScriptEnter();
        if (!pumping && std::chrono::steady_clock::now() >= end) break;
    }
}

int Sleep(lua_State* L) {
    const double s = luaL_checknumber(L, 1);
    if (s > 0) WaitUnlocked(s);
    return 0;
}

int Exit(lua_State*) {
    g_front.exitRequested = true;
    return 0;
}

// The number of the bridges' windows on screen; -1 when none exists at
// all; -2 when it cannot be known.
int ShowingWindows() {
    int result = -2;
    for (BridgePart* part : Parts()) {
        if (!part->active) continue;
        const int n = part->showingWindows();
        if (n >= 0) result = result < 0 ? n : result + n;
        else if (n == -1 && result == -2) result = -1;
    }
    return result;
}

// Runs until holm.exit() is called or, once windows exist, until none
// is showing (at once when every window made has closed already).
int Run(lua_State*) {
    bool sawWindow = false;
    for (int tick = 0; !g_front.exitRequested.load(); ++tick) {
        if (tick % 5 == 0) {
            const int n = ShowingWindows();
            if (n > 0) sawWindow = true;
            if (n == 0 || (sawWindow && n < 0)) break;
            if (n == -2 && !AnyActive()) break;  // nothing could ever wake the loop
        }
        WaitUnlocked(0.02);
    }
    g_front.exitRequested = false;
    return 0;
}

// Seconds on a monotonic clock, for timing.
int Clock(lua_State* L) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    lua_pushnumber(L, std::chrono::duration<double>(now).count());
    return 1;
}

int IsObject(lua_State* L) {
    lua_pushboolean(L, ToObject(L, 1) != nullptr);
    return 1;
}

// for k, v in pairs(obj): an array's elements (index from 1), else what the
// first bridge part that can walk the object gives (its `pairs` chunk).
const char kPairsChunk[] = R"lua(
local arraylength, hasmethod, error, tostring, walkers = ...
return function(obj)
  local n = arraylength(obj)
  if n then
    local i = 0
    return function() i = i + 1; if i <= n then return i, obj[i] end end, obj, nil
  end
  for _, walk in ipairs(walkers) do
    local step = walk(obj, hasmethod)
    if step then return step, obj, nil end
  end
  error("cannot iterate over " .. tostring(obj) .. " (not an array, map, iterable or iterator)", 2)
end
)lua";

// The metatable of error values that hold a foreign exception (kErrorMeta):
// they read as their text, and the string methods called with ':' work on
// it, as on the text that a plain error is.
const char kErrorChunk[] = R"lua(
local pairs, string, rawget, tostring = ...
local methods = {}
for name, f in pairs(string) do
  methods[name] = function(self, ...) return f(rawget(self, "message"), ...) end
end
return {
  __name = "holm.error",
  __index = methods,
  __tostring = function(e) return rawget(e, "message") end,
  __concat = function(a, b) return tostring(a) .. tostring(b) end,
  __len = function(e) return #rawget(e, "message") end,
  __metatable = "holm.error",
}
)lua";

}  // namespace

int CallByName(lua_State* L) { return CallImpl(L); }

namespace {

// Events that arrive once the state is ending find no script; functions
// still running on other threads are stopped first. `stopped` is false when
// some still ran after the wait (a function blocked in a bridge call).
int DetachState(bool* stopped = nullptr) {
    const int entered = HolmScriptEnter();
    g_front.anchor = nullptr;
    const bool none = StopCallbacks(std::chrono::seconds(5));
    if (stopped) *stopped = none;
    g_front.main = nullptr;
    ForgetCallbackThreads();
    return entered;
}

// Objects the state's collection let go are released; the end hook and
// the parts' callbacks go.
void AfterState(int entered) {
    ReleasePending();
    HolmSetEndHook(nullptr);
    for (BridgePart* part : Parts())
        if (part->active && part->closing) part->closing();
    HolmScriptLeave(entered);
}

}  // namespace

void CloseHolm(lua_State* L) {
    bool stopped = true;
    const int entered = DetachState(&stopped);
    // A function that still runs on another thread keeps the state: closing
    // it would pull it from under that thread (the process is ending anyway).
    if (!stopped) {
        std::fprintf(stderr, "holm: a Lua function still runs on another thread; the script's state is left open\n");
        HolmSetEndHook(nullptr);
        for (BridgePart* part : Parts())
            if (part->active && part->closing) part->closing();
        HolmScriptLeave(entered);
        return;
    }
    lua_close(L);
    AfterState(entered);
}

void HolmStateEnding() {
    if (!g_front.main) return;
    AfterState(DetachState());
    // The script lock stays with the thread that ran the state (the
    // embedding application's); it was taken once at open.
    if (HolmScriptHeld()) HolmScriptLeave(1);
}

bool HolmIsOpen() { return g_front.main != nullptr; }

int RunProtected(lua_State* L, int nargs, int nresults) {
    const int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, Traceback);
    lua_insert(L, base);
    const int rc = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    if (rc != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return 1;
    }
    return 0;
}

void OpenHolm(lua_State* L, const std::string& pluginDirs, const std::string& programDir) {
    holm::iface::SetInterfaceVM(HolmVM());
    g_front.main = L;
    g_front.scriptThread = std::this_thread::get_id();
    g_front.pluginDirs = pluginDirs;
    g_front.anchor = lua_newthread(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "holm.anchor");
    HolmScriptEnter();
    HolmSetEndHook(OnObjectEnd);

    lua_newtable(L);  // function -> id of the host object standing for it, weak keys
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kFunctionsKey);

    lua_newtable(L);  // record -> userdata, weak values
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kObjectsKey);

    luaL_newmetatable(L, kObjectMeta);
    const luaL_Reg objectMeta[] = {{"__index", ObjectIndex}, {"__newindex", ObjectNewIndex}, {"__call", ObjectCall},
                                   {"__gc", ObjectGc},       {"__eq", ObjectEq},             {"__tostring", ObjectToString},
                                   {"__len", ObjectLen},     {"__band", ObjectBand},         {"__bor", ObjectBor},
                                   {"__bxor", ObjectBxor},   {"__bnot", ObjectBnot},         {nullptr, nullptr}};
    luaL_setfuncs(L, objectMeta, 0);
    if (luaL_loadbuffer(L, kPairsChunk, sizeof kPairsChunk - 1, "=holm.pairs") != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_pushcfunction(L, ArrayLengthOrNil);
    lua_pushcfunction(L, HasMethodNamed);
    lua_getglobal(L, "error");
    lua_getglobal(L, "tostring");
    lua_newtable(L);  // each part's walker, in the parts' order
    for (BridgePart* part : Parts()) {
        if (!part->collections.pairs) continue;
        // Named as the module's own chunks are: an error of a walk is
        // reported at the script's loop (PushError).
        const std::string chunk = std::string("=holm.") + part->plugin + ".pairs";
        if (luaL_loadbuffer(L, part->collections.pairs, std::strlen(part->collections.pairs), chunk.c_str()) != LUA_OK) {
            std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
            std::abort();
        }
        if (part->collections.pairsHelper) lua_pushcfunction(L, part->collections.pairsHelper);
        else lua_pushnil(L);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
            std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
            std::abort();
        }
        lua_rawseti(L, -2, lua_Integer(lua_rawlen(L, -2) + 1));
    }
    lua_call(L, 5, 1);
    lua_setfield(L, -2, "__pairs");
    lua_pushliteral(L, "holm object");
    lua_setfield(L, -2, "__name");
    // Scripts see the name, not the metamethods (getmetatable gives the
    // name; setmetatable is refused).
    lua_pushstring(L, kObjectMeta);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, ObjectIndexMiss);
    lua_setfield(L, -2, "__index");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMissMetaKey);
    if (luaL_loadbuffer(L, kErrorChunk, sizeof kErrorChunk - 1, "=holm.error") != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_getglobal(L, "pairs");
    lua_getglobal(L, "string");
    lua_getglobal(L, "rawget");
    lua_getglobal(L, "tostring");
    lua_call(L, 4, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kErrorMeta);
    luaL_newmetatable(L, kMethodMeta);
    lua_pushcfunction(L, MethodRefGc);
    lua_setfield(L, -2, "__gc");
    lua_pushstring(L, kMethodMeta);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);

    const luaL_Reg functions[] = {{"load", Load},   {"class", Class},   {"new", New},       {"call", CallByName},
                                  {"share", Share}, {"shared", Shared}, {"ref", Ref}, {"deref", Deref}, {"sleep", Sleep},   {"run", Run},
                                  {"exit", Exit},   {"isobject", IsObject}, {"clock", Clock},
                                  {nullptr, nullptr}};
    luaL_newlib(L, functions);
    AddHelp(L);
    lua_pushliteral(L, HOLM_VERSION);
    lua_setfield(L, -2, "version");
    lua_pushstring(L, programDir.c_str());
    lua_setfield(L, -2, "dir");
    lua_pushvalue(L, -1);
    lua_setglobal(L, "holm");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kModuleKey);
    for (BridgePart* part : Parts()) part->extend(L);  // what each bridge adds
    lua_pop(L, 1);
}

}  // namespace holm::cli
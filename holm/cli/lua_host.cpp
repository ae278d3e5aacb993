// The `holm` Lua module: host objects as userdata, calls and fields through
// the host's services, values converted both ways, script methods that the
// bridges' events run, and the waiting functions that let events arrive.
#include "lua_host.h"

#include <lua.hpp>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <utility>

#include "holm/host_values.h"
#include "holm/runtime.h"
#include "holm/wtext.h"

namespace holm::cli {

namespace {

constexpr const char* kObjectMeta = "holm.object";
constexpr const char* kMethodMeta = "holm.method";
constexpr int kMaxLuaArgs = 32;  // the host's argument lists hold 32 values

using TakeReferenceFn = int32_t (*)(void*, hValue*);
using ReleaseReferenceFn = void (*)(void*);
using SameObjectFn = int32_t (*)(_hobject*, _hobject*);
using ArrayLengthFn = int32_t (*)(_hobject*);
using ArrayGetFn = int32_t (*)(_hobject*, int32_t, hValue*);
using ArraySetFn = int32_t (*)(_hobject*, int32_t, hValue*);
using ArrayBytesFn = int32_t (*)(_hobject*, char*, int32_t);
using NewArrayFn = int32_t (*)(const char*, int32_t, hValue*, hValue*);
using ProxyFn = int32_t (*)(_hobject*, const char*, hValue*);

// What the module keeps between calls.
struct State {
    lua_State* main = nullptr;
    lua_State* anchor = nullptr;  // a thread whose stack makes callback coroutines
    std::string pluginDirs;
    TakeReferenceFn takeReference = nullptr;
    ReleaseReferenceFn releaseReference = nullptr;
    SameObjectFn sameObject = nullptr;
    ArrayLengthFn arrayLength = nullptr;
    ArrayGetFn arrayGet = nullptr;
    ArraySetFn arraySet = nullptr;
    ArrayBytesFn arrayBytes = nullptr;
    NewArrayFn newArray = nullptr;
    ProxyFn proxy = nullptr;
    std::list<std::u16string> loadTexts;  // bridges keep the address of their start-up text
    std::atomic<bool> exitRequested{false};
    bool javaLoaded = false;
    std::thread::id scriptThread;
};
State g_state;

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
        for (_hobject* o : batch) HolmRelease(o);
    }
    if (g_haveDead.load(std::memory_order_acquire)) DropDeadFunctions();
}

std::u16string Wide(lua_State* L, int idx) {
    size_t n = 0;
    const char* s = lua_tolstring(L, idx, &n);
    return holm::wtext::FromUtf8(std::string(s ? s : "", n));
}

std::string TakeHostError() {
    char buf[2048];
    HolmTakeError(buf, sizeof buf);
    return buf;
}

// ---------------------------------------------------------------------------
// Object userdata. One userdata per host object while Lua holds it (a weak
// registry table maps the record to it); it holds one host reference. Its
// user value caches the method closures and the script functions set on it.

struct LuaObject {
    uint64_t magic;  // kObjectMagic: tells these userdata from any other
    _hobject* obj;
    bool isClass;
};
constexpr uint64_t kObjectMagic = 0x486f6c6d4f626a21;  // "HolmObj!"

const char kObjectsKey = 0;  // registry key of the weak record -> userdata table
const char kMissMetaKey = 0;  // registry key of the cache tables' metatable
const char kSelfKey = 0;      // key in a cache table: the object's userdata


// Lua errors are long jumps, which skip C++ destructors: a function puts its
// message on the stack with PushError, lets its C++ objects go out of scope,
// and only then raises it with lua_error.
void PushError(lua_State* L, const std::string& text) {
    luaL_where(L, 1);
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
}

// Scripts cannot write into a userdata, so a full userdata of our size that
// carries the magic word is one of ours; no metatable lookup per call.
LuaObject* ToObject(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_rawlen(L, idx) != sizeof(LuaObject)) return nullptr;
    auto* o = static_cast<LuaObject*>(lua_touserdata(L, idx));
    return o->magic == kObjectMagic ? o : nullptr;
}

LuaObject* CheckObject(lua_State* L, int idx) {
    LuaObject* o = ToObject(L, idx);
    if (!o) luaL_typeerror(L, idx, kObjectMeta);
    return o;
}

// The display name of an object's class, for messages.
std::string ClassOf(const LuaObject* o) {
    if (const wchar16* n = HolmIsObject(o->obj) ? HolmClassName(o->obj) : nullptr) {
        std::string s = holm::wtext::ToUtf8(n);
        for (auto& c : s)
            if (c == '/') c = '.';
        return s;
    }
    return "object";
}

// `fresh`: the record was just made, so no userdata stands for it yet.
void PushObject(lua_State* L, _hobject* obj, bool isClass = false, bool fresh = false) {
    if (!obj) {
        lua_pushnil(L);
        return;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectsKey);
    if (!fresh) {
        if (lua_rawgetp(L, -1, obj) == LUA_TUSERDATA) {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    // A host object weighs far more than its userdata (a Java object's
    // record owns its method and field tables, tens of kilobytes): the
    // collector is told of part of it, so that dropped objects do not pile
    // up (a few dozen at most wait for a cycle) without a cycle per object.
    lua_gc(L, LUA_GCSTEP, 2);
    auto* u = static_cast<LuaObject*>(lua_newuserdatauv(L, sizeof(LuaObject), 1));
    u->magic = kObjectMagic;
    u->obj = obj;
    u->isClass = isClass;
    HolmRetain(obj);
    luaL_setmetatable(L, kObjectMeta);  // until the object is first indexed; see PushCache
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, obj);
    lua_remove(L, -2);
}

// Pushes the cache of the object userdata at idx: its method closures and
// script functions by name. Made on first use, together with the object's
// own metatable, whose __index is the cache, so that obj:m() finds a cached
// closure without a call into C; a miss goes on to ObjectIndex through the
// cache table's metatable. Objects that are never indexed cost neither.
void PushCache(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    if (lua_getiuservalue(L, idx, 1) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, idx);
    lua_rawsetp(L, -2, &kSelfKey);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kMissMetaKey);
    lua_setmetatable(L, -2);
    lua_createtable(L, 0, 8);  // the object's metatable: the shared one's fields
    luaL_getmetatable(L, kObjectMeta);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -5);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, idx);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, idx, 1);
}

// ---------------------------------------------------------------------------
// Values.

// What converting a call's values made that must live until the call is
// done: the value lists of tables, and references to the host objects that
// stand for functions.
// Made on first use: most calls have neither, and pay one pointer.
struct ValueArena {
    struct Store {
        std::list<std::vector<hValue>> lists;
        std::list<hValueList> listRecords;
        std::vector<_hobject*> retained;
        ~Store() {
            for (_hobject* o : retained) HolmRelease(o);
        }
    };
    std::unique_ptr<Store> store;
    Store& Get() {
        if (!store) store = std::make_unique<Store>();
        return *store;
    }
};

_hobject* FunctionObject(lua_State* L, int idx);

// Converts the Lua value at idx into v; false (with *why set) when it has no
// host form.
// With borrow, a text without zero bytes is lent as a narrow (UTF-8) text
// pointing into the Lua string, which the caller keeps on the stack: for
// arguments, which live only as long as the call.
// *shape (when given) gets the value's kind for the argument shape of DoCall:
// 1 boolean, 2 integer, 3 float, 4 string, 5 userdata, 0 anything else.
// With an arena, a table becomes a list of values (HVK_LIST: its elements 1
// to #t; tables in it become lists too) and a function a host object whose
// "__call" method runs it, both living as long as the arena.
// *shape 6 is a table, 7 a function.
bool ToValue(lua_State* L, int idx, hValue* v, std::string* why, bool borrow = false, int* shape = nullptr,
             ValueArena* arena = nullptr, int depth = 0) {
    int scratch;
    if (!shape) shape = &scratch;
    *shape = 0;
    // Integers first: the commonest argument, told apart in one call.
    const bool integer = lua_isinteger(L, idx);
    switch (integer ? LUA_TNUMBER : lua_type(L, idx)) {
        case LUA_TNIL:
        case LUA_TNONE: v->Reset(); return true;
        case LUA_TBOOLEAN:
            *shape = 1;
            v->SetUInt(lua_toboolean(L, idx) ? 1 : 0);
            return true;
        case LUA_TNUMBER:
            if (integer) {
                *shape = 2;
                const lua_Integer i = lua_tointeger(L, idx);
                if (i >= INT32_MIN && i <= INT32_MAX) {
                    if (v->kind == 0 && !v->string) {  // a fresh value: no string to let go of
                        const int32_t i32 = int32_t(i);
                        v->kind = HVK_INT;
                        std::memcpy(v->data, &i32, sizeof i32);
                    } else {
                        *v = int(i);
                    }
                } else {
                    v->SetInt64(i);
                }
            } else {
                *shape = 3;
                *v = double(lua_tonumber(L, idx));
            }
            return true;
        case LUA_TSTRING: {
            *shape = 4;
            size_t len;
            const char* text = lua_tolstring(L, idx, &len);
            if (borrow && std::strlen(text) == len) {
                v->SetAString(text);
                return true;
            }
            std::u16string w = Wide(L, idx);
            *v = u"";
            if (w.size() > size_t(INT32_MAX)) {
                *why = "a text too long for the host";
                return false;
            }
            if (LWideString* s = v->AsString()) s->Copy(w.data(), int(w.size()));  // zero units included
            return true;
        }
        case LUA_TUSERDATA:
            *shape = 5;
            if (LuaObject* o = ToObject(L, idx)) {
                *v = o->obj;
                return true;
            }
            break;
        case LUA_TTABLE: {
            *shape = 6;
            if (!arena) break;
            if (depth >= 32) {
                *why = "tables nested too deep (a table inside itself?)";
                return false;
            }
            idx = lua_absindex(L, idx);
            const lua_Unsigned n = lua_rawlen(L, idx);
            if (n > lua_Unsigned(INT32_MAX)) {
                *why = "a table too long for an array";
                return false;
            }
            auto& items = arena->Get().lists.emplace_back(size_t(n));
            luaL_checkstack(L, 4, "converting a table");
            for (lua_Unsigned i = 0; i < n; ++i) {
                lua_rawgeti(L, idx, lua_Integer(i + 1));
                std::string elementWhy;
                const bool ok = lua_isnil(L, -1) || ToValue(L, -1, &items[i], &elementWhy, false, nullptr, arena, depth + 1);
                lua_pop(L, 1);
                if (!ok) {
                    *why = "element " + std::to_string(i + 1) + " of the table: " + elementWhy;
                    return false;
                }
            }
            auto& record = arena->Get().listRecords.emplace_back(hValueList{int32_t(n), items.data()});
            v->Reset();
            v->kind = HVK_LIST;
            v->object = reinterpret_cast<_hobject*>(&record);
            return true;
        }
        case LUA_TFUNCTION: {
            *shape = 7;
            if (!arena) break;
            _hobject* fo = FunctionObject(L, idx);
            if (!fo) {
                *why = "cannot make a host object for a function";
                return false;
            }
            HolmRetain(fo);
            arena->Get().retained.push_back(fo);
            *v = fo;
            return true;
        }
        default: break;
    }
    *why = std::string("cannot pass a ") + luaL_typename(L, idx) + " to the host";
    return false;
}

void PushText(lua_State* L, const LWideString* s) {
    if (!s || !s->buffer) {
        lua_pushliteral(L, "");
        return;
    }
    std::string u = holm::wtext::ToUtf8(std::u16string(s->buffer, size_t(s->length)));
    lua_pushlstring(L, u.data(), u.size());
}

void PushChar(lua_State* L, uint16_t c) {
    const char16_t t[2] = {char16_t(c), 0};
    std::string u = holm::wtext::ToUtf8(t);
    lua_pushlstring(L, u.data(), u.size());
}

// Pushes one Lua value for a host value. `boolean` marks a value whose
// declared type is boolean. Returns the number of values pushed (0 for no
// result).
int PushValue(lua_State* L, hValue* v, bool boolean) {
    switch (v->kind) {
        case 0:
        case HVK_VOID: return 0;
        case HVK_UINT:
        case HVK_BYTE:
            if (boolean) lua_pushboolean(L, v->AsInt() != 0);
            else lua_pushinteger(L, v->kind == HVK_UINT ? lua_Integer(uint32_t(v->AsInt64())) : v->AsByte());
            return 1;
        case HVK_SHORT: lua_pushinteger(L, v->AsInt()); return 1;
        case HVK_INT: {
            int32_t i;
            std::memcpy(&i, v->data, sizeof i);
            lua_pushinteger(L, i);
            return 1;
        }
        case HVK_INT64: {
            int64_t i;
            std::memcpy(&i, v->data, sizeof i);
            lua_pushinteger(L, i);
            return 1;
        }
        case HVK_FLOAT:
        case HVK_DOUBLE:
        case HVK_LDOUBLE: lua_pushnumber(L, v->AsDouble()); return 1;
        case HVK_WCHAR: PushChar(L, uint16_t(v->AsInt())); return 1;
        case HVK_WSTRING:
        case HVK_ASTRING: PushText(L, v->AsString()); return 1;
        case HVK_OBJECT: PushObject(L, v->object); return 1;
        case HVK_HANDLE: {
            if (!v->object) {
                lua_pushnil(L);
                return 1;
            }
            if (!g_state.takeReference) {
                lua_pushlightuserdata(L, v->object);
                return 1;
            }
            hValue taken;
            void* ref = v->object;
            v->object = nullptr;
            const int32_t what = g_state.takeReference(ref, &taken);
            if (what <= 0) {
                lua_pushnil(L);
                return 1;
            }
            if (what == 3 && taken.object) {
                PushObject(L, taken.object);
                return 1;
            }
            return PushValue(L, &taken, what == 2);
        }
        default:
            if (v->kind > HVK_BYTES && v->kind <= HVK_BYTES + 32) {
                lua_pushlstring(L, reinterpret_cast<const char*>(v->data), size_t(v->kind - HVK_BYTES));
                return 1;
            }
            lua_pushnil(L);
            return 1;
    }
}

// A result that goes nowhere: a Java reference in it is released.
void DropValue(hValue* v) {
    if (v->kind == HVK_HANDLE && v->object && g_state.releaseReference) g_state.releaseReference(v->object);
    v->object = nullptr;
}

// ---------------------------------------------------------------------------
// Calls. Everything with a destructor lives in the inner functions, which
// return an error text instead of raising, so that a Lua error (a long jump)
// never skips a destructor.

// Room for a call's argument values, only as many as are used.
class ValueList {
public:
    explicit ValueList(int n) : n_(n) {
        for (int i = 0; i < n_; ++i) new (&storage_[i * sizeof(hValue)]) hValue;
    }
    ~ValueList() {
        for (int i = 0; i < n_; ++i) (*this)[i]->~hValue();
    }
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;
    hValue* operator[](int i) { return std::launder(reinterpret_cast<hValue*>(&storage_[i * sizeof(hValue)])); }

private:
    int n_;
    alignas(hValue) unsigned char storage_[kMaxLuaArgs * sizeof(hValue)];
};

struct MethodRef {
    std::u16string name;
    std::string utf8;
    const void* owner = nullptr;  // the userdata of upvalue 2, which keeps it alive
    uint64_t cachedShape = 0;   // 0: nothing cached
    hMethod* cached = nullptr;  // resolved for the owner userdata (upvalue 2) and arguments of cachedShape
    bool cachedBoolean = false; // the cached method returns a boolean
};

bool ReturnsBoolean(const hMethod* m) {
    if (!m || !m->signature) return false;
    const wchar16* close = nullptr;
    for (const wchar16* p = m->signature; *p; ++p)
        if (*p == u')') close = p;
    return close && close[1] == u'Z' && close[2] == 0;
}

// True when the object has a method of this name (described or script).
bool HasMethod(_hobject* obj, const std::u16string& name) {
    auto* t = obj->methods;
    if (!t) return false;
    for (int i = 0; i < t->count; ++i) {
        const hMethod* m = t->at(i);
        if (m->name && m->code && name == m->name) return true;
    }
    return false;
}

// Calls `name` on self with the Lua arguments from `first` on; pushes the
// results. Returns the number pushed, or -1 with *err set.
int DoCall(lua_State* L, LuaObject* self, MethodRef* ref, bool owner, int first, std::string* err) {
    const int argc = lua_gettop(L) - first + 1;
    if (argc > kMaxLuaArgs) {
        *err = "too many arguments (" + std::to_string(argc) + ", at most 32)";
        return -1;
    }
    ValueArena arena;  // tables and functions among the arguments
    ValueList values(argc);
    hAutoArg args{hAutoArg::Uncleared{}};  // bridges read the items below count only
    // The count and kinds of the arguments choose among overloads: a method
    // resolved once is kept for the same shape. 0 when there are too many
    // to tell apart in one word.
    uint64_t shape = owner && argc <= 19 ? uint64_t(argc + 1) : 0;
    for (int i = 0; i < argc; ++i) {
        int k;
        if (!ToValue(L, first + i, values[i], err, true, &k, &arena)) {
            *err = "argument " + std::to_string(i + 1) + " of '" + ref->utf8 + "': " + *err;
            return -1;
        }
        if (shape) shape |= uint64_t(k) << (5 + 3 * i);
        args.Append(values[i]);
    }
    _hobject* obj = self->obj;
    hMethod* m = nullptr;
    if (!g_pendingRelease.empty() || g_haveDead.load(std::memory_order_relaxed)) ReleasePending();
    bool boolean;
    if (shape && ref->cachedShape == shape) {
        m = ref->cached;
        boolean = ref->cachedBoolean;
    } else {
        hFactory* f = obj->factory;
        if (f && f->table->ResolveMethod) {
            m = f->table->ResolveMethod(f, obj, ref->name.c_str(), &args);
            while (m && !m->code) m = m->next;
        }
        boolean = ReturnsBoolean(m);
        if (m && shape) {
            ref->cachedShape = shape;
            ref->cached = m;
            ref->cachedBoolean = boolean;
        }
    }
    hValue result;
    bool failed;
    if (m) {
        // The userdata on the stack holds a reference to the object; a
        // failure nobody took before (an event's) is cleared, not reported.
        failed = !HolmInvokeHeld(obj, m, &args, &result);
    } else {
        hEnv* env = HolmEnv();
        if (HasMethod(obj, ref->name)) {
            *err = "no '" + ref->utf8 + "' of " + ClassOf(self) + " takes " + std::to_string(argc) + " arguments";
            return -1;
        }
        if (HolmHasError()) TakeHostError();
        env->table->Invoke(env, nullptr, obj, nullptr, nullptr, 0, ref->name.c_str(), &args, &result);
        failed = HolmHasError();
    }
    if (failed) {
        DropValue(&result);
        *err = TakeHostError();
        return -1;
    }
    return PushValue(L, &result, boolean);
}

// obj:m() without arguments, resolved before: straight to the host. Returns
// the number of results, or -1 with the error pushed.
int CallWithoutArguments(lua_State* L, LuaObject* self, MethodRef* ref) {
    hAutoArg none{hAutoArg::Uncleared{}};
    none.count = 0;
    hValue result;
    if (HolmInvokeHeld(self->obj, ref->cached, &none, &result)) return PushValue(L, &result, ref->cachedBoolean);
    DropValue(&result);
    PushError(L, TakeHostError());
    return -1;
}

// DoCall with its error pushed instead of returned.
int CallPushingError(lua_State* L, LuaObject* self, MethodRef* ref, bool owner, int first) {
    std::string err;
    const int n = DoCall(L, self, ref, owner, first, &err);
    if (n < 0) PushError(L, err);
    return n;
}

int MethodCall(lua_State* L) {
    auto* ref = static_cast<MethodRef*>(lua_touserdata(L, lua_upvalueindex(1)));
    // Called on the object it was looked up on (the usual obj:m()): known
    // good. Only that userdata has its address while it lives.
    void* first = lua_touserdata(L, 1);
    const bool owner = first && first == ref->owner;
    LuaObject* self = owner ? static_cast<LuaObject*>(first) : nullptr;
    if (!owner) {
        // On a class object, Cls.m(...) is Cls:m(...).
        auto* cls = static_cast<LuaObject*>(lua_touserdata(L, lua_upvalueindex(2)));
        if (cls && cls->isClass) {
            const int n = CallPushingError(L, cls, ref, true, 1);
            return n < 0 ? lua_error(L) : n;
        }
        self = ToObject(L, 1);
    }
    if (!self) return luaL_error(L, "'%s' needs an object: call it as obj:%s(...)", ref->utf8.c_str(), ref->utf8.c_str());
    const int n = owner && ref->cachedShape == 1 && lua_gettop(L) == 1 && g_pendingRelease.empty()
                      ? CallWithoutArguments(L, self, ref)
                      : CallPushingError(L, self, ref, owner, 2);
    return n < 0 ? lua_error(L) : n;
}

int MethodRefGc(lua_State* L) {
    static_cast<MethodRef*>(lua_touserdata(L, 1))->~MethodRef();
    return 0;
}

// Pushes a method closure for `name` bound to the object at objIdx.
void PushMethod(lua_State* L, int objIdx, const char* name, size_t len) {
    objIdx = lua_absindex(L, objIdx);
    auto* ref = new (lua_newuserdatauv(L, sizeof(MethodRef), 0)) MethodRef;
    luaL_setmetatable(L, kMethodMeta);
    ref->utf8.assign(name, len);
    ref->name = holm::wtext::FromUtf8(ref->utf8);
    ref->owner = lua_touserdata(L, objIdx);
    lua_pushvalue(L, objIdx);
    lua_pushcclosure(L, MethodCall, 2);
}

// Field access. Returns pushed count, 0 when there is no such field, -1 on error.
int ReadField(lua_State* L, LuaObject* self, const std::u16string& name, std::string* err) {
    hFactory* f = self->obj->factory;
    if (!f || !f->table->LookupField) return 0;
    hField* field = f->table->LookupField(f, self->obj, name.c_str());
    if (!field) return 0;
    const bool boolean = field->typeText && std::u16string(field->typeText) == u"Z";
    hValue out;
    if (HolmHasError()) TakeHostError();
    f->table->FetchField(f, self->obj, field, nullptr, &out);
    if (HolmHasError()) {
        DropValue(&out);
        *err = TakeHostError();
        return -1;
    }
    if (PushValue(L, &out, boolean) == 0) lua_pushnil(L);
    return 1;
}

int WriteField(lua_State* L, LuaObject* self, const std::u16string& name, int valueIdx, std::string* err) {
    hFactory* f = self->obj->factory;
    hField* field = f && f->table->LookupField ? f->table->LookupField(f, self->obj, name.c_str()) : nullptr;
    if (!field) return 0;
    ValueArena arena;
    hValue v;
    if (!ToValue(L, valueIdx, &v, err, false, nullptr, &arena)) return -1;
    if (HolmHasError()) TakeHostError();
    f->table->WriteField(f, self->obj, field, nullptr, &v);
    if (HolmHasError()) {
        *err = TakeHostError();
        return -1;
    }
    return 1;
}

// The element `a[i]` of a Java array (from 1); nil outside the array.
int ArrayIndex(lua_State* L, LuaObject* self) {
    int isInteger = 0;
    const lua_Integer i = lua_tointegerx(L, 2, &isInteger);
    if (!isInteger) return luaL_error(L, "arrays are indexed by integers (from 1)");
    if (!g_state.arrayGet || i < 1 || i > INT32_MAX) {
        if (!g_state.arrayGet || !g_state.arrayLength || g_state.arrayLength(self->obj) < 0) {
            PushError(L, ClassOf(self) + " is not an array: members are named by strings");
            return lua_error(L);
        }
        lua_pushnil(L);
        return 1;
    }
    int n;
    {
        hValue out;
        const int32_t rc = g_state.arrayGet(self->obj, int32_t(i - 1), &out);
        if (rc < 0) {
            TakeHostError();
            PushError(L, ClassOf(self) + " is not an array: members are named by strings");
            n = -1;
        } else if (rc == 0) {
            lua_pushnil(L);
            n = 1;
        } else {
            n = PushValue(L, &out, rc == 2);
            if (n == 0) lua_pushnil(L), n = 1;
        }
    }
    return n < 0 ? lua_error(L) : n;
}

int ArrayNewIndex(lua_State* L, LuaObject* self) {
    int isInteger = 0;
    const lua_Integer i = lua_tointegerx(L, 2, &isInteger);
    if (!isInteger) return luaL_error(L, "arrays are indexed by integers (from 1)");
    bool failed;
    {
        std::string err;
        ValueArena arena;
        hValue v;
        if (!g_state.arraySet || !g_state.arrayLength || g_state.arrayLength(self->obj) < 0) {
            err = ClassOf(self) + " is not an array: members are named by strings";
        } else if (i < 1 || i > INT32_MAX) {
            err = "index " + std::to_string(i) + " is outside the array (1 to " +
                  std::to_string(g_state.arrayLength(self->obj)) + ")";
        } else if (ToValue(L, 3, &v, &err, false, nullptr, &arena)) {
            if (!g_state.arraySet(self->obj, int32_t(i - 1), &v)) err = TakeHostError();
        }
        failed = !err.empty();
        if (failed) PushError(L, err);
    }
    return failed ? lua_error(L) : 0;
}

int ObjectIndex(lua_State* L) {
    LuaObject* self = CheckObject(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) return ArrayIndex(L, self);
    if (lua_type(L, 2) != LUA_TSTRING) return luaL_error(L, "members of host objects are named by strings");
    PushCache(L, 1);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) return 1;  // a method closure or a script function
    lua_pop(L, 2);
    size_t len;
    const char* key = lua_tolstring(L, 2, &len);
    int n;
    {
        std::string err;
        std::u16string name = holm::wtext::FromUtf8(std::string(key, len));
        n = ReadField(L, self, name, &err);
        if (n == 0 && !HasMethod(self->obj, name)) {
            n = -1;
            err = "no method or field '" + std::string(key, len) + "' in " + ClassOf(self);
        }
        if (n < 0) PushError(L, err);
    }
    if (n < 0) return lua_error(L);
    if (n > 0) return n;
    PushMethod(L, 1, key, len);
    PushCache(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
}

// A name not in an object's cache table: arg 1 is that table.
int ObjectIndexMiss(lua_State* L) {
    lua_rawgetp(L, 1, &kSelfKey);
    lua_replace(L, 1);
    return ObjectIndex(L);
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
};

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
    if (ctx->result && !lua_isnil(L, -1)) {
        std::string why;
        ToValue(L, -1, ctx->result, &why);
    }
    return 0;
}

int Traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

std::vector<std::pair<lua_State*, int>> g_callbackThreads;  // idle callback threads and their references

void STDCALL RunScriptMethod(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* result) {
    auto* record = method ? static_cast<ScriptRecord*>(method->pluginData) : nullptr;
    if (!record) return;
    const int entered = HolmScriptEnter();
    if (!g_state.anchor) {  // the script has ended: the event finds no one
        HolmScriptLeave(entered);
        return;
    }
    // A Lua thread of its own per running callback (callbacks nest), kept
    // for the next one; the script lock guards the pool.
    lua_State* co;
    int anchorRef;
    if (!g_callbackThreads.empty()) {
        co = g_callbackThreads.back().first;
        anchorRef = g_callbackThreads.back().second;
        g_callbackThreads.pop_back();
    } else {
        co = lua_newthread(g_state.anchor);
        anchorRef = luaL_ref(g_state.anchor, LUA_REGISTRYINDEX);
    }
    CallbackContext ctx{record, self, args, result};
    lua_pushcfunction(co, Traceback);
    lua_pushcfunction(co, CallbackBody);
    lua_pushlightuserdata(co, &ctx);
    if (lua_pcall(co, 1, 0, 1) != LUA_OK) {
        const char* msg = lua_tostring(co, -1);
        std::string text = "error in script method '" + holm::wtext::ToUtf8(record->name) + "': " + (msg ? msg : "?");
        // The script thread gets the error back from its call; an event on
        // another thread has no one to tell but standard error.
        if (std::this_thread::get_id() != g_state.scriptThread) std::fprintf(stderr, "holm: %s\n", text.c_str());
        HolmSetError(text.c_str());
    }
    lua_settop(co, 0);
    if (g_callbackThreads.size() < 16 && lua_status(co) == LUA_OK) g_callbackThreads.emplace_back(co, anchorRef);
    else luaL_unref(g_state.anchor, LUA_REGISTRYINDEX, anchorRef);
    HolmScriptLeave(entered);
}

// Registers the function at fnIdx (nil: removes it) as obj's script method
// `name`.
void AttachFunction(lua_State* L, _hobject* obj, const std::u16string& name, int fnIdx, bool passSelf = true) {
    auto rec = std::make_unique<ScriptRecord>();
    rec->name = name;
    rec->passSelf = passSelf;
    rec->record.pluginData = rec.get();
    const bool remove = lua_isnil(L, fnIdx);
    if (!remove) {
        lua_pushvalue(L, fnIdx);
        rec->function = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    hFactory* base = HolmBaseFactory();
    base->table->RegisterMethod(base, obj, nullptr, &rec->record, kNativeMethodKind,
                                remove ? nullptr : reinterpret_cast<void*>(RunScriptMethod), name.c_str(),
                                kScriptSignature, HVK_VOID, 0);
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
    if (lua_State* L = g_state.main)
        for (int ref : functions) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// The host object standing for a Lua function: one per function while it
// lives (a weak table maps functions to object ids), its "__call" method
// running the function.
const char kFunctionsKey = 0;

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
        AttachFunction(L, obj, u"__call", idx, false);
        lua_pushvalue(L, idx);
        lua_pushinteger(L, lua_Integer(env->table->ObjectId(env, obj)));
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return obj;
}

int ObjectNewIndex(lua_State* L) {
    LuaObject* self = CheckObject(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) return ArrayNewIndex(L, self);
    if (lua_type(L, 2) != LUA_TSTRING) return luaL_error(L, "members of host objects are named by strings");
    if (lua_type(L, 3) == LUA_TFUNCTION) return SetScriptMethod(L, self, 2, 3);
    int n;
    {
        std::string err;
        std::u16string name = Wide(L, 2);
        n = WriteField(L, self, name, 3, &err);
        if (n == 0) {
            // nil removes a script method set earlier
            std::lock_guard<std::mutex> lock(g_recordsMutex);
            if (lua_isnil(L, 3) && g_records.count({self->obj, name})) n = 2;
        }
        if (n < 0) PushError(L, err);
        if (n == 0) PushError(L, "no field '" + std::string(lua_tostring(L, 2)) + "' in " + ClassOf(self));
    }
    if (n == 2) return SetScriptMethod(L, self, 2, 3);
    if (n <= 0) return lua_error(L);
    return 0;
}

// Calling a class object makes an instance.
int ObjectCall(lua_State* L) {
    LuaObject* cls = CheckObject(L, 1);
    if (!cls->isClass) {
        PushError(L, "only class objects can be called (got a " + ClassOf(cls) + " object)");
        return lua_error(L);
    }
    ReleasePending();
    const int argc = lua_gettop(L) - 1;
    if (argc > kMaxLuaArgs) return luaL_error(L, "too many arguments");
    _hobject* made = nullptr;
    {
        std::string err;
        ValueArena arena;
        ValueList values(argc);
        hAutoArg args;
        for (int i = 0; i < argc && err.empty(); ++i)
            if (ToValue(L, 2 + i, values[i], &err, false, nullptr, &arena)) args.Append(values[i]);
        if (err.empty()) {
            const wchar16* name = HolmClassName(cls->obj);
            made = name ? HolmCreateObject(nullptr, name, &args) : nullptr;
            if (!made) err = TakeHostError();
            if (err.empty() && !made) err = "cannot create an object";
        }
        if (!made) PushError(L, err);
    }
    if (!made) return lua_error(L);
    TakeHostError();  // a construction that worked leaves nothing to report
    PushObject(L, made, false, true);
    return 1;
}

int ObjectGc(lua_State* L) {
    auto* o = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (o->obj) {
        g_pendingRelease.push_back(o->obj);
        o->obj = nullptr;
    }
    return 0;
}

int ObjectEq(lua_State* L) {
    LuaObject* a = ToObject(L, 1);
    LuaObject* b = ToObject(L, 2);
    // Two records for one Java object are equal.
    lua_pushboolean(L, a && b && (a->obj == b->obj || (g_state.sameObject && g_state.sameObject(a->obj, b->obj))));
    return 1;
}

int CallToString(lua_State* L) {
    lua_getfield(L, 1, "toString");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// An object shows as its own toString() when it has one; a class object as
// "class" and its name.
int ObjectToString(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    if (!o->isClass && o->obj && HasMethod(o->obj, u"toString")) {
        lua_pushcfunction(L, CallToString);
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) return 1;
        lua_pop(L, 1);
    }
    if (o->isClass) lua_pushfstring(L, "class %s", ClassOf(o).c_str());
    else lua_pushfstring(L, "object %s: %p", ClassOf(o).c_str(), static_cast<void*>(o->obj));
    return 1;
}

// #obj: an array's length, or a collection's size().
int ObjectLen(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    const int32_t n = g_state.arrayLength ? g_state.arrayLength(o->obj) : -1;
    if (n >= 0) {
        lua_pushinteger(L, n);
        return 1;
    }
    if (!HasMethod(o->obj, u"size")) {
        PushError(L, "cannot take the length of a " + ClassOf(o) + " (not an array, no size())");
        return lua_error(L);
    }
    lua_getfield(L, 1, "size");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Helpers of the iteration chunk: an array's length or nil; whether an
// object has a method of a name.
int ArrayLengthOrNil(lua_State* L) {
    LuaObject* o = ToObject(L, 1);
    const int32_t n = o && g_state.arrayLength ? g_state.arrayLength(o->obj) : -1;
    if (n < 0) lua_pushnil(L);
    else lua_pushinteger(L, n);
    return 1;
}

int HasMethodNamed(lua_State* L) {
    LuaObject* o = ToObject(L, 1);
    size_t len = 0;
    const char* name = luaL_checklstring(L, 2, &len);
    bool has;
    {
        has = o && o->obj && HasMethod(o->obj, holm::wtext::FromUtf8(std::string(name, len)));
    }
    lua_pushboolean(L, has);
    return 1;
}

// ---------------------------------------------------------------------------
// Module functions.

std::string FindPlugin(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string dirs = g_state.pluginDirs;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/lib" + name + ".so";
            if (FILE* f = std::fopen(candidate.c_str(), "rb")) {
                std::fclose(f);
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

// holm.load's work; returns 1 (true pushed) or -1 with the error pushed.
int LoadPlugin(lua_State* L, const char* name) {
    std::u16string text;
    std::string javaHome;
    if (lua_istable(L, 2)) {
        lua_getfield(L, 2, "classpath");
        if (lua_isstring(L, -1)) {
            text = Wide(L, -1);
        } else if (!lua_isnil(L, -1)) {
            PushError(L, "holm.load: classpath must be a string");
            return -1;
        }
        lua_pop(L, 1);
        lua_getfield(L, 2, "java_home");
        if (lua_isstring(L, -1)) javaHome = lua_tostring(L, -1);
        lua_pop(L, 1);
    } else if (lua_isstring(L, 2)) {
        text = Wide(L, 2);
    }
    // The Java bridge searches PATH for a VM when no registry names one: a
    // Java home given here, else $JAVA_HOME, else Debian's default-java or
    // the JDK the build used, goes in front.
    const char* base = std::strrchr(name, '/');
    const bool javaBridge = std::strcmp(name, "sorrel") == 0 || (base && std::strcmp(base, "/libsorrel.so") == 0);
    if (javaBridge && !std::getenv("HOLM_REGISTRY")) {
        if (javaHome.empty())
            if (const char* h = std::getenv("JAVA_HOME")) javaHome = h;
        for (const char* fallback : {"/usr/lib/jvm/default-java", HOLM_JDK}) {
            if (!javaHome.empty()) break;
            if (FILE* f = std::fopen((std::string(fallback) + "/lib/server/libjvm.so").c_str(), "rb")) {
                std::fclose(f);
                javaHome = fallback;
            }
        }
        const char* path = std::getenv("PATH");
        setenv("PATH", (javaHome + "/bin" + (path ? std::string(":") + path : std::string())).c_str(), 1);
    }
    std::string path = FindPlugin(name);
    if (path.empty()) {
        PushError(L, "holm.load: no plug-in '" + std::string(name) + "' in " + g_state.pluginDirs);
        return -1;
    }
    g_state.loadTexts.push_back(text);
    char err[1024] = "";
    TakeHostError();
    const int rc = HolmLoadPlugin(path.c_str(), g_state.loadTexts.back().c_str(), err, sizeof err);
    if (rc != 1) {
        std::string why = err[0] ? err : TakeHostError();
        if (why.empty()) why = "its start-up refused (result " + std::to_string(rc) + ")";
        PushError(L, "holm.load('" + std::string(name) + "'): " + why);
        return -1;
    }
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        if (auto take = reinterpret_cast<TakeReferenceFn>(dlsym(h, "SorrelTakeReference"))) {
            g_state.takeReference = take;
            g_state.releaseReference = reinterpret_cast<ReleaseReferenceFn>(dlsym(h, "SorrelReleaseReference"));
            g_state.sameObject = reinterpret_cast<SameObjectFn>(dlsym(h, "SorrelSameObject"));
            g_state.arrayLength = reinterpret_cast<ArrayLengthFn>(dlsym(h, "SorrelArrayLength"));
            g_state.arrayGet = reinterpret_cast<ArrayGetFn>(dlsym(h, "SorrelArrayGet"));
            g_state.arraySet = reinterpret_cast<ArraySetFn>(dlsym(h, "SorrelArraySet"));
            g_state.arrayBytes = reinterpret_cast<ArrayBytesFn>(dlsym(h, "SorrelArrayBytes"));
            g_state.newArray = reinterpret_cast<NewArrayFn>(dlsym(h, "SorrelNewArray"));
            g_state.proxy = reinterpret_cast<ProxyFn>(dlsym(h, "SorrelProxy"));
            g_state.javaLoaded = true;
        }
        dlclose(h);
    }
    lua_pushboolean(L, 1);
    return 1;
}

int Load(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const int n = LoadPlugin(L, name);
    return n < 0 ? lua_error(L) : n;
}

// Classes that have no class object (a Java class without a constructor that
// takes no arguments) are reached through a stand-in table: its static
// members go through the Java peer's reflection, calling it constructs.
const char kStaticClassChunk[] = R"lua(
local holm, setmetatable, pcall, error, tostring = ...
local proxies = {}
local bridge
local function peer()
  bridge = bridge or holm.class("LBridge")
  return bridge
end
-- Calls the peer; an error is raised at the script's line, not this chunk's.
local function through(method, ...)
  local p = peer()
  local ok, result = pcall(p[method], p, ...)
  if not ok then error((tostring(result):gsub("^holm%.staticclass:%d+: ", "")), 3) end
  return result
end
return function(name)
  name = name:gsub("/", ".")
  local proxy = proxies[name]
  if proxy then return proxy end
  local methods = {}
  proxy = setmetatable({}, {
    __name = "holm class",
    __index = function(_, member)
      if type(member) ~= "string" then return nil end
      if peer():hasStaticField(name, member) then return through("getStatic", name, member) end
      local f = methods[member]
      if not f then
        -- Cls:m(...) and Cls.m(...) alike.
        f = function(first, ...)
          if rawequal(first, proxy) then return through("callStatic", name, member, ...) end
          return through("callStatic", name, member, first, ...)
        end
        methods[member] = f
      end
      return f
    end,
    __newindex = function(_, member, value) through("setStatic", name, member, value) end,
    __call = function(_, ...) return holm.new(name, ...) end,
    __tostring = function() return "class " .. name .. " (static members and constructors through reflection)" end,
  })
  proxies[name] = proxy
  return proxy
end
)lua";
const char kStaticClassKey = 0;  // registry key of the stand-in factory

// The class object of the name at idx; null with *why set when there is none,
// and *exists set when a bridge knows the class but cannot make one.
_hobject* FindClassAt(lua_State* L, int idx, std::string* why, bool* exists) {
    std::u16string name = Wide(L, idx);
    _hobject* cls = HolmFindClass(name.c_str());
    if (!cls) {
        *why = TakeHostError();
        *exists = why->rfind("cannot use class", 0) == 0;
        if (why->empty()) *why = std::string("unknown class '") + lua_tostring(L, idx) + "'";
    }
    return cls;
}

int Call(lua_State* L);

int Class(lua_State* L) {
    luaL_checkstring(L, 1);
    std::string why;
    bool exists = false;
    _hobject* cls = FindClassAt(L, 1, &why, &exists);
    if (!cls && exists && g_state.javaLoaded) {
        why.clear();
        why.shrink_to_fit();  // nothing of ours on the C heap while Lua runs (it may raise)
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kStaticClassKey);
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    if (!cls) {
        lua_pushstring(L, why.c_str());
        why.clear();
        why.shrink_to_fit();
        return lua_error(L);
    }
    PushObject(L, cls, true);
    return 1;
}

int New(lua_State* L) {
    luaL_checkstring(L, 1);
    std::string why;
    bool exists = false;
    _hobject* cls = FindClassAt(L, 1, &why, &exists);
    if (cls) {
        PushObject(L, cls, true);
        lua_replace(L, 1);
        return ObjectCall(L);
    }
    // A Java class that has no constructor without arguments has no class
    // object; the Java peer makes its objects by reflection instead.
    const int argc = lua_gettop(L) - 1;
    _hobject* bridge = exists && g_state.javaLoaded && argc <= 6 ? HolmFindClass(u"LBridge") : nullptr;
    if (!bridge) {
        TakeHostError();
        lua_pushstring(L, why.c_str());
        why.clear();
        why.shrink_to_fit();
        return lua_error(L);
    }
    why.clear();
    why.shrink_to_fit();  // Call may raise
    PushObject(L, bridge, true);
    lua_insert(L, 1);
    lua_pushliteral(L, "construct");
    lua_insert(L, 2);
    return Call(L);  // LBridge.construct(name, args...)
}

int Call(lua_State* L) {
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

// Waits without the script lock, so that events run meanwhile.
void WaitUnlocked(double seconds) {
    ReleasePending();
    const bool held = HolmScriptHeld();
    if (held) HolmScriptLeave(1);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    if (held) HolmScriptEnter();
}

int Sleep(lua_State* L) {
    const double s = luaL_checknumber(L, 1);
    if (s > 0) WaitUnlocked(s);
    return 0;
}

int Exit(lua_State*) {
    g_state.exitRequested = true;
    return 0;
}

// The number of Java windows on screen; -1 when no Java window exists at
// all; -2 when it cannot be known.
int ShowingWindows() {
    if (!g_state.javaLoaded) return -2;
    _hobject* bridge = HolmFindClass(u"LBridge");
    if (!bridge) {
        TakeHostError();
        return -2;
    }
    hEnv* env = HolmEnv();
    hAutoArg none;
    hValue r;
    env->table->Invoke(env, nullptr, bridge, nullptr, nullptr, 0, u"showingWindows", &none, &r);
    if (HolmHasError()) {
        TakeHostError();
        return -2;
    }
    return r.AsInt();
}

// Runs until holm.exit() is called or, once Java windows exist, until none
// is showing (at once when every window made has closed already).
int Run(lua_State*) {
    bool sawWindow = false;
    for (int tick = 0; !g_state.exitRequested.load(); ++tick) {
        if (tick % 5 == 0) {
            const int n = ShowingWindows();
            if (n > 0) sawWindow = true;
            if (n == 0 || (sawWindow && n < 0)) break;
            if (n == -2 && !g_state.javaLoaded) break;  // nothing could ever wake the loop
        }
        WaitUnlocked(0.02);
    }
    g_state.exitRequested = false;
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

// holm.proxy(interface, tableOrFunction): a Java object implementing the
// interface whose methods run the table's functions by name (a single
// function takes every abstract method).
int Proxy(lua_State* L) {
    const char* iface = luaL_checkstring(L, 1);
    luaL_argexpected(L, lua_istable(L, 2) || lua_isfunction(L, 2), 2, "table or function");
    if (!g_state.proxy) return luaL_error(L, "holm.proxy: load the Java bridge first (holm.load(\"sorrel\"))");
    // Only functions under string keys, checked before anything is made.
    if (lua_istable(L, 2)) {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            if (lua_type(L, -2) != LUA_TSTRING || !lua_isfunction(L, -1))
                return luaL_error(L, "holm.proxy: the table must map method names to functions");
            lua_pop(L, 1);
        }
    }
    _hobject* obj = HolmNewPlainObject();
    if (!obj) return luaL_error(L, "holm.proxy: cannot make a host object");
    HolmRetain(obj);
    if (lua_isfunction(L, 2)) {
        AttachFunction(L, obj, u"__call", 2, false);
    } else {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            AttachFunction(L, obj, Wide(L, -2), -1, false);
            lua_pop(L, 1);
        }
    }
    int n;
    {
        hValue out;
        TakeHostError();
        if (g_state.proxy(obj, iface, &out)) {
            n = PushValue(L, &out, false);  // the proxy keeps the host object
        } else {
            PushError(L, "holm.proxy: " + TakeHostError());
            n = -1;
        }
    }
    g_pendingRelease.push_back(obj);
    return n < 0 ? lua_error(L) : n;
}

// holm.array(type, n) / holm.array(type, table): a new Java array of the
// element type ("int", "java.lang.String", "double[]"), n elements zero or
// null, or the table's values.
int Array(lua_State* L) {
    const char* type = luaL_checkstring(L, 1);
    if (!g_state.newArray) return luaL_error(L, "holm.array: load the Java bridge first (holm.load(\"sorrel\"))");
    const bool fromTable = lua_istable(L, 2);
    const lua_Integer length = fromTable ? 0 : luaL_checkinteger(L, 2);
    if (length < 0 || length > INT32_MAX) return luaL_error(L, "holm.array: bad length");
    int n;
    {
        std::string err;
        ValueArena arena;
        hValue list, out;
        if (fromTable && !ToValue(L, 2, &list, &err, false, nullptr, &arena)) {
            err = "holm.array: " + err;
        } else if (!g_state.newArray(type, int32_t(length), fromTable ? &list : nullptr, &out)) {
            err = "holm.array: " + TakeHostError();
        }
        if (err.empty()) {
            n = PushValue(L, &out, false);
        } else {
            PushError(L, err);
            n = -1;
        }
    }
    return n < 0 ? lua_error(L) : n;
}

// holm.bytes(byteArray): the bytes of a Java byte[] as a Lua string.
int Bytes(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    const int32_t n = g_state.arrayBytes ? g_state.arrayBytes(o->obj, nullptr, 0) : -1;
    if (n < 0) return luaL_error(L, "holm.bytes: not a Java byte array");
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, size_t(n));
    g_state.arrayBytes(o->obj, p, n);
    luaL_pushresultsize(&b, size_t(n));
    return 1;
}

// for k, v in pairs(obj): an array's elements (index from 1), a map's
// entries, an iterable's or an iterator's elements (counted from 1).
const char kPairsChunk[] = R"lua(
local arraylength, hasmethod, error, tostring = ...
return function(obj)
  local n = arraylength(obj)
  if n then
    local i = 0
    return function() i = i + 1; if i <= n then return i, obj[i] end end, obj, nil
  end
  local it
  if hasmethod(obj, "entrySet") then
    it = obj:entrySet():iterator()
    return function() if it:hasNext() then local e = it:next(); return e:getKey(), e:getValue() end end, obj, nil
  end
  if hasmethod(obj, "iterator") then it = obj:iterator()
  elseif hasmethod(obj, "hasNext") then it = obj end
  if it then
    local i = 0
    return function() if it:hasNext() then i = i + 1; return i, it:next() end end, obj, nil
  end
  if hasmethod(obj, "hasMoreElements") then
    local i = 0
    return function() if obj:hasMoreElements() then i = i + 1; return i, obj:nextElement() end end, obj, nil
  end
  error("cannot iterate over " .. tostring(obj) .. " (not an array, map, iterable or iterator)", 2)
end
)lua";

}  // namespace

void CloseHolm(lua_State* L) {
    // Events that arrive from now on find no script; collected objects are
    // released once the state is gone.
    const int entered = HolmScriptEnter();
    g_state.anchor = nullptr;
    g_state.main = nullptr;
    g_callbackThreads.clear();
    lua_close(L);
    ReleasePending();
    HolmSetEndHook(nullptr);
    HolmScriptLeave(entered);
}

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
    g_state.main = L;
    g_state.scriptThread = std::this_thread::get_id();
    g_state.pluginDirs = pluginDirs;
    g_state.anchor = lua_newthread(L);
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
                                   {"__len", ObjectLen},     {nullptr, nullptr}};
    luaL_setfuncs(L, objectMeta, 0);
    if (luaL_loadbuffer(L, kPairsChunk, sizeof kPairsChunk - 1, "=holm.pairs") != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_pushcfunction(L, ArrayLengthOrNil);
    lua_pushcfunction(L, HasMethodNamed);
    lua_getglobal(L, "error");
    lua_getglobal(L, "tostring");
    lua_call(L, 4, 1);
    lua_setfield(L, -2, "__pairs");
    lua_pushliteral(L, "holm object");
    lua_setfield(L, -2, "__name");
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, ObjectIndexMiss);
    lua_setfield(L, -2, "__index");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kMissMetaKey);
    luaL_newmetatable(L, kMethodMeta);
    lua_pushcfunction(L, MethodRefGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);

    const luaL_Reg functions[] = {{"load", Load},   {"class", Class},   {"new", New},       {"call", Call},
                                  {"share", Share}, {"shared", Shared}, {"sleep", Sleep},   {"run", Run},
                                  {"exit", Exit},   {"isobject", IsObject}, {"clock", Clock},
                                  {"proxy", Proxy}, {"array", Array},   {"bytes", Bytes},
                                  {nullptr, nullptr}};
    luaL_newlib(L, functions);
    lua_pushliteral(L, HOLM_VERSION);
    lua_setfield(L, -2, "version");
    lua_pushstring(L, programDir.c_str());
    lua_setfield(L, -2, "dir");
    lua_pushvalue(L, -1);
    lua_setglobal(L, "holm");
    if (luaL_loadbuffer(L, kStaticClassChunk, sizeof kStaticClassChunk - 1, "=holm.staticclass") != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_insert(L, -2);
    lua_getglobal(L, "setmetatable");
    lua_getglobal(L, "pcall");
    lua_getglobal(L, "error");
    lua_getglobal(L, "tostring");
    lua_call(L, 5, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kStaticClassKey);
}

}  // namespace holm::cli

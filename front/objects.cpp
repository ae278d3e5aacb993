// Host objects as Lua userdata: their caches, calls, fields, arrays and
// metamethods. Everything with a destructor lives in inner functions, which
// return an error text instead of raising (a Lua error is a long jump).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "front.h"
#include "holm/host/wtext.h"

namespace holm::cli {

extern const char kObjectsKey = 0;
extern const char kMissMetaKey = 0;
static const char kSelfKey = 0;  // key in a cache table: the object's userdata

// ---------------------------------------------------------------------------
// Object userdata. One userdata per host object while Lua holds it (a weak
// registry table maps the record to it); it holds one host reference. Its
// user value caches the method closures and the script functions set on it.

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
    // A userdata whose finalizer ran may still be reached (another value's
    // finalizer kept it): it stands for nothing any more.
    if (!o->obj) luaL_error(L, "the object was released");
    return o;
}

// The display name of an object's class, for messages.
std::string ClassOf(const LuaObject* o) {
    const wchar16* n = HolmIsObject(o->obj) ? HolmClassName(o->obj) : nullptr;
    std::string s = n ? holm::wtext::ToUtf8(n) : std::string();
    // An object a bridge made for a value it handed back may have no class
    // name of its own: the bridge names its type.
    if (s.empty() && o->obj && g_front.hooks.typeName) s = g_front.hooks.typeName(o->obj);
    if (s.empty()) return "object";
    for (auto& c : s)
        if (c == '/') c = '.';
    return s;
}

// `fresh`: the record was just made, so no userdata stands for it yet.
void PushObject(lua_State* L, _hobject* obj, bool isClass, bool fresh, bool adopt) {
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
    // A host object weighs far more than its userdata (a bridge object's
    // record owns its method and field tables, their spare records and
    // texts: tens of kilobytes): the collector is told of part of it, in
    // proportion to the tables, so that dropped objects do not pile up (a
    // few dozen at most wait for a cycle) without a cycle per object.
    const auto* m = obj->methods;
    const auto* f = obj->fields;
    const size_t tables = (m ? size_t(m->count) * sizeof(hMethod) : 0) + (f ? size_t(f->count) * sizeof(hField) : 0);
    lua_gc(L, LUA_GCSTEP, 2 + int(tables / 2048));
    auto* u = static_cast<LuaObject*>(lua_newuserdatauv(L, sizeof(LuaObject), 1));
    u->magic = kObjectMagic;
    u->obj = obj;
    u->isClass = isClass;
    if (!adopt) HolmRetain(obj);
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

bool ReturnsBoolean(const hMethod* m) {
    return m && g_front.hooks.returnsBoolean && g_front.hooks.returnsBoolean(m);
}

// True when the object has a method of this name (described or script).
// Whether the object's own table has a method of the name.
bool HasTableMethod(_hobject* obj, const std::u16string& name) {
    if (auto* t = obj->methods)
        for (int i = 0; i < t->count; ++i) {
            const hMethod* m = t->at(i);
            if (m->name && m->code && name == m->name) return true;
        }
    return false;
}

bool HasMethod(_hobject* obj, const std::u16string& name) {
    if (HasTableMethod(obj, name)) return true;
    // A method the host keeps for the object (one a bridge installed).
    hFactory* f = obj->factory;
    const hMethod* m = f && f->table && f->table->LookupMethod ? f->table->LookupMethod(f, obj, name.c_str(), nullptr)
                                                                 : nullptr;
    return m && m->code;
}

// The number of out and ref parameters of the method m of obj, whose final
// values follow a call's result (0 for none).
int OutCount(_hobject* obj, const hMethod* m) {
    return m && g_front.hooks.outCount ? g_front.hooks.outCount(obj, m) : 0;
}

// After the results of a call of m on obj that succeeded: the final values
// of its out and ref parameters, in order (nil for null). Returns the
// number pushed.
int PushOutValues(lua_State* L, _hobject* obj, const hMethod* m) {
    if (!g_front.hooks.takeOutValues) return 0;
    hValue values[kMaxLuaArgs];
    const int32_t n = g_front.hooks.takeOutValues(obj, m, values, kMaxLuaArgs);
    int pushed = 0;
    for (int i = 0; i < n && i < kMaxLuaArgs && lua_checkstack(L, 1); ++i, ++pushed)
        if (PushValue(L, &values[i], false) == 0) lua_pushnil(L);
    return pushed;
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
    // to tell apart in one word, and when an argument is an object: its
    // class chooses too (one overload for an int array, another for an
    // array of texts), when an integer needs 64 bits (int or long), and when
    // an argument is a table (its elements choose: int[] or String[]), and
    // when it is a function (the parameters it declares choose among
    // delegate types, as a lambda's do).
    uint64_t shape = owner && argc <= 19 ? uint64_t(argc + 1) : 0;
    for (int i = 0; i < argc; ++i) {
        int k;
        if (!ToValue(L, first + i, values[i], err, true, &k, &arena)) {
            *err = "argument " + std::to_string(i + 1) + " of '" + ref->utf8 + "': " + *err;
            return -1;
        }
        const bool chooses = k == kSortObject || k == kSortWideInteger || k == kSortWideFloat || k == kSortTable ||
                             k == kSortFunction;
        shape = chooses ? 0 : shape ? shape | uint64_t(k) << (5 + 3 * i) : 0;
        args.Append(values[i]);
    }
    _hobject* obj = self->obj;
    hMethod* m = nullptr;
    ReleaseAnyPending();
    bool boolean;
    int outs;
    if (shape && ref->cachedShape == shape) {
        m = ref->cached;
        boolean = ref->cachedBoolean;
        outs = ref->cachedOuts;
    } else {
        hFactory* f = obj->factory;
        if (f && f->table->ResolveMethod) {
            if (HolmHasError()) TakeHostError();  // a failure nobody took: not this call's
            m = f->table->ResolveMethod(f, obj, ref->name.c_str(), &args);
            while (m && !m->code) m = m->next;
        }
        boolean = ReturnsBoolean(m);
        outs = OutCount(obj, m);
        if (m && shape) {
            ref->cachedShape = shape;
            ref->cached = m;
            ref->cachedBoolean = boolean;
            ref->cachedOuts = outs;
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
        if (HasTableMethod(obj, ref->name)) {
            // The bridge's own word when it refused the call (an ambiguous one).
            if (HolmHasError()) {
                *err = TakeHostError();
                return -1;
            }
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
    const int n = PushValue(L, &result, boolean);
    return outs && m ? n + PushOutValues(L, obj, m) : n;
}

// obj:m() without arguments, resolved before: straight to the host. Returns
// the number of results, or -1 with the error pushed.
int CallWithoutArguments(lua_State* L, LuaObject* self, MethodRef* ref) {
    hAutoArg none{hAutoArg::Uncleared{}};
    none.count = 0;
    hValue result;
    if (HolmInvokeHeld(self->obj, ref->cached, &none, &result)) {
        const int n = PushValue(L, &result, ref->cachedBoolean);
        return ref->cachedOuts ? n + PushOutValues(L, self->obj, ref->cached) : n;
    }
    DropValue(&result);
    PushError(L, TakeHostError());
    return -1;
}

// obj:m(x) with one plain argument (a number, a boolean or a text), of the
// kind the cached method was resolved for: straight to the host. Returns the
// number of results, -1 with the error pushed, or -2 when the call is not of
// that shape (the general path then takes it).
int CallWithOneArgument(lua_State* L, LuaObject* self, MethodRef* ref) {
    hValue value;
    std::string why;
    int sort = kSortOther;
    if (!ToValue(L, 2, &value, &why, true, &sort) || sort < kSortBoolean || sort > kSortString ||
        (uint64_t(2) | uint64_t(sort) << 5) != ref->cachedShape)
        return -2;
    hAutoArg args{hAutoArg::Uncleared{}};
    args.count = 0;
    args.Append(&value);
    hValue result;
    if (HolmInvokeHeld(self->obj, ref->cached, &args, &result)) {
        const int n = PushValue(L, &result, ref->cachedBoolean);
        return ref->cachedOuts ? n + PushOutValues(L, self->obj, ref->cached) : n;
    }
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
    if (!self->obj) return luaL_error(L, "the object was released");
    int n = -2;
    if (owner && g_pendingRelease.empty()) {
        const int argc = lua_gettop(L) - 1;
        if (argc == 0 && ref->cachedShape == 1) n = CallWithoutArguments(L, self, ref);
        else if (argc == 1 && (ref->cachedShape & 31) == 2 && !g_haveDead.load(std::memory_order_relaxed))
            n = CallWithOneArgument(L, self, ref);
    }
    if (n == -2) n = CallPushingError(L, self, ref, owner, 2);
    return n < 0 ? lua_error(L) : n;
}

int MethodRefGc(lua_State* L) {
    auto* ref = static_cast<MethodRef*>(luaL_testudata(L, 1, kMethodMeta));
    if (!ref) return 0;
    ref->~MethodRef();
    // Ended once: a second call finds no method reference here.
    lua_pushnil(L);
    lua_setmetatable(L, 1);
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
    // Objects the script let go end here as before a call (a loop of field
    // reads would otherwise keep every one until its next call).
    ReleaseAnyPending();
    hFactory* f = self->obj->factory;
    if (!f || !f->table->LookupField) return 0;
    hField* field = f->table->LookupField(f, self->obj, name.c_str());
    if (!field) return 0;
    const bool boolean = g_front.hooks.fieldIsBoolean && g_front.hooks.fieldIsBoolean(field);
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

// A list is indexed from 1 as arrays are, through its own methods, as the
// first bridge part whose list marks the object has names them. Null for
// anything else.
const ListMethods* ListOf(_hobject* obj) {
    for (BridgePart* part : Parts()) {
        const CollectionProtocol& c = part->collections;
        if (!part->active || !c.list.get) continue;
        bool marked = true;
        for (const char* mark : c.listMarks)
            if (mark && !HasMethod(obj, holm::wtext::FromUtf8(mark))) marked = false;
        if (marked) return &c.list;
    }
    return nullptr;
}

// obj:name(args...) of the object at index 1 with `nargs` arguments on the
// stack, leaving `nresults` results.
void CallListMethod(lua_State* L, const char* name, int nargs, int nresults) {
    lua_getfield(L, 1, name);
    lua_pushvalue(L, 1);
    lua_rotate(L, -(nargs + 2), 2);
    lua_call(L, nargs + 1, nresults);
}

lua_Integer ListSize(lua_State* L, const ListMethods* list) {
    CallListMethod(L, list->size, 0, 1);
    const lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
}

// Arrays of several dimensions (a .NET int[,]) are indexed with a table of
// one index per dimension, each from 1: a[{i, j}]. The refusal of any other
// index names that form.
std::string GridForm(const LuaObject* self, size_t rank) {
    static const char* const names[] = {"i", "j", "k"};
    std::string form;
    for (size_t d = 0; d < rank; ++d) {
        if (d) form += ", ";
        form += rank <= 3 ? std::string(names[d]) : "i" + std::to_string(d + 1);
    }
    return ClassOf(self) + " has " + std::to_string(rank) + (rank == 1 ? " dimension" : " dimensions") +
           ": index it with one index for each, a[{" + form + "}] (from 1)";
}

// The indexes of the table at idx for an array of these lengths, each made
// to count from 0; false with *err set when they name no element.
bool GridIndexes(lua_State* L, int idx, const LuaObject* self, const std::vector<int32_t>& lengths,
                 std::vector<int32_t>* at, std::string* err) {
    const lua_Unsigned n = lua_rawlen(L, idx);
    if (n != lengths.size()) {
        *err = GridForm(self, lengths.size());
        return false;
    }
    at->assign(lengths.size(), 0);
    for (size_t d = 0; d < lengths.size(); ++d) {
        lua_rawgeti(L, idx, lua_Integer(d + 1));
        int isInteger = 0;
        const lua_Integer i = lua_tointegerx(L, -1, &isInteger);
        lua_pop(L, 1);
        if (!isInteger) {
            *err = "index " + std::to_string(d + 1) + " of a[{...}] is not an integer";
            return false;
        }
        if (i < 1 || i > lengths[d]) {
            *err = "index " + std::to_string(i) + " of dimension " + std::to_string(d + 1) +
                   " is outside the array (1 to " + std::to_string(lengths[d]) + ")";
            return false;
        }
        (*at)[d] = int32_t(i - 1);
    }
    return true;
}

std::string GridElement(const LuaObject* self, const std::vector<int32_t>& at) {
    std::string s = "element {";
    for (size_t d = 0; d < at.size(); ++d) s += (d ? ", " : "") + std::to_string(int64_t(at[d]) + 1);
    return s + "} of " + ClassOf(self);
}

// a[{i, j}] read: the element, or an error naming what is wrong.
int GridIndex(lua_State* L, LuaObject* self) {
    int n;
    {
        std::string err;
        std::vector<int32_t> lengths, at;
        const GridHooks* grid = GridOf(self->obj, &lengths);
        if (!grid) {
            err = ClassOf(self) + " is no array: members are named by strings";
        } else if (GridIndexes(L, 2, self, lengths, &at, &err)) {
            hValue out;
            const int32_t rc = grid->get(self->obj, at.data(), int32_t(at.size()), &out);
            if (rc <= kTakenFailed) {
                err = GridElement(self, at) + ": " + TakeHostError();
            } else if (rc == kTakenNull) {
                lua_pushnil(L);
            } else if (PushValue(L, &out, rc == kTakenBoolean) == 0) {
                lua_pushnil(L);
            }
        }
        n = err.empty() ? 1 : -1;
        if (!err.empty()) PushError(L, err);
    }
    return n < 0 ? lua_error(L) : n;
}

// a[{i, j}] = v.
int GridNewIndex(lua_State* L, LuaObject* self) {
    bool failed;
    {
        std::string err;
        std::vector<int32_t> lengths, at;
        ValueArena arena;
        hValue v;
        const GridHooks* grid = GridOf(self->obj, &lengths);
        if (!grid) {
            err = ClassOf(self) + " is no array: members are named by strings";
        } else if (GridIndexes(L, 2, self, lengths, &at, &err) && ToValue(L, 3, &v, &err, false, nullptr, &arena)) {
            if (!grid->set(self->obj, at.data(), int32_t(at.size()), &v)) err = GridElement(self, at) + ": " + TakeHostError();
        }
        failed = !err.empty();
        if (failed) PushError(L, err);
    }
    return failed ? lua_error(L) : 0;
}

// The refusal of a[i] on an array of several dimensions ("" for any other
// object).
std::string GridRefusal(const LuaObject* self) {
    std::vector<int32_t> lengths;
    return GridOf(self->obj, &lengths) && lengths.size() > 1 ? GridForm(self, lengths.size()) : std::string();
}

// The element `a[i]` of a bridge's array (from 1); nil outside the array.
int ArrayIndex(lua_State* L, LuaObject* self) {
    int isInteger = 0;
    const lua_Integer i = lua_tointegerx(L, 2, &isInteger);
    if (!isInteger) return luaL_error(L, "arrays are indexed by integers (from 1)");
    int32_t length = 0;
    const ArrayHooks* arrays = ArraysOf(self->obj, &length);
    if (!arrays) {
        // An array of several dimensions (its length hook says so) is no
        // list: its list interface takes one index only to refuse it.
        if (const ListMethods* list = length == -2 ? nullptr : ListOf(self->obj)) {
            if (i < 1 || i > ListSize(L, list)) {
                lua_pushnil(L);
                return 1;
            }
            lua_pushinteger(L, i - 1);
            CallListMethod(L, list->get, 1, 1);
            return 1;
        }
        {
            std::string why = GridRefusal(self);
            if (why.empty()) why = ClassOf(self) + " is not an array: members are named by strings";
            PushError(L, why);
        }
        return lua_error(L);
    }
    if (i < 1 || i > length) {
        lua_pushnil(L);
        return 1;
    }
    int n;
    {
        hValue out;
        const int32_t rc = arrays->get(self->obj, int32_t(i - 1), &out);
        if (rc <= kTakenFailed) {
            PushError(L, "element " + std::to_string(i) + " of " + ClassOf(self) + ": " + TakeHostError());
            n = -1;
        } else if (rc == kTakenNull) {
            lua_pushnil(L);
            n = 1;
        } else {
            n = PushValue(L, &out, rc == kTakenBoolean);
            if (n == 0) lua_pushnil(L), n = 1;
        }
    }
    return n < 0 ? lua_error(L) : n;
}

int ArrayNewIndex(lua_State* L, LuaObject* self) {
    int isInteger = 0;
    const lua_Integer i = lua_tointegerx(L, 2, &isInteger);
    if (!isInteger) return luaL_error(L, "arrays are indexed by integers (from 1)");
    int32_t length = 0;
    if (!ArraysOf(self->obj, &length) && length != -2) {
        if (const ListMethods* list = ListOf(self->obj)) {
            // Within the list an element is set; one past its end is added.
            const lua_Integer n = ListSize(L, list);
            if (i < 1 || i > n + 1)
                return luaL_error(L, "index %I is outside the list (1 to %I, or %I to add)", i, n, n + 1);
            if (i == n + 1) {
                lua_pushvalue(L, 3);
                CallListMethod(L, list->add, 1, 0);
            } else {
                lua_pushinteger(L, i - 1);
                lua_pushvalue(L, 3);
                CallListMethod(L, list->set, 2, 0);
            }
            return 0;
        }
    }
    bool failed;
    {
        std::string err;
        ValueArena arena;
        hValue v;
        const ArrayHooks* arrays = ArraysOf(self->obj, &length);
        if (!arrays) {
            err = GridRefusal(self);
            if (err.empty()) err = ClassOf(self) + " is not an array: members are named by strings";
        } else if (i < 1 || i > length) {
            err = "index " + std::to_string(i) + " is outside the array (1 to " + std::to_string(length) + ")";
        } else if (ToValue(L, 3, &v, &err, false, nullptr, &arena)) {
            if (!arrays->set(self->obj, int32_t(i - 1), &v)) err = TakeHostError();
        }
        failed = !err.empty();
        if (failed) PushError(L, err);
    }
    return failed ? lua_error(L) : 0;
}

int ObjectIndex(lua_State* L) {
    LuaObject* self = CheckObject(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) return ArrayIndex(L, self);
    if (lua_type(L, 2) == LUA_TTABLE) return GridIndex(L, self);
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
        // The host takes names up to a zero: "size\0x" would name size.
        if (std::strlen(key) != len) n = 0;
        else n = ReadField(L, self, name, &err);
        if (n == 0 && std::strlen(key) != len) {
            n = -1;
            err = "no method or field '" + std::string(key) + "\\0...' in " + ClassOf(self);
        }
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
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_rawgetp(L, 1, &kSelfKey);
    lua_replace(L, 1);
    return ObjectIndex(L);
}

int ObjectNewIndex(lua_State* L) {
    LuaObject* self = CheckObject(L, 1);
    if (lua_type(L, 2) == LUA_TNUMBER) return ArrayNewIndex(L, self);
    if (lua_type(L, 2) == LUA_TTABLE) return GridNewIndex(L, self);
    if (lua_type(L, 2) != LUA_TSTRING) return luaL_error(L, "members of host objects are named by strings");
    if (lua_type(L, 3) == LUA_TFUNCTION) return SetScriptMethod(L, self, 2, 3);
    int n;
    {
        std::string err;
        std::u16string name = Wide(L, 2);
        n = WriteField(L, self, name, 3, &err);
        if (n == 0) {
            // nil removes a script method set earlier
            if (lua_isnil(L, 3) && HasScriptMethod(self->obj, name)) n = 2;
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
            made = HolmNewInstance(cls->obj, &args);
            if (!made) err = TakeHostError();
            if (err.empty() && !made) err = "cannot create an object";
        }
        if (!made) PushError(L, err);
    }
    if (!made) return lua_error(L);
    if (HolmHasError()) TakeHostError();  // a construction that worked leaves nothing to report
    PushObject(L, made, false, true, true);  // the userdata takes over the reference it came with
    return 1;
}

int ObjectGc(lua_State* L) {
    LuaObject* o = ToObject(L, 1);  // anything else, or a second call: nothing to do
    if (o && o->obj) {
        g_pendingRelease.push_back(o->obj);
        o->obj = nullptr;
    }
    return 0;
}

int ObjectEq(lua_State* L) {
    LuaObject* a = ToObject(L, 1);
    LuaObject* b = ToObject(L, 2);
    // Two records for one foreign object are equal.
    lua_pushboolean(L, a && b && a->obj && b->obj && (a->obj == b->obj || SameObject(a->obj, b->obj)));
    return 1;
}

// a & b, a | b, a ~ b and ~a where an operand is an object: the first
// loaded bridge whose chunk takes the operands gives the result.
int ObjectBitwise(lua_State* L, const char* op) {
    lua_settop(L, 2);
    static const char kChunksKey = 0;  // part -> its compiled chunk
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kChunksKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kChunksKey);
    }
    const int chunks = lua_gettop(L);
    for (BridgePart* part : Parts()) {
        if (!part->active || !part->bitwise) continue;
        if (lua_rawgetp(L, chunks, part) != LUA_TFUNCTION) {
            lua_pop(L, 1);
            const std::string name = std::string("=holm.") + part->plugin + ".bitwise";
            if (luaL_loadbuffer(L, part->bitwise, std::strlen(part->bitwise), name.c_str()) != LUA_OK)
                return lua_error(L);
            lua_pushvalue(L, -1);
            lua_rawsetp(L, chunks, part);
        }
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kModuleKey);
        lua_pushstring(L, op);
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        if (lua_pcall(L, 4, 1, 0) != LUA_OK) {
            const std::string err = lua_isstring(L, -1) ? lua_tostring(L, -1) : "bitwise operation failed";
            lua_pop(L, 1);
            PushError(L, err);
            return lua_error(L);
        }
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    LuaObject* o = ToObject(L, 1);
    if (!o) o = ToObject(L, 2);
    PushError(L, "attempt to perform bitwise operation on " +
                     (o ? "a " + ClassOf(o) + " object" : std::string("a host object")));
    return lua_error(L);
}

int ObjectBand(lua_State* L) { return ObjectBitwise(L, "and"); }
int ObjectBor(lua_State* L) { return ObjectBitwise(L, "or"); }
int ObjectBxor(lua_State* L) { return ObjectBitwise(L, "xor"); }
int ObjectBnot(lua_State* L) { return ObjectBitwise(L, "not"); }

int CallTextMethod(lua_State* L) {
    lua_getfield(L, 1, lua_tostring(L, lua_upvalueindex(1)));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// An object shows as its own text (the first bridge part's text method it
// has); a class object as "class" and its name.
int ObjectToString(lua_State* L) {
    LuaObject* o = ToObject(L, 1);
    if (!o) return luaL_typeerror(L, 1, kObjectMeta);
    if (!o->obj) {
        lua_pushliteral(L, "object (released)");
        return 1;
    }
    for (BridgePart* part : Parts()) {
        const char* name = part->collections.text;
        if (!name || o->isClass || !HasMethod(o->obj, holm::wtext::FromUtf8(name))) continue;
        lua_pushstring(L, name);
        lua_pushcclosure(L, CallTextMethod, 1);
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) return 1;
        lua_pop(L, 1);
        break;
    }
    if (o->isClass) lua_pushfstring(L, "class %s", ClassOf(o).c_str());
    else lua_pushfstring(L, "object %s: %p", ClassOf(o).c_str(), static_cast<void*>(o->obj));
    return 1;
}

// #obj: an array's length (for one of several dimensions, its number of
// elements), or a collection's size (its bridge part's length method).
int ObjectLen(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    int32_t n = -1;
    if (ArraysOf(o->obj, &n)) {
        lua_pushinteger(L, n);
        return 1;
    }
    const char* size = nullptr;
    for (BridgePart* part : Parts())
        if (!size && part->active && part->collections.length &&
            HasMethod(o->obj, holm::wtext::FromUtf8(part->collections.length)))
            size = part->collections.length;
    lua_Integer total = 1;
    bool grid = false;
    if (!size) {
        std::vector<int32_t> lengths;
        grid = GridOf(o->obj, &lengths) != nullptr;
        for (int32_t length : lengths) total *= length;
    }
    if (grid) {
        lua_pushinteger(L, total);
        return 1;
    }
    if (!size) {
        PushError(L, "cannot take the length of a " + ClassOf(o) + " (neither an array nor a collection)");
        return lua_error(L);
    }
    lua_getfield(L, 1, size);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// Helpers of the iteration chunk: an array's length or nil; whether an
// object has a method of a name.
int ArrayLengthOrNil(lua_State* L) {
    LuaObject* o = ToObject(L, 1);
    int32_t n = -1;
    if (!o || !o->obj || !ArraysOf(o->obj, &n)) n = -1;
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


}  // namespace holm::cli

// Lua values to host values and back.
#include <cstring>
#include <string>

#include "front.h"
#include "holm/host/wtext.h"

namespace holm::cli {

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


void PushError(lua_State* L, const std::string& text) { PushErrorValue(L, text, true); }

// The position of the script's code that made the call (as luaL_where(L,
// 1) gives it), passing over the module's own chunks (the pairs walkers,
// named "=holm...") and the C functions that called them (pairs): an error
// of an object's walk is the loop's, or that of the pairs call.
void PushWhere(lua_State* L) {
    lua_Debug ar;
    bool walking = false;
    for (int level = 1; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        if (std::strncmp(ar.source, "=holm.", 6) == 0 || (walking && std::strcmp(ar.what, "C") == 0)) {
            walking = true;
            continue;
        }
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
        break;
    }
    lua_pushliteral(L, "");
}

void PushErrorValue(lua_State* L, const std::string& text, bool where) {
    if (where) {
        PushWhere(L);
        lua_pushlstring(L, text.data(), text.size());
        lua_concat(L, 2);
    } else {
        lua_pushlstring(L, text.data(), text.size());
    }
    for (BridgePart* part : Parts()) {
        if (!part->active || !part->thrown) continue;
        hValue thrown;
        if (!part->thrown(text, &thrown)) continue;
        lua_createtable(L, 0, 2);
        lua_insert(L, -2);
        lua_setfield(L, -2, "message");
        if (PushValue(L, &thrown, false) == 0) lua_pushnil(L);
        lua_setfield(L, -2, part->thrownField ? part->thrownField : "thrown");
        luaL_setmetatable(L, kErrorMeta);
        return;
    }
}

// ---------------------------------------------------------------------------
// Values.



// Converts the Lua value at idx into v; false (with *why set) when it has no
// host form.
// With borrow, a text without zero bytes is lent as a narrow (UTF-8) text
// pointing into the Lua string, which the caller keeps on the stack: for
// arguments, which live only as long as the call.
// *shape (when given) gets the value's ArgSort.
// With an arena, a table becomes a list of values (HVK_LIST: its elements 1
// to #t; tables in it become lists too) and a function a host object whose
// "__call" method runs it, both living as long as the arena.
bool ToValue(lua_State* L, int idx, hValue* v, std::string* why, bool borrow, int* shape, ValueArena* arena,
             int depth) {
    int scratch;
    if (!shape) shape = &scratch;
    *shape = kSortOther;
    // Integers first: the commonest argument, told apart in one call.
    const bool integer = lua_isinteger(L, idx);
    switch (integer ? LUA_TNUMBER : lua_type(L, idx)) {
        case LUA_TNIL:
        case LUA_TNONE: v->Reset(); return true;
        case LUA_TBOOLEAN:
            *shape = kSortBoolean;
            v->SetUInt(lua_toboolean(L, idx) ? 1 : 0);
            return true;
        case LUA_TNUMBER:
            if (integer) {
                *shape = kSortInteger;
                const lua_Integer i = lua_tointeger(L, idx);
                if (i >= INT32_MIN && i <= INT32_MAX) {
                    if (v->kind == 0 && !v->string) {  // a fresh value: no string to let go of
                        v->kind = HVK_INT;
                        v->SetPayload(int32_t(i));
                    } else {
                        *v = int(i);
                    }
                } else {
                    *shape = kSortWideInteger;
                    v->SetInt64(i);
                }
            } else {
                const double d = lua_tonumber(L, idx);
                *shape = d >= INT32_MIN && d <= INT32_MAX ? kSortFloat : kSortWideFloat;
                *v = d;
            }
            return true;
        case LUA_TSTRING: {
            *shape = kSortString;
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
            *shape = kSortObject;
            if (LuaObject* o = ToObject(L, idx)) {
                if (!o->obj) {
                    *why = "the object was released";
                    return false;
                }
                *v = o->obj;
                return true;
            }
            break;
        case LUA_TTABLE: {
            *shape = kSortTable;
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
            *shape = kSortFunction;
            if (!arena) break;
            // The function's object may be ending on another thread (a
            // bridge's collector let go of its last proxy or delegate): a
            // reference taken then holds nothing, and a new object is made.
            HostRef fo = HostRef::Retain(FunctionObject(L, idx));
            if (fo.get() && !HolmIsObject(fo.get())) fo = HostRef::Retain(FunctionObject(L, idx));
            if (!fo.get() || !HolmIsObject(fo.get())) {
                *why = "cannot make a host object for a function";
                return false;
            }
            *v = fo.get();
            arena->Get().retained.push_back(std::move(fo));
            return true;
        }
        default: break;
    }
    *why = std::string("cannot pass a ") + luaL_typename(L, idx) + " to the host";
    return false;
}

namespace {

void PushText(lua_State* L, const LWideString* s) {
    if (!s || !s->buffer) {
        lua_pushliteral(L, "");
        return;
    }
    std::string u = holm::wtext::ToUtf8(std::u16string(s->buffer, size_t(s->length)));
    lua_pushlstring(L, u.data(), u.size());
}

void PushChar(lua_State* L, uint16_t c) {
    std::string u = holm::wtext::ToUtf8(std::u16string(1, char16_t(c)));  // U+0000 is "\0", not ""
    lua_pushlstring(L, u.data(), u.size());
}

}  // namespace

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
        case HVK_INT: lua_pushinteger(L, v->Payload<int32_t>()); return 1;
        case HVK_INT64: {
            lua_pushinteger(L, v->Payload<int64_t>());
            return 1;
        }
        case HVK_FLOAT:
        case HVK_DOUBLE:
        case HVK_LDOUBLE: lua_pushnumber(L, v->AsDouble()); return 1;
        case HVK_WCHAR: PushChar(L, uint16_t(v->AsInt())); return 1;
        case HVK_WSTRING:
        case HVK_ASTRING: PushText(L, v->AsString()); return 1;
        case HVK_OBJECT: {
            // A bridge's wrapped boolean or number reads as the Lua value;
            // the object made for it ends at once.
            if (v->object && g_front.hooks.objectValue) {
                hValue plain;
                const int32_t what = g_front.hooks.objectValue(v->object, &plain);
                if (what == kTakenValue || what == kTakenBoolean) {
                    HostRef::Retain(v->object);  // taken and given back: the object ends
                    return PushValue(L, &plain, what == kTakenBoolean);
                }
            }
            PushObject(L, v->object);
            return 1;
        }
        case HVK_HANDLE: {
            if (!v->object) {
                lua_pushnil(L);
                return 1;
            }
            if (!g_front.hooks.takeReference) {
                lua_pushlightuserdata(L, v->object);
                return 1;
            }
            hValue taken;
            void* ref = v->object;
            v->object = nullptr;
            const int32_t what = g_front.hooks.takeReference(ref, &taken);
            if (what <= kTakenNull) {
                lua_pushnil(L);
                return 1;
            }
            if (what == kTakenObject && taken.object) {
                PushObject(L, taken.object);
                return 1;
            }
            return PushValue(L, &taken, what == kTakenBoolean);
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

// A result that goes nowhere: a bridge's reference in it is given back.
void DropValue(hValue* v) {
    if (v->kind == HVK_HANDLE && v->object && g_front.hooks.releaseReference) g_front.hooks.releaseReference(v->object);
    v->object = nullptr;
}


}  // namespace holm::cli

// What the .NET bridge (sedge) adds to the Lua module: wrapped .NET booleans
// and numbers read as Lua values, equality of .NET objects, and its Windows
// Forms windows kept responsive while the script waits in holm.run.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "front.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"
#include "sedge/sedge.h"

namespace holm::cli {

namespace {

namespace pf = holm::platform;

decltype(&SedgeOwns) g_owns = nullptr;
decltype(&SedgeValueOf) g_valueOf = nullptr;
decltype(&SedgeSameObject) g_same = nullptr;
decltype(&SedgePumpWindows) g_pump = nullptr;

// holm.load("sedge", text): the text goes to the bridge as it is.
bool Prepare(lua_State* L, std::u16string* text, std::string*) {
    if (lua_isstring(L, 2)) *text = Wide(L, 2);
    return true;
}

int32_t ObjectValue(_hobject* obj, hValue* out) {
    if (!g_owns || !g_valueOf || !g_owns(obj)) return kTakenNull;
    return g_valueOf(obj, out);
}

decltype(&SedgeTypeName) g_typeName = nullptr;

std::string TypeName(_hobject* obj) {
    if (!g_owns || !g_typeName || !g_owns(obj)) return {};
    char buf[512];
    buf[0] = 0;
    g_typeName(obj, buf, int32_t(sizeof buf));
    return buf;
}

int32_t Same(_hobject* a, _hobject* b) {
    return g_owns && g_same && g_owns(a) && g_owns(b) ? g_same(a, b) : 0;
}

// .NET exceptions as error values: the bridge keeps the exception behind
// its last failure on each thread.
decltype(&SedgeThrown) g_thrown = nullptr;

bool Thrown(const std::string& text, hValue* out) { return g_thrown && g_thrown(text.c_str(), out) == 1; }

#define SEDGE_EXPORT(name) reinterpret_cast<decltype(&::name)>(pf::GetProcAddress(library, #name))

// Flags enums combine as C#'s operators do: two values of one enum type, or
// one and an integer, give a value of that type (A.Top | A.Left, ~A.Top).
const char kDotnetBitwise[] = R"lua(
local holm, op, a, b = ...
local function enumType(v)
  if not holm.isobject(v) then return nil end
  local ok, t = pcall(function() return v:GetType() end)
  if ok and holm.isobject(t) and t.IsEnum then return t end
end
local t = enumType(a) or enumType(b)
if not t then return nil end
local function bits(v)
  if math.type(v) == "integer" then return v end
  local vt = enumType(v)
  if vt and vt:Equals(t) then return holm.class("System.Convert"):ToInt64(v) end
  error("cannot combine a " .. t.FullName .. " with " ..
        (vt and "a " .. vt.FullName or holm.isobject(v) and "an object" or "a " .. (math.type(v) or type(v))), 0)
end
local x, y = bits(a), bits(b)
local r = op == "and" and x & y or op == "or" and x | y or op == "xor" and x ~ y or ~x
return holm.class("System.Enum"):ToObject(t, r)
)lua";

void Loaded(void* library, ValueHooks* hooks) {
    g_owns = SEDGE_EXPORT(SedgeOwns);
    g_valueOf = SEDGE_EXPORT(SedgeValueOf);
    g_same = SEDGE_EXPORT(SedgeSameObject);
    g_pump = SEDGE_EXPORT(SedgePumpWindows);
    hooks->objectValue = ObjectValue;
    g_typeName = SEDGE_EXPORT(SedgeTypeName);
    hooks->typeName = TypeName;
    g_dotnetPart.sameObject = Same;
    g_dotnetPart.arrays = {SEDGE_EXPORT(SedgeArrayLength), SEDGE_EXPORT(SedgeArrayGet), SEDGE_EXPORT(SedgeArraySet)};
    // Lua's booleans and numbers are kinds of their own (0 is true): the
    // bridge keeps them apart as C# does.
    if (auto useScriptRules = SEDGE_EXPORT(SedgeUseScriptRules)) useScriptRules(1);
    g_dotnetPart.grids = {SEDGE_EXPORT(SedgeArrayShape), SEDGE_EXPORT(SedgeArrayGetAt), SEDGE_EXPORT(SedgeArraySetAt)};
    g_thrown = SEDGE_EXPORT(SedgeThrown);
    g_dotnetPart.thrown = Thrown;
    g_dotnetPart.thrownField = "dotnet";
    g_dotnetPart.bitwise = kDotnetBitwise;
    // Out and ref parameters: their final values follow a call's result.
    hooks->outCount = SEDGE_EXPORT(SedgeOutCount);
    hooks->takeOutValues = SEDGE_EXPORT(SedgeTakeOutValues);
}

#undef SEDGE_EXPORT


// The forms open, after their pending work ran on this thread (the one that
// made them: the script's); -1 while no form was ever made.
int ShowingWindows() {
    if (!g_pump) return -2;
    const int n = g_pump();
    if (HolmHasError()) TakeHostError();
    return n;
}

void Extend(lua_State*) {}

void Pump() { ShowingWindows(); }

// Help's texts: a member's parameter list as .NET writes it, a property's
// type; the property accessors' records are the bridge's own.
std::string DescribeMethod(_hobject* obj, const hMethod* m) {
    if (!g_owns || !g_owns(obj)) return "";
    const std::u16string name = m->name ? m->name : u"";
    if (name == u"DotNETGetFieldMethod" || name == u"DotNETSetFieldMethod") return "-";
    return "(" + holm::wtext::ToUtf8(m->signature ? m->signature : u"") + ")";
}

std::string DescribeField(_hobject* obj, const hField* f) {
    if (!g_owns || !g_owns(obj)) return "";
    return f->typeText ? holm::wtext::ToUtf8(f->typeText) : std::string("?");
}

}  // namespace

// .NET's collections: an IList (told by IndexOf, which a dictionary lacks)
// indexed through get_Item, set_Item, Add and Count; any sequence walked by
// Teasel.Sequence (Teasel.dll): an IEnumerable through its GetEnumerator(),
// counted from 1, a dictionary by its entries (key, value), an enumerator
// from where it stands. What its enumerator throws is the loop's error.
const char kDotnetPairs[] = R"lua(
local sequenceclass = ...
return function(obj, hasmethod)
  local cls = sequenceclass(obj)
  local w = cls and cls:Of(obj)
  if not w then return nil end
  local i = 0
  return function()
    local step = w:Next()
    if step == 2 then return w:Key(), w:Value() end
    if step ~= 1 then return nil end
    i = i + 1
    return i, w:Value()
  end
end
)lua";

namespace {

// The class object of Teasel.Sequence for a .NET object; nil for anything
// else (or when the class cannot be had).
int SequenceClass(lua_State* L) {
    LuaObject* o = ToObject(L, 1);
    _hobject* cls = o && o->obj && g_owns && g_owns(o->obj) ? HolmFindClass(u"Teasel.Sequence") : nullptr;
    if (!cls) {
        if (HolmHasError()) TakeHostError();
        lua_pushnil(L);
        return 1;
    }
    PushObject(L, cls, true);
    return 1;
}

}  // namespace

// The Mono library the .NET bridge would use (the system's library search
// for libmonosgen-2.0.so.1, as libteasel.so links it), loaded to ask the
// loader and its version, never started (only --version asks, and exits);
// "" when none would be found.
std::string MonoToUse(std::string* version) {
    void* h = dlopen("libmonosgen-2.0.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!h) return "";
    std::string file;
    if (const link_map* map = nullptr; dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) {
        char real[PATH_MAX];
        file = realpath(map->l_name, real) ? real : map->l_name;
    }
    // The build's description; it needs no running runtime.
    using BuildInfo = char* (*)();
    using Free = void (*)(void*);
    auto info = reinterpret_cast<BuildInfo>(dlsym(h, "mono_get_runtime_build_info"));
    auto release = reinterpret_cast<Free>(dlsym(h, "mono_free"));
    if (info && release)
        if (char* text = info()) {
            *version = text;
            release(text);
        }
    return file;  // left loaded: the process is about to end
}

BridgePart g_dotnetPart{"sedge",        Prepare, Loaded, ShowingWindows, Extend, Pump,
                        DescribeMethod, DescribeField,
                        {"ToString", "get_Count", {"get_Item", "set_Item", "Add", "get_Count"},
                         {"get_Item", "get_Count", "IndexOf"}, kDotnetPairs, SequenceClass}, {}};

}  // namespace holm::cli

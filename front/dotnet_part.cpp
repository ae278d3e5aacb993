// What the .NET bridge (sedge) adds to the Lua module: wrapped .NET booleans
// and numbers read as Lua values, equality of .NET objects, and its Windows
// Forms windows kept responsive while the script waits in holm.run.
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

#define SEDGE_EXPORT(name) reinterpret_cast<decltype(&::name)>(pf::GetProcAddress(library, #name))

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
// indexed through get_Item, set_Item, Add and Count; a dictionary walked by
// its entries, anything enumerable (or an enumerator) counted from 1.
const char kDotnetPairs[] = R"lua(
return function(obj, hasmethod)
  if hasmethod(obj, "GetEnumerator") or hasmethod(obj, "MoveNext") then
    local e = hasmethod(obj, "MoveNext") and obj or obj:GetEnumerator()
    if hasmethod(e, "get_Key") then
      return function() if e:MoveNext() then return e:get_Key(), e:get_Value() end end
    end
    local i = 0
    return function() if e:MoveNext() then i = i + 1; return i, e:get_Current() end end
  end
end
)lua";

BridgePart g_dotnetPart{"sedge",        Prepare, Loaded, ShowingWindows, Extend, Pump,
                        DescribeMethod, DescribeField,
                        {"ToString", "get_Count", {"get_Item", "set_Item", "Add", "get_Count"},
                         {"get_Item", "get_Count", "IndexOf"}, kDotnetPairs}, {}};

}  // namespace holm::cli

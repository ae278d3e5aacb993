// What an object offers, for people at the prompt: holm.members(obj) (the
// names of its methods and fields, which the prompt completes), holm.help(obj)
// (each with its parameters and type, as its bridge describes them) and
// holm.classnames() (the class names the script used).
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "front.h"
#include "holm/host/wtext.h"

namespace holm::cli {

namespace {

// What help leaves out: the records a bridge keeps for itself (and those
// its part describes as "-").
bool Hidden(const hMethod* m) {
    if (!m->name || !m->code || m->name[0] == u'_') return true;
    // A bridge's fixed records carry the type text of their C++ body (the
    // host interface's convention) instead of parameters.
    static const std::u16string kBodyType = u"void (__stdcall ";
    return m->signature && std::u16string(m->signature).rfind(kBodyType, 0) == 0;
}

std::string DescribeMethod(_hobject* obj, const hMethod* m) {
    for (BridgePart* part : Parts())
        if (part->active && part->describeMethod)
            if (std::string d = part->describeMethod(obj, m); !d.empty()) return d;
    return "(" + (m->signature ? holm::wtext::ToUtf8(m->signature) : std::string()) + ")";
}

std::string DescribeField(_hobject* obj, const hField* f) {
    for (BridgePart* part : Parts())
        if (part->active && part->describeField)
            if (std::string d = part->describeField(obj, f); !d.empty()) return d;
    return f->typeText ? holm::wtext::ToUtf8(f->typeText) : std::string();
}

// The object's methods (each overload) and fields, by name.
void Collect(_hobject* obj, std::multimap<std::string, std::string>* methods,
             std::map<std::string, std::string>* fields) {
    if (auto* t = obj->methods)
        for (int i = 0; i < t->count; ++i) {
            const hMethod* m = t->at(i);
            if (Hidden(m)) continue;
            std::string d = DescribeMethod(obj, m);
            if (d != "-") methods->emplace(holm::wtext::ToUtf8(m->name), std::move(d));
        }
    if (auto* t = obj->fields)
        for (int i = 0; i < t->count; ++i) {
            const hField* f = t->at(i);
            if (!f->name || f->name[0] == u'_') continue;
            std::string type = DescribeField(obj, f);
            if (type != "-") fields->emplace(holm::wtext::ToUtf8(f->name), type);
        }
}

int Members(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    std::multimap<std::string, std::string> methods;
    std::map<std::string, std::string> fields;
    Collect(o->obj, &methods, &fields);
    std::set<std::string> names;
    for (const auto& [name, d] : methods) names.insert(name);
    for (const auto& [name, d] : fields) names.insert(name);
    lua_createtable(L, int(names.size()), 0);
    int i = 0;
    for (const std::string& n : names) {
        lua_pushlstring(L, n.data(), n.size());
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int Help(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    std::multimap<std::string, std::string> methods;
    std::map<std::string, std::string> fields;
    Collect(o->obj, &methods, &fields);
    std::string text = (o->isClass ? "class " : "object of ") + ClassOf(o) + "\n";
    if (!methods.empty()) text += "methods:\n";
    for (const auto& [name, d] : methods) text += "  " + name + d + "\n";
    if (!fields.empty()) text += "fields:\n";
    for (const auto& [name, type] : fields) text += "  " + name + (type.empty() ? "" : ": " + type) + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

int ClassNames(lua_State* L) {
    lua_createtable(L, int(g_front.classNames.size()), 0);
    int i = 0;
    for (const std::string& n : g_front.classNames) {
        lua_pushlstring(L, n.data(), n.size());
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

}  // namespace

void AddHelp(lua_State* L) {
    const luaL_Reg functions[] = {{"members", Members}, {"help", Help}, {"classnames", ClassNames}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
}

}  // namespace holm::cli

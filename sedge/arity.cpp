// How many arguments a .NET method or constructor record takes: its
// parameters, more when its last parameter is an array (given one by one),
// fewer when the parameters left off are optional, out, or that array.
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "sedge.h"

namespace sedge {

namespace {

bool EndsWith(std::u16string_view s, std::u16string_view end) {
    return s.size() > end.size() && s.substr(s.size() - end.size()) == end;
}

// How many leading arguments the member needs, asked of teasel once per
// member (the member infos of the type templates live for the process).
int Required(CMObject* member) {
    static std::mutex mutex;
    static auto& known = *new std::unordered_map<CMObject*, int>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = known.find(member); it != known.end()) return it->second;
    }
    const int n = CMType::RequiredArguments(member);
    ClearError();
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(member, n);
    return n;
}

}  // namespace

Arity ArityOf(const hMethod* m, const std::u16string_view* types, int params, int argc) {
    Arity a;
    if (params == argc) {
        a.takes = true;
        return a;
    }
    const bool lastArray = params > 0 && EndsWith(types[params - 1], u"[]");
    if (argc > params) {
        a.takes = a.spread = lastArray;
        return a;
    }
    // Fewer arguments than parameters: the last array gets none (its
    // elements would have come one by one), the others left off must be
    // optional or out.
    if (argc == params - 1 && lastArray) {
        a.takes = a.spread = true;
        return a;
    }
    if (!m || !m->pluginData || argc < Required(static_cast<CMObject*>(m->pluginData))) return a;
    a.takes = true;
    a.spread = lastArray;
    // An out parameter (passed by reference: its type ends with &) starts
    // empty; any other left off is an optional one, which takes its default.
    for (int i = argc; i < params - (lastArray ? 1 : 0); ++i)
        if (!EndsWith(types[i], u"&")) a.filled = true;
    return a;
}

std::u16string_view ArgumentType(std::u16string_view parameterType) {
    if (EndsWith(parameterType, u"&")) parameterType.remove_suffix(1);
    return parameterType;
}

int OutParameterCount(const hMethod* m) {
    if (!m || !m->pluginData || !m->signature) return 0;
    // Only a parameter passed by reference writes & in a parameter list
    // (names and type names have none).
    int outs = 0;
    for (const wchar16* c = m->signature; *c; ++c)
        if (*c == u'&') ++outs;
    return outs;
}

}  // namespace sedge

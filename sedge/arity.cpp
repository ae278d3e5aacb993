// How many arguments a .NET method or constructor record takes: its
// parameters, more when its last parameter is an array (given one by one),
// fewer when the parameters left off are optional, out, or that array.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "sedge.h"

namespace sedge {

namespace {

// A parameter type of one passed by reference ("Int32&").
bool IsByRef(std::u16string_view t) { return t.size() > 1 && t.back() == u'&'; }

// How many leading arguments the member needs, asked of teasel once per
// member (the member infos of the type templates live for the process, so
// an address names one member for good).
int Known(CMObject* member) {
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

// The same, with recent answers kept where any thread reads them without a
// lock (a resolution asks for every candidate with more parameters than
// arguments): one word per slot, the member's address above 16 bits of its
// answer, so that a word read is always one answer whole.
std::atomic<uint64_t> g_recent[1024];

int Required(CMObject* member) {
    const auto key = uint64_t(reinterpret_cast<uintptr_t>(member));
    std::atomic<uint64_t>& slot = g_recent[(key >> 4) & 1023];
    const uint64_t word = slot.load(std::memory_order_relaxed);
    if (word >> 16 == key) return int(word & 0xffff);
    const int n = Known(member);
    slot.store(key << 16 | uint16_t(n), std::memory_order_relaxed);
    return n;
}

}  // namespace

Arity ArityOf(const hMethod* m, const std::u16string_view* types, int params, int argc) {
    Arity a;
    if (params == argc) {
        a.takes = true;
        return a;
    }
    const bool lastArray = params > 0 && IsArrayType(types[params - 1]);
    if (argc > params) {
        a.takes = a.spread = lastArray;
        return a;
    }
    // Fewer arguments than parameters: those left off must be optional or
    // out, and a last params array gets none (its elements would have come
    // one by one).
    if (!m || !m->pluginData || argc < Required(static_cast<CMObject*>(m->pluginData))) return a;
    a.takes = true;
    a.spread = lastArray;
    // An out parameter starts empty and an optional one takes its default:
    // either way C# would not take the call without them, so a record that
    // gets every parameter is better (Remove(key) over Remove(key, out v)).
    a.filled = argc < params - (lastArray ? 1 : 0);
    return a;
}

bool IsArrayType(std::u16string_view t) { return t.size() > 2 && t[t.size() - 2] == u'[' && t.back() == u']'; }

std::u16string_view ArgumentType(std::u16string_view parameterType) {
    if (IsByRef(parameterType)) parameterType.remove_suffix(1);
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

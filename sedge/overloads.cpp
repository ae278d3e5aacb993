// Overload choice for .NET methods and constructors: among the records of
// one name, the one whose parameter types the arguments fit best.
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "holm/host/wtext.h"
#include "sedge.h"

namespace sedge {

// The parameter types of a parameter list text ("System.Int32 index,
// System.Object value"): each entry's text before its last blank; commas
// inside brackets (generic arguments) do not split.
int ParameterTypes(const wchar16* params, std::u16string_view* out, int capacity) {
    if (!params || !*params) return 0;
    const std::u16string_view s(params);
    int n = 0, depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        const char16_t c = i < s.size() ? s[i] : u',';
        if (c == u'[' || c == u'<') ++depth;
        else if ((c == u']' || c == u'>') && depth > 0) --depth;
        if (c != u',' || depth > 0) continue;
        std::u16string_view entry = s.substr(start, i - start);
        while (!entry.empty() && entry.front() == u' ') entry.remove_prefix(1);
        const size_t blank = entry.rfind(u' ');
        if (n < capacity) out[n] = blank == std::u16string_view::npos ? entry : entry.substr(0, blank);
        ++n;
        start = i + 1;
    }
    return n;
}

namespace {

// Overloads: how well a value fits a parameter type, by the type's name: 3 exactly, 2 closely, 1 by a conversion, 0 poorly; -1 not at all.
enum Fitness : int { kFitNone = -1, kFitPoor = 0, kFitConversion = 1, kFitClose = 2, kFitExact = 3 };

// Type names as the parameter texts give them: the short name of a type of
// the System namespace ("Int32", "String"), whichever form came.
std::u16string_view ShortName(std::u16string_view t) {
    constexpr std::u16string_view kSystem = u"System.";
    if (t.substr(0, kSystem.size()) == kSystem && t.find(u'.', kSystem.size()) == std::u16string_view::npos)
        t.remove_prefix(kSystem.size());
    return t;
}

bool IsNumberType(std::u16string_view t) {
    for (std::u16string_view n : {u"Int32", u"Int64", u"Int16", u"Byte", u"SByte",
                                  u"UInt16", u"UInt32", u"UInt64", u"Double",
                                  u"Single", u"Decimal"})
        if (t == n) return true;
    return false;
}

// An answer of teasel's for a name, asked once per name (answers about
// types do not change) and kept in `known`.
template <typename T, typename Ask>
T Remembered(std::unordered_map<std::u16string, T>& known, std::u16string key, Ask ask) {
    static std::mutex mutex;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = known.find(key); it != known.end()) return it->second;
    }
    const T answer = ask();
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(std::move(key), answer);
    return answer;
}

// Whether a parameter type names a delegate type.
bool IsDelegateType(std::u16string_view name) {
    static auto& known = *new std::unordered_map<std::u16string, bool>();
    return Remembered(known, std::u16string(name), [&] { return CMType::IsDelegateTypeName(std::u16string(name).c_str()); });
}

// A .NET object argument's type, when overloads are to be told apart by it.
struct ObjectArgument {
    std::u16string typeName;  // full name; empty when unknown
    CMObject* instance = nullptr;
};

// Whether an object of type `typeName` (the instance given) is an instance
// of the parameter type `param`: 1, 0, or -1 when teasel cannot tell; asked
// once per pair of names.
int InstanceFits(const ObjectArgument& a, std::u16string_view param) {
    static auto& known = *new std::unordered_map<std::u16string, int>();
    return Remembered(known, std::u16string(param) + u'\n' + a.typeName, [&] {
        const int fits = a.instance->InstanceOf(std::u16string(param).c_str());
        ClearError();
        return fits;
    });
}

// With `argument` (an object argument's type, when known), a .NET object fits
// its own type best, then the types it is an instance of, Object last, and
// no type it is not an instance of: GetString(Byte[]) over
// GetString(ReadOnlySpan`1[System.Byte]) for a byte array, Append(Object)
// over Append(StringBuilder) for a Version.
int Fit(const hValue* v, std::u16string_view fullName, const ObjectArgument* argument = nullptr) {
    const std::u16string_view t = ShortName(fullName);
    const bool object = t == u"Object";
    switch (v ? v->kind : 0) {
        case 0:
        case HVK_VOID: return IsNumberType(t) || t == u"Boolean" || t == u"Char" ? kFitPoor : kFitClose;
        case HVK_WSTRING:
        case HVK_ASTRING:
            if (t == u"String") return kFitExact;
            if (object || t == u"IComparable" || t == u"System.Collections.IEnumerable") return kFitClose;
            return t == u"Char" ? kFitConversion : kFitNone;
        case HVK_INT:
        case HVK_SHORT:
        case HVK_BYTE:
            if (t == u"Int32") return kFitExact;
            if (t == u"Int64" || t == u"Double" || t == u"Int16") return kFitClose;
            if (IsNumberType(t) || object) return kFitConversion;
            return t == u"Boolean" || t == u"Char" || t == u"String" ? kFitNone : kFitPoor;
        case HVK_INT64:
            if (t == u"Int64" || t == u"UInt64") return kFitExact;
            if (IsNumberType(t) || object) return kFitConversion;
            return kFitNone;
        case HVK_DOUBLE:
        case HVK_FLOAT:
        case HVK_LDOUBLE:
            if (t == u"Double") return kFitExact;
            if (t == u"Single" || t == u"Decimal") return kFitClose;
            if (object) return kFitConversion;
            return IsNumberType(t) ? kFitPoor : kFitNone;
        case HVK_UINT:  // the host's booleans
            if (t == u"Boolean") return kFitExact;
            if (t == u"UInt32") return kFitClose;
            return object || IsNumberType(t) ? kFitConversion : kFitNone;
        case HVK_WCHAR:
            if (t == u"Char") return kFitExact;
            return t == u"String" || object ? kFitConversion : kFitNone;
        case HVK_OBJECT:
            // A script function fits a delegate type (it becomes a delegate
            // that runs it: List.Sort takes it as the Comparison, not as the
            // IComparer) and nothing else.
            if (v->object && !LiveDotNetRecord(v->object)) {
                const int arity = IsDelegateType(fullName) ? FunctionArityFit(v->object, fullName) : -1;  // as a lambda's
                return arity < 0 ? kFitPoor : arity > 0 ? kFitExact : kFitClose;
            }
            // Objects fit their own type best, any other reference type as
            // far as the names tell; the call checks the class.
            if (argument && !argument->typeName.empty() && argument->instance) {
                if (ShortName(argument->typeName) == t) return kFitExact;
                if (object) return kFitConversion;
                const int fits = InstanceFits(*argument, fullName);
                if (fits == 0) return kFitNone;
                if (fits > 0) return kFitClose;
            }
            if (IsNumberType(t) || t == u"Boolean" || t == u"Char") return kFitPoor;
            return t == u"String" ? kFitPoor : kFitClose;
        case HVK_LIST:  // a script's table: an array
            if (t.size() > 2 && t.substr(t.size() - 2) == u"[]") return kFitClose;
            if (object) return kFitConversion;
            return IsNumberType(t) || t == u"Boolean" || t == u"Char" || t == u"String" ? kFitNone : kFitPoor;
        default: return object ? kFitConversion : kFitPoor;
    }
}


}  // namespace

// The record of a name that the arguments fit best: same count first, then
// the sum of the fits; the first of equals wins. With no record of the
// count, the first record of the name (its body reports the mismatch).
hMethod* STDCALL ResolveOverload(hFactory*, _hobject* obj, const wchar16* name, hAutoArg* args) {
    if (!obj || !name || !LiveDotNetRecord(obj) || !obj->methods) return nullptr;
    GenericCall generic(obj, name, args);  // generic methods: the name without type arguments it gives
    name = generic.Name();
    auto* t = obj->methods;
    const int argc = args ? args->count : 0;
    hMethod* first = nullptr;
    hMethod* best = nullptr;
    int bestFit = -1;
    // The type names of .NET object arguments, asked only when two records
    // or more take as many arguments (then the names choose among them).
    ObjectArgument objects[32];
    bool named = false;
    for (int i = 0, candidates = 0; i < t->count && !named && argc > 0; ++i) {
        hMethod* m = t->at(i);
        if (!m->name || !m->pluginData || !holm::wtext::Equal(m->name, name)) continue;
        std::u16string_view types[32];
        if (ParameterTypes(m->signature, types, 32) != argc || ++candidates < 2) continue;
        named = true;
        for (int k = 0; k < argc && k < 32; ++k) {
            const hValue* a = args->items[k];
            if (!a || a->kind != HVK_OBJECT || !a->object || !LiveDotNetRecord(a->object)) continue;
            CMType* peer = PeerOf(a->object);
            if (!peer || !peer->instance) continue;
            const LWideString text = peer->instance->TypeFullName();
            if (text.buffer && text.length > 0) objects[k].typeName.assign(text.buffer, size_t(text.length));
            objects[k].instance = peer->instance;
        }
        ClearError();
    }
    // Without arguments, the first record that takes none fits best (a
    // params array taking them would come below it): no scoring needed.
    for (int i = 0; i < t->count && argc == 0 && !generic.Named(); ++i) {
        hMethod* m = t->at(i);
        if (!m->name || !holm::wtext::Equal(m->name, name)) continue;
        if (!m->pluginData || !m->signature || !*m->signature) {  // a fixed record, or no parameters
            m->next = nullptr;
            return m;
        }
    }
    for (int i = 0; i < t->count; ++i) {
        hMethod* m = t->at(i);
        if (!m->name || !holm::wtext::Equal(m->name, name)) continue;
        if (!first) first = m;
        if (!m->pluginData) return m;  // a fixed record: the only one of its name
        GenericCall::Candidate candidate;
        if (!generic.Make(m, i, &candidate)) continue;
        std::u16string_view types[32];
        const int params = ParameterTypes(candidate.signature, types, 32);
        if (params > 32) continue;
        // A last parameter that is an array also takes its elements one by
        // one (params arrays), a little below a record that takes them as
        // they are.
        bool spread = false;
        if (params != argc) {
            const std::u16string_view last = params > 0 ? types[params - 1] : std::u16string_view();
            if (params == 0 || argc < params - 1 || last.size() < 3 || last.substr(last.size() - 2) != u"[]") continue;
            spread = true;
        }
        int fit = 0;
        for (int k = 0; k < argc && fit >= 0; ++k) {
            const bool element = spread && k >= params - 1;
            const std::u16string_view type = element ? types[params - 1].substr(0, types[params - 1].size() - 2) : types[k];
            const int f = Fit(args->items[k], type, named ? &objects[k] : nullptr);
            fit = f < 0 ? -1 : fit + f;
        }
        if (fit >= 0) fit = fit * 4 + (spread ? 0 : 2) + (candidate.generic ? 0 : 1);
        if (fit > bestFit) {
            best = candidate.record;
            bestFit = fit;
        }
    }
    hMethod* chosen = best ? best : generic.Named() ? generic.Refuse() : first;
    if (chosen) chosen->next = nullptr;
    return chosen;
}


}  // namespace sedge

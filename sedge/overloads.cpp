// Overload choice for .NET methods and constructors: among the records of
// one name, the one whose parameter types the arguments fit best.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The element type of an array type ("Int32[]") or of a sequence interface
// a script's table is taken for (IEnumerable`1[X], IList`1, ICollection`1
// and their read-only kinds): X; empty for any other type.
std::u16string_view SequenceElement(std::u16string_view t) {
    if (t.size() > 2 && t.substr(t.size() - 2) == u"[]") return t.substr(0, t.size() - 2);
    for (std::u16string_view s : {u"System.Collections.Generic.IEnumerable`1[", u"System.Collections.Generic.IList`1[",
                                  u"System.Collections.Generic.ICollection`1[",
                                  u"System.Collections.Generic.IReadOnlyList`1[",
                                  u"System.Collections.Generic.IReadOnlyCollection`1["})
        if (t.size() > s.size() + 1 && t.substr(0, s.size()) == s && t.back() == u']')
            return t.substr(s.size(), t.size() - s.size() - 1);
    return {};
}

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

// Whether an integer type (by its short name) holds v; true for any other
// type.
bool IntegerFits(int64_t v, std::u16string_view t) {
    if (t == u"Int32") return v >= INT32_MIN && v <= INT32_MAX;
    if (t == u"Int16") return v >= INT16_MIN && v <= INT16_MAX;
    if (t == u"SByte") return v >= INT8_MIN && v <= INT8_MAX;
    if (t == u"Byte") return v >= 0 && v <= UINT8_MAX;
    if (t == u"UInt16" || t == u"Char") return v >= 0 && v <= UINT16_MAX;
    if (t == u"UInt32") return v >= 0 && v <= int64_t(UINT32_MAX);
    if (t == u"UInt64") return v >= 0;
    return true;
}

// Whether a text is one UTF-16 character (a Char): a host text of length
// one, or a lent UTF-8 text of one sequence below U+10000.
bool OneCharacter(const hValue* v) {
    if (v->kind == HVK_WSTRING) return v->string && v->string->length == 1;
    const auto* p = reinterpret_cast<const unsigned char*>(v->AStringPointer());
    if (!p || !p[0]) return false;
    const int bytes = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : 0;
    for (int i = 1; i < bytes; ++i)
        if (!p[i]) return false;
    return bytes > 0 && p[bytes] == 0;
}

// Whether a user-defined implicit conversion (an op_Implicit) takes a value
// of type `from` to type `to`; asked once per pair of names.
bool ImplicitFrom(std::u16string_view from, std::u16string_view to) {
    static auto& known = *new std::unordered_map<std::u16string, int>();
    return Remembered(known, std::u16string(from) + u'\n' + std::u16string(to), [&] {
               const int32_t how = CMType::AssignableName(std::u16string(from).c_str(), std::u16string(to).c_str());
               ClearError();
               return how;
           }) == 2;
}

// With `argument` (an object argument's type, when known), a .NET object fits
// its own type best, then the types it is an instance of, Object last, and
// no type it is not an instance of: GetString(Byte[]) over
// GetString(ReadOnlySpan`1[System.Byte]) for a byte array, Append(Object)
// over Append(StringBuilder) for a Version.
int Fit(const hValue* v, std::u16string_view fullName, const ObjectArgument* argument = nullptr) {
    // A pointer (String(char*)) is for unsafe code, and a span lives on the
    // stack only: reflection cannot call a method that takes one.
    if (!fullName.empty() && fullName.back() == u'*') return kFitNone;
    if (fullName.substr(0, 21) == u"System.ReadOnlySpan`1" || fullName.substr(0, 13) == u"System.Span`1")
        return kFitNone;
    const std::u16string_view t = ShortName(fullName);
    const bool object = t == u"Object";
    switch (v ? v->kind : 0) {
        case 0:
        case HVK_VOID: return IsNumberType(t) || t == u"Boolean" || t == u"Char" ? kFitNone : kFitClose;
        case HVK_WSTRING:
        case HVK_ASTRING:
            if (t == u"String") return kFitExact;
            if (object || t == u"IComparable" || t == u"System.Collections.IEnumerable") return kFitClose;
            // A text of one character is a Char.
            if (t == u"Char") return OneCharacter(v) ? kFitConversion : kFitNone;
            // A type with an implicit conversion from String (XName).
            return !IsNumberType(t) && t != u"Boolean" && ImplicitFrom(u"System.String", fullName) ? kFitConversion
                                                                                                  : kFitNone;
        case HVK_INT:
        case HVK_SHORT:
        case HVK_BYTE:
            if (t == u"Int32") return kFitExact;
            // An integer type that cannot hold the value is a poor fit
            // (Max(3, 100000) is no Max(Int16, Int16); a lone candidate's
            // call says why it refuses).
            if (!IntegerFits(v->AsInt64(), t)) return kFitPoor;
            // Single before Double, as C#'s better conversion target says.
            if (t == u"Int64" || t == u"Double" || t == u"Single" || t == u"Int16") return kFitClose;
            if (IsNumberType(t) || object) return kFitConversion;
            // A character's code (as characters come back): 0 to 65535.
            if (t == u"Char") return kFitConversion;
            return t == u"Boolean" || t == u"String" ? kFitNone : kFitPoor;
        case HVK_INT64:
            // The host's 64-bit integers are signed.
            if (!IntegerFits(int64_t(v->Payload<uint64_t>()), t)) return kFitPoor;
            if (t == u"Int64" || t == u"UInt64") return kFitExact;
            if (IsNumberType(t) || object) return kFitConversion;
            return kFitNone;
        case HVK_DOUBLE:
        case HVK_FLOAT:
        case HVK_LDOUBLE:
            if (t == u"Double") return kFitExact;
            if (object) return kFitConversion;
            // C# has no implicit conversion from double to float or decimal:
            // taken (rounded as its explicit conversion rounds) only when
            // nothing takes the number as a Double.
            return IsNumberType(t) ? kFitPoor : kFitNone;
        case HVK_UINT:  // the host's booleans
            if (t == u"Boolean") return kFitExact;
            // A script's boolean is no number (O(object) over O(int) for
            // true; a lone number parameter's call says why it refuses).
            if (g_scriptRules.load(std::memory_order_relaxed))
                return object ? kFitConversion : IsNumberType(t) ? kFitPoor : kFitNone;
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
                // As a lambda's: a delegate whose parameters its own fit.
                if (IsDelegateType(fullName)) {
                    const int arity = FunctionArityFit(v->object, fullName);
                    return arity < 0 ? kFitPoor : arity > 0 ? kFitExact : kFitClose;
                }
                return IsNumberType(t) || t == u"Boolean" || t == u"Char" ? kFitNone : kFitPoor;
            }
            // A class object is its type where a System.Type is taken (the
            // call passes its peer's type there).
            if (t == u"Type" && v->object && (v->object->flags & kObjectClassObject)) return kFitExact;
            // Objects fit their own type best, any other reference type as
            // far as the names tell; the call checks the class.
            if (argument && !argument->typeName.empty() && argument->instance) {
                if (ShortName(argument->typeName) == t) return kFitExact;
                if (object) return kFitConversion;
                const int fits = InstanceFits(*argument, fullName);
                if (fits == 0) return ImplicitFrom(argument->typeName, fullName) ? kFitConversion : kFitNone;
                if (fits > 0) return kFitClose;
            }
            if (IsNumberType(t) || t == u"Boolean" || t == u"Char") return kFitPoor;
            return t == u"String" ? kFitPoor : kFitClose;
        case HVK_LIST:  // a script's table: an array of a type its elements fit
            if (std::u16string_view element = SequenceElement(fullName); !element.empty()) {
                const auto* list = reinterpret_cast<const hValueList*>(v->object);
                int least = kFitExact;
                for (int i = 0; list && i < list->count && least >= 0; ++i)
                    least = std::min(least, Fit(&list->items[i], element));
                return least;
            }
            if (object) return kFitConversion;
            return IsNumberType(t) || t == u"Boolean" || t == u"Char" || t == u"String" ? kFitNone : kFitPoor;
        default: return object ? kFitConversion : kFitPoor;
    }
}

// A record the arguments can be passed to: each argument's fit and its
// parameter's type (the element type for arguments a params array takes).
struct Candidate {
    hMethod* method;
    int fit[32];
    std::u16string_view type[32];
    bool spread;   // the params array's expanded form
    bool filled;   // defaults fill parameters left off
    bool generic;  // a generic method made for the arguments
};

// C#'s implicit numeric conversions: whether `from` converts to `to`.
bool ImplicitNumeric(std::u16string_view from, std::u16string_view to) {
    static const struct {
        std::u16string_view from;
        std::u16string_view to[8];
    } table[] = {
        {u"SByte", {u"Int16", u"Int32", u"Int64", u"Single", u"Double", u"Decimal"}},
        {u"Byte", {u"Int16", u"UInt16", u"Int32", u"UInt32", u"Int64", u"UInt64", u"Single", u"Double"}},
        {u"Int16", {u"Int32", u"Int64", u"Single", u"Double", u"Decimal"}},
        {u"UInt16", {u"Int32", u"UInt32", u"Int64", u"UInt64", u"Single", u"Double", u"Decimal"}},
        {u"Int32", {u"Int64", u"Single", u"Double", u"Decimal"}},
        {u"UInt32", {u"Int64", u"UInt64", u"Single", u"Double", u"Decimal"}},
        {u"Int64", {u"Single", u"Double", u"Decimal"}},
        {u"UInt64", {u"Single", u"Double", u"Decimal"}},
        {u"Char", {u"UInt16", u"Int32", u"UInt32", u"Int64", u"UInt64", u"Single", u"Double", u"Decimal"}},
        {u"Single", {u"Double"}},
    };
    if (from == u"Byte" && to == u"Decimal") return true;  // the one that does not fit the row
    for (const auto& row : table)
        if (row.from == from)
            for (std::u16string_view t : row.to)
                if (t == to) return true;
    return false;
}

// Whether a value of type `from` converts to type `to` without a cast
// (numbers by C#'s table, other types as the runtime says; asked once per
// pair of names).
bool Converts(std::u16string_view from, std::u16string_view to) {
    const std::u16string_view a = ShortName(from), b = ShortName(to);
    if (a == b || b == u"Object") return true;
    if (IsNumberType(a) || a == u"Char") {
        if (IsNumberType(b) || b == u"Char") return ImplicitNumeric(a, b);
    }
    static auto& known = *new std::unordered_map<std::u16string, int>();
    return Remembered(known, std::u16string(from) + u'\n' + std::u16string(to), [&] {
               return CMType::AssignableName(std::u16string(from).c_str(), std::u16string(to).c_str());
           }) >= 1;  // a user-defined implicit conversion too
}

// C#'s better conversion target: t1 over t2 when t1 converts to t2 and not
// back, or t1 is a signed integral type and t2 an unsigned one.
bool BetterTarget(std::u16string_view t1, std::u16string_view t2) {
    if (t1 == t2) return false;
    const bool one = Converts(t1, t2), two = Converts(t2, t1);
    if (one && !two) return true;
    if (one || two) return false;
    const std::u16string_view a = ShortName(t1), b = ShortName(t2);
    const bool signedA = a == u"SByte" || a == u"Int16" || a == u"Int32" || a == u"Int64";
    const bool unsignedB = b == u"Byte" || b == u"UInt16" || b == u"UInt32" || b == u"UInt64";
    return signedA && unsignedB;
}

// For a script function given where two delegate types are taken: the one
// with fewer parameters (a lambda's arity picks ThreadStart over
// ParameterizedThreadStart), then one that gives a result over a void one.
bool BetterDelegate(std::u16string_view t1, std::u16string_view t2) {
    static auto& known = *new std::unordered_map<std::u16string, int>();
    auto shape = [&](std::u16string_view t) {
        return Remembered(known, std::u16string(t), [&] { return CMType::DelegateShapeName(std::u16string(t).c_str()); });
    };
    const int a = shape(t1), b = shape(t2);
    return a >= 0 && b >= 0 && a < b;
}

// Whether candidate x is a better function member than y for the call:
// each argument's conversion to x's parameter no worse, one better (by how
// well it fits, then by the better target); among equals, the normal form
// over the params array's expanded one. `script` marks the arguments that
// are script functions.
bool Better(const Candidate& x, const Candidate& y, int argc, const bool* script) {
    bool better = false;
    for (int k = 0; k < argc; ++k) {
        if (x.fit[k] != y.fit[k]) {
            if (x.fit[k] < y.fit[k]) return false;
            better = true;
            continue;
        }
        if (x.type[k] == y.type[k]) continue;
        // A script function between delegate types by its parameters; any
        // other type (an object of another bridge, refused by the call) by
        // the better target, so that one candidate is chosen to say why.
        const bool delegates = script[k] && IsDelegateType(x.type[k]) && IsDelegateType(y.type[k]);
        if (delegates ? BetterDelegate(x.type[k], y.type[k]) : BetterTarget(x.type[k], y.type[k])) better = true;
        else if (delegates ? BetterDelegate(y.type[k], x.type[k]) : BetterTarget(y.type[k], x.type[k])) return false;
    }
    if (better) return true;
    // C#'s tie-breaks: the normal form over the expanded one, a candidate
    // whose parameters all got arguments over one that fills defaults, and
    // a non-generic method over a generic one.
    if (x.spread != y.spread) return !x.spread;
    if (x.filled != y.filled) return !x.filled;
    return !x.generic && y.generic;  // the non-generic method over the generic one
}

// The candidate better than every other; null when none is (the call is
// ambiguous: refused, naming those no other is better than).
hMethod* Best(const std::vector<Candidate>& c, int argc, const wchar16* name, const bool* script) {
    for (size_t x = 0; x < c.size(); ++x) {
        bool all = true;
        for (size_t y = 0; y < c.size() && all; ++y)
            if (x != y && !Better(c[x], c[y], argc, script)) {
                // The same parameters twice (a member and its redeclaration
                // reported again): the first stands.
                all = x < y && std::u16string_view(c[x].method->signature) == c[y].method->signature;
            }
        if (all) return c[x].method;
    }
    std::vector<std::string> named;
    for (size_t x = 0; x < c.size(); ++x) {
        bool beaten = false;
        for (size_t y = 0; y < c.size() && !beaten; ++y) beaten = x != y && Better(c[y], c[x], argc, script);
        if (!beaten) named.push_back(holm::wtext::ToUtf8(name) + "(" + holm::wtext::ToUtf8(c[x].method->signature) + ")");
    }
    std::sort(named.begin(), named.end());  // the same words whatever order the members came in
    std::string text = "the call of " + holm::wtext::ToUtf8(name) + " is ambiguous: ";
    for (size_t i = 0; i < named.size(); ++i) text += (i ? ", " : "") + named[i];
    ReportError(text + " fit alike");
    return nullptr;
}

// What a call was given, for a refusal: "(a string, an integer, nil)", a
// .NET object by its type's name.
std::string GivenText(hAutoArg* args) {
    std::string text = "(";
    for (int k = 0; args && k < args->count; ++k) {
        const hValue* v = args->items[k];
        if (k) text += ", ";
        switch (v ? v->kind : 0) {
            case 0:
            case HVK_VOID: text += "nil"; break;
            case HVK_INT:
            case HVK_SHORT:
            case HVK_BYTE:
            case HVK_INT64: text += "an integer"; break;
            case HVK_DOUBLE:
            case HVK_FLOAT:
            case HVK_LDOUBLE: text += "a number"; break;
            case HVK_WSTRING:
            case HVK_ASTRING: text += "a string"; break;
            case HVK_UINT: text += "a boolean"; break;
            case HVK_WCHAR: text += "a character"; break;
            case HVK_LIST: text += "a table"; break;
            case HVK_OBJECT: {
                CMType* peer = v->object && LiveDotNetRecord(v->object) ? PeerOf(v->object) : nullptr;
                LWideString name;
                if (peer && peer->instance) name = std::move(peer->instance->TypeFullName());
                ClearError();
                if (name.buffer && name.length > 0)
                    text += holm::wtext::ToUtf8(std::u16string(name.buffer, size_t(name.length)).c_str());
                else
                    text += peer ? "an object" : "a function or script object";
                break;
            }
            default: text += "a value"; break;
        }
    }
    return text + ")";
}

}  // namespace

namespace {
ResolveMethodFn g_hostResolve = nullptr;
}  // namespace

std::atomic<bool> g_scriptRules{false};

void UseOverloadResolver(hFactory* fac) {
    if (!fac || fac->table->ResolveMethod == ResolveOverload) return;
    g_hostResolve = fac->table->ResolveMethod;
    fac->table->ResolveMethod = ResolveOverload;
}

// The record of a name that the arguments fit best: same count first, then
// the sum of the fits; the first of equals wins. With no record that takes
// the arguments (their number, or a type a parameter cannot take: a text
// for an Int32, nil for a value type), none: the call is refused, naming
// the method and what it was given.
hMethod* STDCALL ResolveOverload(hFactory* fac, _hobject* obj, const wchar16* name, hAutoArg* args) {
    if (!obj || !name) return nullptr;
    // A host may resolve a name through the factory that asks it to invoke
    // (a .NET event's handler names a method of its receiver, which may be
    // any host object): another factory's record is the host's to resolve.
    if (!LiveDotNetRecord(obj)) return g_hostResolve ? g_hostResolve(fac, obj, name, args) : nullptr;
    if (!obj->methods) return nullptr;
    GenericCall generic(obj, name, args);  // generic methods: the name without type arguments it gives
    name = generic.Name();
    auto* t = obj->methods;
    const int argc = args ? args->count : 0;
    hMethod* first = nullptr;
    hMethod* best = nullptr;
    std::vector<Candidate> applicable;
    bool counted = false;  // a record takes the arguments' number
    hMethod* unmade = nullptr;
    std::deque<std::u16string> kept;  // parameter lists of generic candidates (a deque: they do not move)
    // The type names of .NET object arguments, asked only when two records
    // or more take as many arguments (then the names choose among them).
    ObjectArgument objects[32];
    bool named = false;
    for (int i = 0, candidates = 0; i < t->count && !named && argc > 0; ++i) {
        hMethod* m = t->at(i);
        if (!m->name || !m->pluginData || !holm::wtext::Equal(m->name, name)) continue;
        std::u16string_view types[32];
        const int params = ParameterTypes(m->signature, types, 32);
        if (params > 32 || !ArityOf(m, types, params, argc).takes || ++candidates < 2) continue;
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
        if (!generic.Make(m, i, &candidate)) {
            if (!unmade) unmade = m;  // a generic method its arguments cannot make
            continue;
        }
        // A generic method's parameter list lives only until the next Make:
        // the candidates' types point into a copy kept for the comparison.
        const wchar16* parameters = candidate.signature;
        if (parameters && candidate.record && parameters != candidate.record->signature)
            parameters = kept.emplace_back(parameters).c_str();
        std::u16string_view types[32];
        const int params = ParameterTypes(parameters, types, 32);
        if (params > 32) continue;
        // A last parameter that is an array also takes its elements one by
        // one (params arrays), and parameters may be left off (optional,
        // out).
        const Arity arity = ArityOf(m, types, params, argc);
        if (!arity.takes) continue;
        counted = true;
        // As many arguments as parameters, the last an array: the normal
        // form (an array for it) and the expanded one (one element: a text
        // for a params object[], Path.Combine("a")) both compete.
        const bool both = !arity.spread && argc == params && params > 0 && IsArrayType(types[params - 1]);
        for (int form = 0; form < (both ? 2 : 1); ++form) {
            const bool spread = arity.spread || form == 1;
            Candidate c{candidate.record, {}, {}, spread, arity.filled, candidate.generic};
            bool fits = true;
            for (int k = 0; k < argc && fits; ++k) {
                const bool element = spread && k >= params - 1;
                const std::u16string_view type =
                    element ? types[params - 1].substr(0, types[params - 1].size() - 2) : ArgumentType(types[k]);
                // nil for a parameter passed by reference: an out one takes it
                // as "left off", a ref one the call judges (it names the
                // parameter).
                const hValue* a = args->items[k];
                const bool byRefNil = !element && (!a || a->kind == 0 || a->kind == HVK_VOID) && types[k] != type;
                const int f = k >= 32 ? kFitNone : byRefNil ? kFitClose : Fit(a, type, named ? &objects[k] : nullptr);
                fits = f >= 0;
                if (k < 32) {
                    c.fit[k] = f;
                    c.type[k] = type;
                }
            }
            if (fits) applicable.push_back(c);
        }
    }
    // A poor fit (a fraction for an integer type, a host object of unknown
    // class) counts only when nothing takes the arguments without one, as
    // C# takes no explicit conversion where an implicit one serves.
    const int counts = argc > 32 ? 32 : argc;
    auto poor = [&](const Candidate& c) {
        for (int k = 0; k < counts; ++k)
            if (c.fit[k] == kFitPoor) return true;
        return false;
    };
    if (std::any_of(applicable.begin(), applicable.end(), [&](const Candidate& c) { return !poor(c); }))
        applicable.erase(std::remove_if(applicable.begin(), applicable.end(), poor), applicable.end());
    bool script[32] = {};
    for (int k = 0; k < counts; ++k) {
        const hValue* a = args->items[k];
        script[k] = a && a->kind == HVK_OBJECT && a->object && !LiveDotNetRecord(a->object);
    }
    if (!applicable.empty()) best = Best(applicable, counts, name, script);
    if (!best && applicable.size() > 1) return nullptr;  // ambiguous (reported)
    // Asked for the name alone, or for no arguments where every record of
    // the name needs some: its first record (whose body refuses the call;
    // a construction must not be left without its constructor).
    if (!best && generic.Named()) return generic.Refuse();  // type arguments named: their refusal
    if (!best && !counted && unmade) {
        // Only generic methods the arguments cannot make: the call of one
        // says why (a type argument not inferred, a constraint refused).
        unmade->next = nullptr;
        return unmade;
    }
    if (!best && first && (!args || argc == 0)) {
        first->next = nullptr;
        return first;
    }
    if (!best) {
        if (first) {
            const bool constructor = holm::wtext::Equal(name, u"_Constructor");
            std::string what = constructor ? "no constructor of " + holm::wtext::ToUtf8(ClassNameOf(obj))
                                           : "no overload of " + holm::wtext::ToUtf8(name);
            if (!counted) what += " takes " + std::to_string(argc) + " arguments";
            ReportError(what + (counted ? " takes " : " ") + GivenText(args));
        }
        return nullptr;
    }
    best->next = nullptr;
    return best;
}


}  // namespace sedge

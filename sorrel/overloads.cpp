// Overload choice: which of a name's method records a call's arguments fit
// best, for the factory's ResolveMethod slot.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "parts.h"
#include "intake.h"
#include "jtypes.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

using namespace std::string_view_literals;

// What the chooser knows of one argument: its host kind, and for objects
// the Java reference to test (from the host value, or given by the peer) or
// that it is a script object (a host object of another kind, which fits an
// interface as a proxy).
struct Argument {
    int32_t kind = 0;  // HVK_*; 0 for no value (nil, null)
    hValue* value = nullptr;
    jobject ref = nullptr;
    bool script = false;
    _hobject* function = nullptr;  // the script object, when known (its declared parameters)
};

Argument ArgumentOf(hValue* v) {
    Argument a;
    a.kind = v ? v->kind : 0;
    a.value = v;
    a.script = v && v->kind == HVK_OBJECT && v->object && !HolmObjectIsJava(v->object);
    if (a.script) a.function = v->object;
    return a;
}

// How an argument converts to a parameter type (a whole type descriptor),
// in the order Java tries them: without boxing (the same type, a primitive
// widened, an instance of a subclass, null for any reference), with boxing
// (a number as its box or one of the box's supertypes), and what only the
// bridge does (a number narrowed, which the conversion checks for range; a
// one-character text as a char; a table as a list or an Object; a script
// object as an interface of several methods). A script's integer is an int
// (a long when it needs 64 bits), its other numbers doubles, its text a
// java.lang.String, its boolean a boolean.
enum Conversion : int { kStrict = 0, kLoose = 1, kBridge = 2, kNone = 3 };

Conversion Fit(JNIEnv* env, const Argument& a, std::u16string_view t, bool byValue = false);

bool Is(std::u16string_view t, std::string_view name) {
    if (t.size() != name.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] != char16_t(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The supertypes every box shares (Number's own for numbers): where a boxed
// value goes without anything but boxing.
bool BoxSupertype(std::u16string_view t, bool number) {
    return Is(t, "Ljava/lang/Object;") || Is(t, "Ljava/io/Serializable;") || Is(t, "Ljava/lang/Comparable;") ||
           Is(t, "Ljava/lang/constant/Constable;") || (number && (Is(t, "Ljava/lang/Number;") ||
                                                                   Is(t, "Ljava/lang/constant/ConstantDesc;")));
}

std::string Narrow(std::u16string_view t) {
    std::string out;
    out.reserve(t.size());
    for (char16_t c : t) out += char(c);  // descriptors are ASCII here
    return out;
}

// A script's table for an array type converts as its elements convert to
// the component type (the worst of them), each by its value: {1.5, 0.5}
// is a double[], {100000, 5} an int[] and not a short[], {"x"} a String[].
// Kept out of Fit, which stays small.
[[gnu::noinline]] Conversion FitElements(JNIEnv* env, const Argument& a, std::u16string_view t) {
    const auto* list = a.value ? reinterpret_cast<const hValueList*>(a.value->object) : nullptr;
    Conversion worst = kStrict;
    for (int i = 0; list && i < list->count && worst < kNone && t.size() > 1; ++i)
        worst = std::max(worst, Fit(env, ArgumentOf(&list->items[i]), t.substr(1), true));
    return worst;
}

// For a number narrowed (byValue: a table's element, whose value decides):
// whether it is in the range of the primitive `p`.
bool InRange(const Argument& a, char16_t p, bool byValue) {
    if (!byValue || !a.value) return true;
    if (a.kind == HVK_DOUBLE || a.kind == HVK_FLOAT || a.kind == HVK_LDOUBLE) {
        const double d = a.value->AsDouble();
        return p != u'F' || !(d > 3.4028234663852886e38 || d < -3.4028234663852886e38) || d != d;
    }
    const int64_t v = a.value->AsInt64();
    switch (p) {
        case u'B': return v >= -128 && v <= 127;
        case u'S': return v >= -32768 && v <= 32767;
        case u'C': return v >= 0 && v <= 65535;
        case u'I': return v >= INT32_MIN && v <= INT32_MAX;
        default: return true;
    }
}

Conversion Fit(JNIEnv* env, const Argument& a, std::u16string_view t, bool byValue) {
    const char16_t p0 = t.empty() ? u'V' : t[0];
    const bool isRef = p0 == u'L' || p0 == u'[';
    switch (a.kind) {
        case HVK_WSTRING:
        case HVK_ASTRING: {
            if (isRef && TakesString(Narrow(t))) return kStrict;
            if (p0 == u'C' || Is(t, "Ljava/lang/Character;")) {
                // Only a text of one character is a char.
                const LWideString* s = a.value && a.kind == HVK_WSTRING ? a.value->string : nullptr;
                if (s && s->buffer && s->length != 1) return kNone;
                return kBridge;
            }
            return Is(t, "[B") || Is(t, "[C") ? kBridge : kNone;
        }
        case HVK_INT:
        case HVK_SHORT:
        case HVK_BYTE:
            if (p0 == u'I' || p0 == u'J' || p0 == u'F' || p0 == u'D') return kStrict;
            if (Is(t, "Ljava/lang/Integer;") || BoxSupertype(t, true)) return kLoose;
            if (p0 == u'S' || p0 == u'B' || p0 == u'C') return InRange(a, p0, byValue) ? kBridge : kNone;
            return kNone;
        case HVK_INT64:
            if (p0 == u'J' || p0 == u'F' || p0 == u'D') return kStrict;
            if (Is(t, "Ljava/lang/Long;") || BoxSupertype(t, true)) return kLoose;
            if (p0 == u'I') return InRange(a, p0, byValue) ? kBridge : kNone;
            return kNone;
        case HVK_FLOAT:
            if (p0 == u'F' || p0 == u'D') return kStrict;
            return Is(t, "Ljava/lang/Float;") || BoxSupertype(t, true) ? kLoose : kNone;
        case HVK_DOUBLE:
        case HVK_LDOUBLE:
            if (p0 == u'D') return kStrict;
            if (Is(t, "Ljava/lang/Double;") || BoxSupertype(t, true)) return kLoose;
            if (p0 == u'F') return InRange(a, p0, byValue) ? kBridge : kNone;
            return kNone;
        case HVK_UINT:
            if (p0 == u'Z') return kStrict;
            if (Is(t, "Ljava/lang/Boolean;") || BoxSupertype(t, false)) return kLoose;
            // A host's 0 or 1 for an int; a script's boolean is no number.
            return p0 == u'I' && !ScriptRules() ? kBridge : kNone;
        case HVK_WCHAR:
            if (p0 == u'C' || p0 == u'I' || p0 == u'J' || p0 == u'F' || p0 == u'D') return kStrict;
            if (Is(t, "Ljava/lang/Character;") || BoxSupertype(t, false)) return kLoose;
            return Is(t, "Ljava/lang/String;") ? kBridge : kNone;
        case HVK_LIST: {  // a script's table: an array, or a list or an Object[] where those are taken
            if (p0 == u'[') return FitElements(env, a, t);
            if (!isRef) return kNone;
            const std::string type = Narrow(t);
            return TakesList(type) || TakesObjectArray(type) ? kBridge : kNone;
        }
        case HVK_OBJECT:
        case HVK_HANDLE: {
            if (!isRef) return kNone;
            // A script object is a lambda for an interface of one method, a
            // proxy for an interface of several. A function is the lambda
            // of an interface whose method takes as many parameters as it
            // declares; another interface of one method takes it in the
            // phase after (so that a single candidate still does, the
            // missing arguments nil or the extra ones dropped as Lua does,
            // and it still comes before an interface of several methods).
            if (a.script) {
                if (p0 != u'L' || !env) return kNone;
                const std::string type = Narrow(t);
                const std::string_view name = std::string_view(type).substr(0, type.size() - 1);
                switch (InterfaceKind(env, name)) {
                    case kFunctionalInterface:
                        return !a.function || FunctionTakes(a.function, FunctionalParameters(env, name)) ? kStrict
                                                                                                      : kLoose;
                    case kInterface: return kBridge;
                    default: return kNone;
                }
            }
            // Objects go where they are instances.
            if (!env || t.size() > 300) return kStrict;
            const std::string type = Narrow(t);
            const int fits = a.value ? ObjectFits(env, a.value, type) : ReferenceFits(env, a.ref, type);
            return fits != 0 ? kStrict : kNone;
        }
        default:  // no value (nil): any reference takes null
            return isRef ? kStrict : kNone;
    }
}

// The phase of Java's choice in which a method applies to `argc`
// arguments (at(i) gives the i-th): 1 without boxing, 2 with boxing, 3 as
// variable arity, then 4 and 5 for the same with the bridge's own
// conversions; 0 when it does not apply. *spread says whether it applies as
// variable arity (its trailing arguments against the array's component).
template <typename At>
int PhaseOf(JNIEnv* env, const wchar16* s, int argc, At at, bool varargs, bool* spread) {
    *spread = false;
    const int params = CountParameters(s);
    if (params < 0) return 0;
    int best = 0;
    if (argc == params) {
        Conversion worst = kStrict;
        int i = 0;
        for (DescriptorWalker<wchar16> w(s); w.Next() && worst < kNone; ++i)
            worst = std::max(worst, Fit(env, at(i), w.Type()));
        best = worst == kStrict ? 1 : worst == kLoose ? 2 : worst == kBridge ? 4 : 0;
    }
    if (varargs && params > 0 && argc >= params - 1 && best != 1 && best != 2) {
        Conversion worst = kStrict;
        int i = 0;
        for (DescriptorWalker<wchar16> w(s); w.Next() && i < params - 1 && worst < kNone; ++i)
            worst = std::max(worst, Fit(env, at(i), w.Type()));
        DescriptorWalker<wchar16> last(s);
        for (int k = 0; k < params; ++k) last.Next();
        const std::u16string_view component = last.Type().substr(1);
        for (; i < argc && worst < kNone; ++i) worst = std::max(worst, Fit(env, at(i), component));
        const int phase = worst <= kLoose ? 3 : worst == kBridge ? 5 : 0;
        if (phase && (!best || phase < best)) {
            best = phase;
            *spread = true;
        }
    }
    return best;
}

// The parameter type a descriptor gives argument i: its own parameter, or
// for a variable-arity call (`spread`) the trailing array's component.
std::u16string_view ArgumentType(const wchar16* s, int i, bool spread) {
    const int params = CountParameters(s);
    const int at = spread && i >= params - 1 ? params - 1 : i;
    DescriptorWalker<wchar16> w(s);
    for (int k = 0; k <= at; ++k)
        if (!w.Next()) return {};
    const std::u16string_view t = w.Type();
    return spread && at == params - 1 && !t.empty() ? t.substr(1) : t;
}

// How far a primitive widens: byte < short < int < long < float < double,
// char < int; -1 for a reference or boolean.
int WideningRank(char16_t c) {
    switch (c) {
        case u'B': return 0;
        case u'S': return 1;
        case u'C': return 1;  // below int only (not comparable with short)
        case u'I': return 2;
        case u'J': return 3;
        case u'F': return 4;
        case u'D': return 5;
        default: return -1;
    }
}

// Whether parameter type a is at least as specific as b: the same type; a
// primitive that widens to b; a primitive over any reference (a number's
// primitive over its box); an array whose component is at least as
// specific as b's; a reference type that is b or below it (a
// subclass, a subinterface, any reference below Object); for a script
// function, an interface whose method gives a result over one returning
// void (a lambda that may give a value).
bool AtLeastAsSpecific(JNIEnv* env, std::u16string_view a, std::u16string_view b, bool script) {
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
    const bool refA = a[0] == u'L' || a[0] == u'[';
    const bool refB = b[0] == u'L' || b[0] == u'[';
    if (!refA && !refB) {
        const int ra = WideningRank(a[0]), rb = WideningRank(b[0]);
        if (ra < 0 || rb < 0) return false;
        if (a[0] == u'C' && b[0] == u'S') return false;
        if (a[0] == u'S' && b[0] == u'C') return false;
        return ra < rb;
    }
    if (!refA) return true;   // a primitive over a reference
    if (!refB) return false;
    if (b == u"Ljava/lang/Object;") return true;
    // Arrays by their components (a table's elements decide: an int[] over
    // a long[], as an int over a long).
    if (a[0] == u'[' && b[0] == u'[') return AtLeastAsSpecific(env, a.substr(1), b.substr(1), script);
    if (!env || a.size() > 300 || b.size() > 300) return false;
    const std::string na = Narrow(a), nb = Narrow(b);
    jclass ca = TypeClass(env, na), cb = TypeClass(env, nb);
    if (ca && cb && env->IsAssignableFrom(ca, cb)) return true;
    if (script && a[0] == u'L' && b[0] == u'L') {
        const std::string_view ta(na), tb(nb);
        return InterfaceKind(env, ta.substr(0, ta.size() - 1)) == kFunctionalInterface &&
               InterfaceKind(env, tb.substr(0, tb.size() - 1)) == kFunctionalInterface &&
               FunctionalGivesResult(env, ta.substr(0, ta.size() - 1)) &&
               !FunctionalGivesResult(env, tb.substr(0, tb.size() - 1));
    }
    return false;
}

// Whether two descriptors take the same parameters (they differ at most in
// their result: a method and the bridge method the compiler made for it).
bool SameParameters(const wchar16* x, const wchar16* y) {
    for (; *x && *y && *x == *y; ++x, ++y)
        if (*x == u')') return true;
    return *x == u')' && *y == u')';
}

// Among the candidates that apply in one phase, the most specific: the one
// whose parameter types are each at least as specific as every other's
// (Java's rule); among several that take the same parameters (a method and
// its bridge method), the one whose descriptor sorts first. -1 when no
// single one is most specific: the call is ambiguous, and *maximal gets the
// candidates nothing else is more specific than (those Java would name).
template <typename Signature, typename Script>
int MostSpecific(JNIEnv* env, int argc, const std::vector<int>& tied, Signature signature,
                 const std::vector<bool>& spread, Script script, std::vector<int>* maximal) {
    auto atLeast = [&](int x, int y) {
        for (int i = 0; i < argc; ++i)
            if (!AtLeastAsSpecific(env, ArgumentType(signature(x), i, spread[size_t(x)]),
                                   ArgumentType(signature(y), i, spread[size_t(y)]), script(i)))
                return false;
        return true;
    };
    int chosen = -1;
    bool ambiguous = false;
    for (int x : tied) {
        bool all = true;
        for (int y : tied)
            if (x != y && !atLeast(x, y)) {
                all = false;
                break;
            }
        if (!all) continue;
        if (chosen < 0) {
            chosen = x;
        } else if (SameParameters(signature(x), signature(chosen))) {
            if (std::u16string_view(signature(x)) < std::u16string_view(signature(chosen))) chosen = x;
        } else {
            ambiguous = true;
        }
    }
    if (chosen >= 0 && !ambiguous) return chosen;
    for (int x : tied) {
        bool below = false;
        for (int y : tied)
            if (x != y && atLeast(y, x) && !atLeast(x, y)) {
                below = true;
                break;
            }
        if (!below) maximal->push_back(x);
    }
    return -1;
}

// The refusal of an ambiguous call: its candidates as Java writes them.
template <typename Signature>
std::string Ambiguous(std::string_view name, const std::vector<int>& tied, Signature signature) {
    std::string text = "the call of " + std::string(name) + " is ambiguous: ";
    std::vector<std::string> forms;
    for (int x : tied) {
        const std::string d = DescribeMethodDescriptor(Narrow(std::u16string_view(signature(x))));
        forms.push_back(std::string(name) + d.substr(0, d.find(')') + 1));
    }
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    for (size_t i = 0; i < forms.size(); ++i) text += (i ? ", " : "") + forms[i];
    return text + " fit alike";
}

// Whether the conversion takes a script's float for an integer parameter:
// a whole number within the type's range (2^40 for a long, not an int).
bool WholeFits(const Argument& a, std::u16string_view t) {
    if (!a.value || (a.kind != HVK_DOUBLE && a.kind != HVK_FLOAT && a.kind != HVK_LDOUBLE) || t.size() != 1) return false;
    const double d = a.value->AsDouble();
    if (!std::isfinite(d) || std::trunc(d) != d) return false;
    switch (t[0]) {
        case u'J': return std::fabs(d) < 9.2e18;
        case u'I': return d >= INT32_MIN && d <= INT32_MAX;
        case u'S': return d >= INT16_MIN && d <= INT16_MAX;
        case u'B': return d >= INT8_MIN && d <= INT8_MAX;
        default: return false;
    }
}

// Java's choice among candidates (their descriptors through signature(k),
// whether each takes a variable number of arguments through varargs(k)):
// the phase in which any applies, and in it the most specific. When none
// applies, the one that takes the most of the arguments (its conversion
// then says what does not fit); -1 when none takes their number, and -2
// when the call is ambiguous (*why says so).
template <typename Signature, typename Varargs, typename At>
int Choose(JNIEnv* env, std::string_view name, int n, Signature signature, Varargs varargs, int argc, At at,
           std::string* why) {
    std::vector<int> phase(size_t(n), 0);
    std::vector<bool> spread(size_t(n), false);
    int lowest = 0;
    for (int k = 0; k < n; ++k) {
        bool s = false;
        phase[size_t(k)] = PhaseOf(env, signature(k), argc, at, varargs(k), &s);
        spread[size_t(k)] = s;
        if (phase[size_t(k)] && (!lowest || phase[size_t(k)] < lowest)) lowest = phase[size_t(k)];
    }
    if (!lowest) {
        // Nothing applies: among those of the arguments' number, the one
        // with the fewest arguments that do not convert (the first by
        // descriptor among equals, so that the message is always the same).
        int chosen = -1, fewest = argc + 1;
        for (int k = 0; k < n; ++k) {
            if (CountParameters(signature(k)) != argc) continue;
            int bad = 0, i = 0;
            for (DescriptorWalker<wchar16> w(signature(k)); w.Next(); ++i)
                bad += Fit(env, at(i), w.Type()) == kNone && !WholeFits(at(i), w.Type());
            if (bad < fewest || (bad == fewest && std::u16string_view(signature(k)) <
                                                      std::u16string_view(signature(chosen)))) {
                chosen = k;
                fewest = bad;
            }
        }
        return chosen;
    }
    std::vector<int> tied;
    for (int k = 0; k < n; ++k)
        if (phase[size_t(k)] == lowest) tied.push_back(k);
    if (tied.size() == 1) return tied.front();
    std::vector<int> maximal;
    const int chosen =
        MostSpecific(env, argc, tied, signature, spread, [&](int i) { return at(i).script; }, &maximal);
    if (chosen >= 0) return chosen;
    *why = Ambiguous(name, maximal.empty() ? tied : maximal, signature);
    return -2;
}

// The record of the name Java's rules choose for the arguments
// (ResolveMethod without its per-thread memory); null when none takes
// them, or when the call is ambiguous (reported).
hMethod* ResolveAmong(_hobject* obj, const wchar16* name, hAutoArg* args) {
    auto* t = obj->methods;
    // One pass gathers the records of the name (a second one runs only for
    // names with more overloads than fit here).
    constexpr int kGathered = 64;
    hMethod* found[kGathered];
    int matches = KeptCandidates(obj, name, found, kGathered);
    if (matches < 0 || matches > kGathered) {
        matches = 0;
        for (int i = 0; i < t->count; ++i) {
            hMethod* m = t->at(i);
            if (m->name && holm::wtext::Equal(m->name, name)) {
                if (matches < kGathered) found[matches] = m;
                ++matches;
            }
        }
    }
    if (matches == 0) return nullptr;
    if (matches == 1) return found[0];
    // No arguments: only a parameterless overload fits (Java has at most one
    // of a name), unless a record without a parameter list comes first.
    if (!args || args->count == 0) {
        for (int i = 0; i < std::min(matches, kGathered); ++i) {
            const wchar16* s = found[i]->signature;
            if (!s || s[0] != u'(') return found[i];
            if (s[1] == u')') return found[i];
        }
    }
    // The candidates: the records of the name (names with more overloads
    // than were gathered are chosen among the first 64). A record without a
    // parameter list (an event method, a fixed one) takes whatever it is
    // given: the first of its name wins.
    const int n = std::min(matches, kGathered);
    for (int i = 0; i < n; ++i)
        if (!found[i]->signature || *found[i]->signature != u'(') return found[i];
    JNIEnv* env = CurrentEnv();
    const int argc = args ? args->count : 0;
    std::string why;
    const int k = Choose(
        env, Narrow(std::u16string_view(name)), n, [&](int i) { return found[i]->signature; },
        [&](int i) {
            const auto* info = static_cast<const JavaMemberInfo*>(found[i]->pluginData);
            return info && info->varargs;
        },
        argc, [&](int i) { return ArgumentOf(args->items[i]); }, &why);
    if (k == -2) ReportError(why);
    return k >= 0 ? found[k] : nullptr;
}

// The constructor an object of a class without one for no arguments is
// given when it is made without arguments: it refuses, so that no object
// of the class is left without its Java object.
void STDCALL NoEmptyConstructor(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue* result) {
    JavaObject* jo = AsJava(self);
    const bool any = self->methods && std::any_of(self->methods->at(0), self->methods->at(self->methods->count),
                                                  [](const hMethod& m) {
                                                      return m.name && holm::wtext::Equal(m.name, u"_Constructor");
                                                  });
    ReportError(any ? "no public constructor of " + RecordClassName(jo) + " takes no arguments"
                    : RecordClassName(jo) + " has no public constructor");
    result->kind = HVK_OBJECT;
    result->object = nullptr;
}

}  // namespace

hMethod* STDCALL ResolveMethod(hFactory*, _hobject* obj, const wchar16* name, hAutoArg* args) {
    // Only this bridge's records have tables it knows how to read.
    if (!obj || !name || !HolmObjectIsJava(obj) || !obj->methods) return nullptr;
    auto* t = obj->methods;
    // The host asks for the constructor without arguments of each object it
    // makes: the answer for the last class is kept per thread, by where the
    // record is among those all objects of the class have alike.
    const bool none = !args || args->count == 0;
    struct NoArguments {
        const void* kept;
        const wchar16* name;
        int index;
    };
    thread_local NoArguments last{nullptr, nullptr, -1};
    const void* kept = nullptr;
    const int shared = none ? KeptShared(obj, &kept) : -1;
    if (shared > 0 && last.kept == kept && last.name == name && last.index < shared) {
        hMethod* m = t->at(last.index);
        if (m->name && holm::wtext::Equal(m->name, name)) return m;
    }
    hMethod* chosen = ResolveAmong(obj, name, args);
    if (!chosen && none && (AsJava(obj)->flags & (kObjectClassOnly | kObjectClassObject)) == kObjectClassOnly &&
        holm::wtext::Equal(name, u"_Constructor")) {
        thread_local hMethod refusal = [] {
            hMethod m{};
            m.name = u"_Constructor";
            m.code = reinterpret_cast<void*>(NoEmptyConstructor);
            return m;
        }();
        return &refusal;
    }
    if (shared > 0 && chosen) {
        const ptrdiff_t index = chosen - t->at(0);
        if (index >= 0 && index < shared) last = {kept, name, int(index)};
    }
    return chosen;
}

namespace {

// The host object behind the peer's proxy of a script object (args[i]);
// null when it cannot be told.
_hobject* ScriptObjectOf(JNIEnv* env, jobjectArray args, jsize i) {
    static std::atomic<jmethodID> asked{nullptr};
    jmethodID hostId = asked.load(std::memory_order_relaxed);
    if (!hostId && g_java.bridgeClass) {
        hostId = env->GetStaticMethodID(g_java.bridgeClass, "hostId", "(Ljava/lang/Object;)J");
        if (DropException(env)) hostId = nullptr;
        asked.store(hostId, std::memory_order_relaxed);
    }
    hEnv* henv = g_java.hostEnv;
    if (!hostId || !henv) return nullptr;
    const LocalRef<jobject> proxy(env, env->GetObjectArrayElement(args, i));
    jvalue a;
    a.l = proxy.get();
    const jlong id = env->CallStaticLongMethodA(g_java.bridgeClass, hostId, &a);
    if (DropException(env) || !id) return nullptr;
    return henv->table->ObjectById(henv, uint64_t(id));
}

}  // namespace

// The peer's static calls and constructions of classes without a class
// object: which of the candidates (their descriptors, whether each takes a
// variable number of arguments) the arguments fit best by the rules above;
// -1 when none takes their number. The peer tells each argument's kind
// (its ARG_* numbers) and gives the objects to test.
jint JNICALL ChooseOverload(JNIEnv* env, jclass, jstring name, jobjectArray descriptors, jbooleanArray varargs, jintArray kinds,
                            jobjectArray args) {
    const jsize n = descriptors ? env->GetArrayLength(descriptors) : 0;
    const jsize argc = args ? env->GetArrayLength(args) : 0;
    if (!varargs || !kinds || env->GetArrayLength(varargs) != n || env->GetArrayLength(kinds) != argc) return -1;
    std::vector<jint> kind(size_t(argc) + 1);
    std::vector<jboolean> spread(size_t(n) + 1);
    env->GetIntArrayRegion(kinds, 0, argc, kind.data());
    env->GetBooleanArrayRegion(varargs, 0, n, spread.data());
    LocalFrame frame(env, argc + 4);
    std::vector<Argument> given(static_cast<size_t>(argc));
    std::vector<hValue> numbers(static_cast<size_t>(argc));  // a float's value (a whole one may take an integer)
    for (jsize i = 0; i < argc; ++i) {
        Argument& a = given[size_t(i)];
        if (kind[size_t(i)] == k_ARG_DOUBLE) {
            const LocalRef<jobject> boxed(env, env->GetObjectArrayElement(args, i));
            jvalue d{};
            if (boxed && UnboxedValue(env, boxed, 'D', &d)) {
                numbers[size_t(i)] = d.d;
                a.value = &numbers[size_t(i)];
            }
        }
        switch (kind[size_t(i)]) {
            case k_ARG_NULL: a.kind = 0; break;
            case k_ARG_INT:
            case k_ARG_SHORT:
            case k_ARG_BYTE: a.kind = HVK_INT; break;
            case k_ARG_LONG: a.kind = HVK_INT64; break;
            case k_ARG_DOUBLE:
            case k_ARG_FLOAT: a.kind = HVK_DOUBLE; break;
            case k_ARG_CHAR: a.kind = HVK_WCHAR; break;
            case k_ARG_STRING: a.kind = HVK_WSTRING; break;
            case k_ARG_BOOLEAN: a.kind = HVK_UINT; break;
            case k_ARG_LIST: a.kind = HVK_LIST; break;
            case k_ARG_SCRIPT:
                a.kind = HVK_OBJECT;
                a.script = true;
                a.function = ScriptObjectOf(env, args, i);
                break;
            default:
                a.kind = HVK_OBJECT;
                a.ref = env->GetObjectArrayElement(args, i);
                break;
        }
    }
    std::vector<std::u16string> texts(static_cast<size_t>(n));
    for (jsize k = 0; k < n; ++k) {
        const LocalRef<jstring> d(env, static_cast<jstring>(env->GetObjectArrayElement(descriptors, k)));
        if (!d) continue;
        const jsize length = env->GetStringLength(d);
        std::u16string& text = texts[size_t(k)];
        text.assign(size_t(length), u'\0');
        env->GetStringRegion(d, 0, length, reinterpret_cast<jchar*>(text.data()));
    }
    std::string called = "the method";
    if (name) {
        const char* utf = env->GetStringUTFChars(name, nullptr);
        if (utf) {
            called = utf;
            env->ReleaseStringUTFChars(name, utf);
        }
    }
    std::string why;
    const int k = Choose(
        env, called, int(n), [&](int k) { return texts[size_t(k)].c_str(); },
        [&](int k) { return spread[size_t(k)] != 0; }, int(argc), [&](int i) { return given[size_t(i)]; }, &why);
    if (k == -2) {
        // The peer's caller sees it as the call's exception.
        if (jclass iae = env->FindClass("java/lang/IllegalArgumentException")) {
            env->ThrowNew(iae, why.c_str());
            env->DeleteLocalRef(iae);
        }
    }
    return k;
}

}  // namespace sorrel

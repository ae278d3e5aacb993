// Overload choice: which of a name's method records a call's arguments fit
// best, for the factory's ResolveMethod slot.
#include <algorithm>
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
};

Argument ArgumentOf(hValue* v) {
    Argument a;
    a.kind = v ? v->kind : 0;
    a.value = v;
    a.script = v && v->kind == HVK_OBJECT && v->object && !HolmObjectIsJava(v->object);
    return a;
}

// How well an argument fits a parameter type (a whole type descriptor);
// the overload whose arguments add up to the most is called.
enum Fitness : int { kFitPoor = 0, kFitConversion = 1, kFitClose = 2, kFitExact = 3 };

int Fit(JNIEnv* env, const Argument& a, std::u16string_view t);

// A script's table for an array type: it fits as its elements fit the
// component type (the least of them): {1.5, 0.5} a double[], {"x"} a
// String[] or an Object[], not a byte[]. Kept out of Fit, which stays small.
[[gnu::noinline]] int FitElements(JNIEnv* env, const Argument& a, std::u16string_view t) {
    const auto* list = a.value ? reinterpret_cast<const hValueList*>(a.value->object) : nullptr;
    int least = kFitExact;
    for (int i = 0; list && i < list->count && least > kFitPoor && t.size() > 1; ++i)
        least = std::min(least, Fit(env, ArgumentOf(&list->items[i]), t.substr(1)));
    return least;
}

int Fit(JNIEnv* env, const Argument& a, std::u16string_view t) {
    const char16_t p0 = t.empty() ? u'V' : t[0];
    const bool isString = t == u"Ljava/lang/String;"sv;
    const bool isRef = p0 == u'L' || p0 == u'[';
    const bool anyObject = t == u"Ljava/lang/Object;"sv;
    const bool numberBox = anyObject || t == u"Ljava/lang/Number;"sv;
    switch (a.kind) {
        case HVK_WSTRING:
        case HVK_ASTRING:
            if (isString) return kFitExact;
            if (anyObject || t == u"Ljava/lang/CharSequence;"sv || t == u"Ljava/lang/Comparable;"sv) return kFitClose;
            return p0 == u'C' || t == u"[B"sv || t == u"[C"sv ? kFitConversion : kFitPoor;
        case HVK_INT:
        case HVK_SHORT:
        case HVK_BYTE:
            if (p0 == u'I') return kFitExact;
            if (p0 == u'J' || p0 == u'S' || p0 == u'B') return kFitClose;
            if (p0 == u'F' || p0 == u'D' || numberBox || t == u"Ljava/lang/Integer;"sv) return kFitConversion;
            return kFitPoor;
        case HVK_INT64:
            if (p0 == u'J') return kFitExact;
            if (p0 == u'F' || p0 == u'D' || p0 == u'I' || numberBox || t == u"Ljava/lang/Long;"sv) return kFitConversion;
            return kFitPoor;
        case HVK_DOUBLE:
        case HVK_FLOAT:
        case HVK_LDOUBLE:
            if (p0 == u'D') return kFitExact;
            if (p0 == u'F') return kFitClose;
            return numberBox || t == u"Ljava/lang/Double;"sv ? kFitConversion : kFitPoor;
        case HVK_UINT:
            if (p0 == u'Z') return kFitExact;
            return anyObject || t == u"Ljava/lang/Boolean;"sv || p0 == u'I' ? kFitConversion : kFitPoor;
        case HVK_WCHAR:
            if (p0 == u'C') return kFitExact;
            return isString || anyObject ? kFitConversion : kFitPoor;
        case HVK_LIST: {  // a script's table: an array, or an Object[] for Object
            if (p0 != u'[') return anyObject ? kFitConversion : kFitPoor;
            return FitElements(env, a, t);
        }
        case HVK_OBJECT:
        case HVK_HANDLE: {
            if (!isRef) return kFitPoor;
            // A script object fits an interface (as a proxy), best one with
            // a single abstract method: a script function given where
            // Comparator or Map is taken (TreeMap's constructors) is meant
            // as the Comparator.
            if (a.script) {
                if (p0 != u'L' || !env) return kFitPoor;
                std::string type;
                for (char16_t c : t) type += char(c);
                switch (InterfaceKind(env, std::string_view(type).substr(0, type.size() - 1))) {
                    case kFunctionalInterface: return kFitClose;
                    case kInterface: return kFitConversion;
                    default: return kFitPoor;
                }
            }
            // Objects fit the classes they are instances of.
            if (!env || t.size() > 300) return isString ? kFitConversion : kFitClose;
            std::string type;
            for (char16_t c : t) type += char(c);  // descriptors are ASCII here
            const int fits = a.value ? ObjectFits(env, a.value, type) : ReferenceFits(env, a.ref, type);
            return fits < 0 ? (isString ? kFitConversion : kFitClose) : (fits ? kFitExact : kFitPoor);
        }
        default:  // no value (nil): any reference takes null
            return isRef ? kFitClose : kFitPoor;
    }
}

// The fit of `argc` arguments (at(i) gives the i-th) to a descriptor's
// parameters, or -1 when their number does not suit it. A variable-arity
// method also takes its trailing arguments one by one against the array's
// component type, a little below a method that takes them as they are.
template <typename At>
int FitAll(JNIEnv* env, const wchar16* s, int argc, At at, bool varargs) {
    const int params = CountParameters(s);
    if (params < 0) return -1;
    int direct = -1, spread = -1;
    if (argc == params) {
        direct = 0;
        int i = 0;
        for (DescriptorWalker<wchar16> w(s); w.Next(); ++i) direct += Fit(env, at(i), w.Type());
    }
    if (varargs && params > 0 && argc >= params - 1) {
        spread = 0;
        int i = 0;
        for (DescriptorWalker<wchar16> w(s); w.Next() && i < params - 1; ++i) spread += Fit(env, at(i), w.Type());
        DescriptorWalker<wchar16> last(s);
        for (int k = 0; k < params; ++k) last.Next();
        const std::u16string_view component = last.Type().substr(1);
        for (; i < argc; ++i) spread += Fit(env, at(i), component);
        spread = spread * 2 - 1;
        direct = direct < 0 ? -1 : direct * 2;
        return std::max(direct, spread);
    }
    return direct < 0 ? -1 : direct * 2;
}

int FitAll(JNIEnv* env, const wchar16* s, hAutoArg* args, bool varargs) {
    return FitAll(env, s, args ? args->count : 0, [&](int i) { return ArgumentOf(args->items[i]); }, varargs);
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
// primitive over its box); a reference type that is b or below it (a
// subclass, a subinterface, any reference below Object).
bool AtLeastAsSpecific(JNIEnv* env, std::u16string_view a, std::u16string_view b) {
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
    if (!env || a.size() > 300 || b.size() > 300) return false;
    std::string na, nb;
    for (char16_t c : a) na += char(c);
    for (char16_t c : b) nb += char(c);
    jclass ca = TypeClass(env, na), cb = TypeClass(env, nb);
    return ca && cb && env->IsAssignableFrom(ca, cb);
}

// Among candidates the arguments fit equally well, the most specific: the
// one whose parameter types are each at least as specific as every other's
// (Java's rule). When there is none, the one whose descriptor sorts first,
// so that the same call always chooses the same method whatever order the
// VM reports its methods in. `spread` says each candidate's form.
template <typename Signature>
int MostSpecific(JNIEnv* env, int argc, const std::vector<int>& tied, Signature signature,
                 const std::vector<bool>& spread) {
    auto atLeast = [&](int x, int y) {
        for (int i = 0; i < argc; ++i)
            if (!AtLeastAsSpecific(env, ArgumentType(signature(x), i, spread[size_t(x)]),
                                   ArgumentType(signature(y), i, spread[size_t(y)])))
                return false;
        // Fixed arity over variable arity among equals.
        return !spread[size_t(x)] || spread[size_t(y)];
    };
    for (int x : tied) {
        bool all = true;
        for (int y : tied)
            if (x != y && !atLeast(x, y)) {
                all = false;
                break;
            }
        if (all) return x;
    }
    int first = tied.front();
    for (int x : tied)
        if (std::u16string_view(signature(x)) < std::u16string_view(signature(first))) first = x;
    return first;
}

// The record of the name that the arguments fit best (ResolveMethod without
// its per-thread memory).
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
    // Among overloads that take as many arguments, the one the arguments fit
    // best; among equals, the most specific.
    JNIEnv* env = nullptr;
    // What fits, kept for a tie (the first 64: names with more overloads
    // than that are broken among those); no allocation on the usual path.
    hMethod* scored[kGathered];
    int fits[kGathered];
    int nScored = 0;
    hMethod* best = nullptr;
    int bestFit = -1;
    bool tie = false;
    auto consider = [&](hMethod* m) {
        const auto* info = static_cast<const JavaMemberInfo*>(m->pluginData);
        if (!env) env = CurrentEnv();
        const int fit = FitAll(env, m->signature, args, info && info->varargs);
        if (fit < 0) return;
        if (fit > bestFit) {
            best = m;
            bestFit = fit;
            tie = false;
        } else if (fit == bestFit) {
            tie = true;
        }
        if (nScored < kGathered) {
            scored[nScored] = m;
            fits[nScored++] = fit;
        }
    };
    for (int i = 0; i < matches; ++i) {
        hMethod* m = i < kGathered ? found[i] : nullptr;
        if (!m) {  // beyond what was gathered: find the i-th record of the name again
            for (int j = 0, k = 0; j < t->count && !m; ++j)
                if (t->at(j)->name && holm::wtext::Equal(t->at(j)->name, name) && k++ == i) m = t->at(j);
            if (!m) break;
        }
        // A record without a parameter list (an event method, a fixed one)
        // takes whatever it is given: the first of its name wins.
        if (!m->signature || *m->signature != u'(') return m;
        consider(m);
    }
    if (!best || !tie) return best;
    std::vector<int> tied;
    std::vector<bool> spread;
    for (int i = 0; i < nScored; ++i) {
        if (fits[i] == bestFit) tied.push_back(i);
        spread.push_back(fits[i] % 2 != 0);  // a variable-arity form scores odd
    }
    if (tied.size() <= 1) return best;
    const int argc = args ? args->count : 0;
    return scored[MostSpecific(env, argc, tied, [&](int i) { return scored[i]->signature; }, spread)];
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
    if (shared > 0 && chosen) {
        const ptrdiff_t index = chosen - t->at(0);
        if (index >= 0 && index < shared) last = {kept, name, int(index)};
    }
    return chosen;
}

// The peer's static calls and constructions of classes without a class
// object: which of the candidates (their descriptors, whether each takes a
// variable number of arguments) the arguments fit best by the rules above;
// -1 when none takes their number. The peer tells each argument's kind
// (its ARG_* numbers) and gives the objects to test.
jint JNICALL ChooseOverload(JNIEnv* env, jclass, jobjectArray descriptors, jbooleanArray varargs, jintArray kinds,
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
    for (jsize i = 0; i < argc; ++i) {
        Argument& a = given[size_t(i)];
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
                break;
            default:
                a.kind = HVK_OBJECT;
                a.ref = env->GetObjectArrayElement(args, i);
                break;
        }
    }
    int bestFit = -1;
    std::vector<std::u16string> texts(static_cast<size_t>(n));
    std::vector<int> fits(static_cast<size_t>(n), -1);
    for (jsize k = 0; k < n; ++k) {
        const LocalRef<jstring> d(env, static_cast<jstring>(env->GetObjectArrayElement(descriptors, k)));
        if (!d) continue;
        const jsize length = env->GetStringLength(d);
        std::u16string& text = texts[size_t(k)];
        text.assign(size_t(length), u'\0');
        env->GetStringRegion(d, 0, length, reinterpret_cast<jchar*>(text.data()));
        fits[size_t(k)] = FitAll(env, text.c_str(), argc, [&](int i) { return given[size_t(i)]; }, spread[size_t(k)]);
        bestFit = std::max(bestFit, fits[size_t(k)]);
    }
    if (bestFit < 0) return -1;
    std::vector<int> tied;
    std::vector<bool> forms(static_cast<size_t>(n));
    for (jsize k = 0; k < n; ++k) {
        if (fits[size_t(k)] == bestFit) tied.push_back(int(k));
        forms[size_t(k)] = fits[size_t(k)] % 2 != 0;
    }
    if (tied.size() == 1) return tied.front();
    return MostSpecific(env, argc, tied, [&](int k) { return texts[size_t(k)].c_str(); }, forms);
}

}  // namespace sorrel

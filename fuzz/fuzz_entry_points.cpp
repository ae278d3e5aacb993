// libFuzzer targets for the string-keyed entry points, in their native form
// (the exports of libteasel.so that Teasel.Script's internal calls reach):
// S_GetSharedObject, S_DefaultNewObject, S_Invoke, S_GetField, S_SetField,
// S_ReleaseObject, ShareExists, S_DelegatedStdcall and S_LoadBridge, each
// with random and boundary texts (lengths about each limit: 63, 127, 255,
// 259, 299, 511), random UTF-16, reference texts "obj_N", digits only, empty
// and null texts, and argument texts built from good and bad pieces.
//
// They run against the real stand-in host (libHolm) and a real plug-in:
//  - fuzz_entry_points: the host's test plug-in (its "Counter" objects),
//    with no runtime in the process, so that leak detection stays on.
//    ShareExists and S_DelegatedStdcall reach their refusals only here.
//  - fuzz_entry_points_dotnet (FUZZ_DOTNET): the .NET plug-in too, with Mono
//    started once for the process: .NET objects by class name, calls,
//    properties, ShareExists and S_DelegatedStdcall with a real .NET object.
//    Class and member texts that could reach the machine (files, processes,
//    reflection) are left out; see Harmless.
//
// S_LoadBridge gets a copy of the host's VM whose LoadBridge only checks the
// texts it is given: a random file name must not load a library.
//
// Besides the sanitizers' findings, each input must leave the host as it
// found it once every reference handed out was given back (S_ReleaseObject)
// and every name it shared was unshared: live objects, blocks and strings.
// Objects that lived before the input are only read (calls and writes that
// name one are skipped), so that one input cannot change the next one's
// ground.
#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host/wtext.h"
#include "holm/runtime.h"
#include "teasel/entry_points.h"

#ifdef FUZZ_DOTNET
#include <mono/jit/jit.h>
#include <mono/metadata/object.h>
extern "C" {
void* mono_threads_enter_gc_unsafe_region(void** stackdata);
void mono_threads_exit_gc_unsafe_region(void* cookie, void** stackdata);
}
#endif

extern "C" int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* param);

namespace {

// HOLM_FUZZ_TRACE=1 prints each call (to reproduce a finding by hand).
const bool g_trace = std::getenv("HOLM_FUZZ_TRACE") != nullptr;

std::string Show(const wchar16* text) {
    if (!text) return "null";
    std::string out = "\"";
    size_t n = 0;
    for (const wchar16* p = text; *p; ++p, ++n) {
        if (n == 80) {
            out += "...(" + std::to_string(std::char_traits<char16_t>::length(text)) + " units)";
            break;
        }
        char buf[12];
        if (*p >= 32 && *p < 127 && *p != u'\\') buf[0] = char(*p), buf[1] = 0;
        else std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(*p));
        out += buf;
    }
    return out + "\"";
}

void Trace(const char* call, std::initializer_list<const wchar16*> texts) {
    if (!g_trace) return;
    std::string line = call;
    for (const wchar16* t : texts) line += " " + Show(t);
    std::fprintf(stderr, "%s\n", line.c_str());
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_entry_points: %s\n", what.c_str());
    std::abort();
}

// S_LoadBridge's VM: the host's, but LoadBridge only checks its texts.
hVM g_stubVm;
hVMTable g_stubTable;

void* STDCALL CheckedLoadBridge(hVM*, const wchar16* file, const wchar16* text) {
    if (!file || !text) Fail("LoadBridge got a null text");
    if (std::char_traits<char16_t>::length(file) > 259 || std::char_traits<char16_t>::length(text) > 259)
        Fail("LoadBridge got a text beyond its limit");
    return &g_stubVm;
}

MonoObject* g_dotnetObject = nullptr;  // a pinned .NET object for ShareExists and S_DelegatedStdcall

// ---------------------------------------------------------------------------
// Texts.

const char16_t* const kClasses[] = {
    u"Counter", u"Broken",
#ifdef FUZZ_DOTNET
    u"System.Text.StringBuilder", u"System.Collections.ArrayList", u"System.Collections.Hashtable",
    u"System.Collections.Generic.List`1[System.Int32]", u"System.Version", u"System.Text.StringBuilder[]",
    u"System.Object", u"System.String",
#endif
};
const char16_t* const kMembers[] = {
    u"add", u"get", u"noop", u"fire", u"value", u"plain", u"_Create", u"_Release", u"_Constructor", u"GetF",
    u"SetF",
#ifdef FUZZ_DOTNET
    u"Append", u"ToString", u"Clear", u"Add", u"Clone", u"Insert", u"Remove", u"get_Item", u"set_Item",
    u"Count", u"Length", u"Capacity", u"Contains", u"IndexOf", u"Reverse", u"Sort", u"ToArray", u"Major",
    u"Equals", u"GetHashCode", u"CompareTo", u"DotNETGetFieldMethod", u"DotNETSetFieldMethod", u"_DotNETClassName",
    u"_RecvMethodName", u"LoadDotNETLibrary",
#endif
};
const char16_t* const kNames[] = {u"teasel", u"fuzz", u"fuzz-shared", u"Counter", u""};
const size_t kLengths[] = {0, 1, 3, 4, 5, 31, 32, 33, 62, 63, 64, 126, 127, 128, 254, 255, 256,
                           258, 259, 260, 298, 299, 300, 510, 511, 512, 1000};
const char16_t kFill[] = {u'a', u'0', u'"', u'\'', u'(', u',', u' ', u'\r', u'\n', u'$', u'#', u'\\',
                          0x0430, 0x00E9, 0x0300, 0x0301, 0xD800, 0xDC00, 0xFEFF, 0xFFFF};
const char* const kPieces[] = {"0", "-5", "2147483648", "99999999999999999999", "1.5", "1.", "1E", "1E5", "1.5E3F",
                               "0x1F", "12x", "10L", "5M", "\"\"", "\"a b\"", "\"\\\"\"", "\"a\\\\\"", "'x'", "'\\''",
                               "'", "\"", "L\"hi\"", "_T(\"hi\")", "_T('c')", "true", "false", "null", "()",
                               "(1,2,300)", "(1,)", "obj_0", "obj_", "xxxx12", "#line 7 \"x.cpp\"\n", "#x\n",
                               "a$b", "..", "...", "->", ">>=", "-", "é", "Ж", "\r\n"};

enum class Slot { kClass, kMember, kName, kReference, kArguments, kFile };

class Texts {
public:
    Texts(FuzzedDataProvider& in, const std::vector<std::u16string>& refs) : in_(in), refs_(refs) {}

    // A text for the slot; *isNull when the call gets a null pointer.
    std::u16string Next(Slot slot, bool* isNull) {
        *isNull = false;
        switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: return u"";
            case 1: return Raw();
            case 2: return Boundary();
            case 3: return Reference();
            case 4: return Digits();
            case 5: return Known(slot);
            case 6: return Arguments();
            case 7: return Reference() + Raw();
            case 8:
                *isNull = slot != Slot::kArguments || in_.ConsumeBool();
                return u"";
            default: return slot == Slot::kArguments ? Arguments() : Known(slot);
        }
    }

private:
    std::u16string Raw() {
        const size_t n = in_.ConsumeIntegralInRange<size_t>(0, 600);
        std::u16string s;
        for (size_t i = 0; i < n && in_.remaining_bytes() >= 2; ++i) {
            const char16_t c = in_.ConsumeIntegral<uint16_t>();
            if (!c) break;
            s += c;
        }
        return s;
    }
    std::u16string Boundary() {
        size_t n = kLengths[in_.ConsumeIntegralInRange<size_t>(0, std::size(kLengths) - 1)];
        n = n + size_t(in_.ConsumeIntegralInRange<int>(-1, 1));
        if (n > 4096) n = 0;
        std::u16string s = in_.ConsumeBool() ? u"obj_" : u"";
        const char16_t fill = kFill[in_.ConsumeIntegralInRange<size_t>(0, std::size(kFill) - 1)];
        while (s.size() < n) s += fill;
        s.resize(n);
        return s;
    }
    std::u16string Reference() {
        uint64_t id = 0;
        switch (in_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                if (!refs_.empty()) return refs_[in_.ConsumeIntegralInRange<size_t>(0, refs_.size() - 1)];
                break;
            case 1: id = in_.ConsumeIntegralInRange<uint64_t>(0, 64); break;
            case 2: id = in_.ConsumeIntegral<uint64_t>(); break;
            case 3: return u"obj_-" + Number(in_.ConsumeIntegral<uint32_t>());
            default: break;
        }
        return u"obj_" + Number(id);
    }
    std::u16string Digits() {
        const size_t n = in_.ConsumeIntegralInRange<size_t>(0, 40);
        std::u16string s;
        for (size_t i = 0; i < n; ++i) s += char16_t(u'0' + in_.ConsumeIntegralInRange<int>(0, 9));
        return s;
    }
    std::u16string Known(Slot slot) {
        switch (slot) {
            case Slot::kClass: return Pick(kClasses);
            case Slot::kMember: return Pick(kMembers);
            case Slot::kName: return Pick(kNames);
            case Slot::kReference: return Reference();
            case Slot::kArguments: return Arguments();
            case Slot::kFile: return u"/nonexistent/libfuzz.so";
        }
        return u"";
    }
    std::u16string Arguments() {
        const size_t n = in_.ConsumeIntegralInRange<size_t>(0, 40);
        std::u16string s;
        for (size_t i = 0; i < n; ++i) {
            if (i) {
                switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
                    case 0: break;            // no separator
                    case 1: s += u",,"; break;
                    case 2: s += u" , "; break;
                    default: s += u','; break;
                }
            }
            switch (in_.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: s += Number(in_.ConsumeIntegral<uint32_t>()); break;
                case 1: s += Reference(); break;
                case 2: s += u'"' + Raw() + u'"'; break;
                case 3: {
                    s += u'(';
                    const size_t k = in_.ConsumeIntegralInRange<size_t>(0, 40);
                    for (size_t j = 0; j < k; ++j) s += (j ? u"," : u"") + Number(in_.ConsumeIntegral<uint16_t>());
                    s += u')';
                    break;
                }
                case 4: s += Raw(); break;
                default: {
                    const char* p = kPieces[in_.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
                    s += holm::wtext::FromUtf8(p, std::strlen(p));
                    break;
                }
            }
        }
        if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) s += u',';
        return s;
    }
    template <size_t N>
    std::u16string Pick(const char16_t* const (&table)[N]) {
        return table[in_.ConsumeIntegralInRange<size_t>(0, N - 1)];
    }
    static std::u16string Number(uint64_t n) {
        const std::string d = std::to_string(n);
        return std::u16string(d.begin(), d.end());
    }

    FuzzedDataProvider& in_;
    const std::vector<std::u16string>& refs_;
};

// Whether a class or member text may go to .NET: nothing that names a way
// out of the process's objects (files, processes, reflection, threads).
// Left out of the coverage feedback, so that the fuzzer does not learn the
// very words it must not use.
__attribute__((no_sanitize("coverage"))) bool Harmless(const std::u16string& text) {
#ifdef FUZZ_DOTNET
    static const char* const kWords[] = {
        "type",   "assembly", "reflection", "invoke", "process", "file",  "directory", "environment", "exit",
        "delete", "kill",     "load",       "marshal", "gc",     "thread", "appdomain", "activator",  "console",
        "registry", "socket", "net",        "io",      "runtime", "security", "windows", "forms",     "drawing",
        "emit",   "unsafe",   "pointer",    "handle",  "timer",  "task",  "sleep",     "wait",        "abort",
        "memory", "stream",   "path",       "resource", "serializ", "interop", "dynamic", "xml",     "data"};
    // A plain loop: a library search (memcmp, strstr) would feed libFuzzer's
    // comparison hooks all the same.
    const size_t n = text.size();
    for (const char* w : kWords) {
        for (size_t at = 0; at < n; ++at) {
            size_t k = 0;
            for (; w[k] && at + k < n; ++k) {
                char16_t c = text[at + k];
                if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
                if (c != char16_t(w[k])) break;
            }
            if (!w[k]) return false;
        }
    }
#else
    (void)text;
#endif
    return true;
}

// ---------------------------------------------------------------------------
// One input.

struct Run {
    uint64_t firstId = 0;                 // objects of this input have this id or a higher one
    std::vector<std::u16string> handed;   // texts handed out, to give back at the end
    std::vector<std::u16string> refs;     // texts to pick references from
    std::vector<std::u16string> shared;   // names this input shared

    // True when the text names a live object that was there before the input.
    bool NamesAnOlderObject(const wchar16* text) const {
        const int64_t id = TeaselReferenceId(text);
        return id > 0 && uint64_t(id) < firstId && TeaselObjectOf(text);
    }
    // Keeps a result that is a reference text (a field's value may be any text).
    void Keep(const wchar16* result, const char* from) {
        if (!result) Fail(std::string(from) + " returned null");
        const std::u16string text(result);
        if (text.rfind(u"obj_", 0) != 0 || text == u"obj_0") return;
        handed.push_back(text);
        refs.push_back(text);
    }
};

void CheckReference(const wchar16* result, const char* from, bool emptyAllowed) {
    if (!result) Fail(std::string(from) + " returned null");
    const std::u16string text(result);
    if (text.empty() && emptyAllowed) return;
    if (text.rfind(u"obj_", 0) != 0 || text.size() > 24) Fail(std::string(from) + " returned no reference text");
}

}  // namespace

// The blocks the .NET bridge keeps in its table pools (0 without it).
int32_t PooledBlocks() {
#ifdef FUZZ_DOTNET
    static auto* pooled = [] {
        void* lib = dlopen(HOLM_FUZZ_SEDGE, RTLD_NOW | RTLD_NOLOAD);
        return lib ? reinterpret_cast<int32_t (*)()>(dlsym(lib, "SedgePooledBlocks")) : nullptr;
    }();
    if (!pooled) Fail("the .NET plug-in has no SedgePooledBlocks");
    return pooled();
#else
    return 0;
#endif
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The lexer reports errors on standard output: keep the fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    holm::iface::SetInterfaceVM(HolmVM());
    char err[512] = "";
    if (HolmLoadPlugin(HOLM_FUZZ_TEST_PLUGIN, u"", err, sizeof err) != 1) Fail(std::string("test plug-in: ") + err);
#ifdef FUZZ_DOTNET
    if (HolmLoadPlugin(HOLM_FUZZ_SEDGE, u"", err, sizeof err) != 1) Fail(std::string(".NET plug-in: ") + err);
#else
    SetDefaultVM(HolmVM(), HolmEnv(), nullptr, u"");  // teasel on the host's records, as sedge starts it
#endif
    g_stubVm = *HolmVM();
    g_stubTable = *HolmVM()->table;
    g_stubTable.LoadBridge = CheckedLoadBridge;
    g_stubVm.table = &g_stubTable;
    // Class objects are made once, before any count is taken.
    for (const char16_t* cls : kClasses) {
        const std::u16string ref = S_DefaultNewObject(cls, u"");
        S_ReleaseObject(ref.c_str());
    }
#ifdef FUZZ_DOTNET
    {
        void* stack[4] = {};
        void* cookie = mono_threads_enter_gc_unsafe_region(stack);
        MonoString* s = mono_string_new(mono_domain_get(), "fuzz");
        mono_gchandle_new(reinterpret_cast<MonoObject*>(s), 1);  // pinned: the address stays good
        g_dotnetObject = reinterpret_cast<MonoObject*>(s);
        mono_threads_exit_gc_unsafe_region(cookie, stack);
    }
#endif
    HolmTakeError(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Run run;
    {
        _hobject* probe = HolmNewPlainObject();
        run.firstId = HolmEnv()->table->ObjectId(HolmEnv(), probe);
        HolmRetain(probe);
        HolmRelease(probe);
    }
    run.refs.push_back(u"obj_1");  // an older object (a class object), for reading
    HolmCounters before{}, after{};
    HolmGetCounters(&before);
    const int32_t pooledBefore = PooledBlocks();
    Texts texts(in, run.refs);
    auto next = [&](Slot slot, std::u16string* keep) -> const wchar16* {
        bool isNull = false;
        *keep = texts.Next(slot, &isNull);
        return isNull ? nullptr : keep->c_str();
    };
    std::u16string a, b, c, d;
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
            case 0: {
                const wchar16* name = next(Slot::kName, &a);
                Trace("S_GetSharedObject", {name});
                CheckReference(S_GetSharedObject(name), "S_GetSharedObject", false);
                break;
            }
            case 1: {
                const wchar16* cls = next(Slot::kClass, &a);
                const wchar16* args = next(Slot::kArguments, &b);
                if (cls && !Harmless(cls)) break;
                Trace("S_DefaultNewObject", {cls, args});
                const wchar16* r = S_DefaultNewObject(cls, args);
                CheckReference(r, "S_DefaultNewObject", true);
                run.Keep(r, "S_DefaultNewObject");
                break;
            }
            case 2: {
                const wchar16* sender = next(Slot::kReference, &a);
                const wchar16* target = next(Slot::kReference, &b);
                const wchar16* method = next(Slot::kMember, &c);
                const wchar16* args = next(Slot::kArguments, &d);
                if (run.NamesAnOlderObject(target) || (method && !Harmless(method))) break;
                Trace("S_Invoke", {sender, target, method, args});
                const wchar16* r = S_Invoke(sender, target, method, args);
                CheckReference(r, "S_Invoke", true);
                run.Keep(r, "S_Invoke");
                break;
            }
            case 3: {
                const wchar16* target = next(Slot::kReference, &a);
                const wchar16* field = next(Slot::kMember, &b);
                if (field && !Harmless(field)) break;
                Trace("S_GetField", {target, field});
                run.Keep(S_GetField(target, field), "S_GetField");
                break;
            }
            case 4: {
                const wchar16* target = next(Slot::kReference, &a);
                const wchar16* field = next(Slot::kMember, &b);
                const wchar16* value = next(Slot::kArguments, &c);
                if (run.NamesAnOlderObject(target) || (field && !Harmless(field))) break;
                Trace("S_SetField", {target, field, value});
                S_SetField(target, field, value);
                break;
            }
            case 5: {
                const wchar16* ref = next(Slot::kReference, &a);
                Trace("S_ReleaseObject", {ref});
                S_ReleaseObject(ref);
                break;
            }
            case 6: {
                const wchar16* cls = next(Slot::kClass, &a);
                const wchar16* name = next(Slot::kName, &b);
                // A name shared before this input stays as it is (the root object's "teasel").
                if (name && HolmEnv()->table->SharedObject(HolmEnv(), name)) {
                    bool ours = false;
                    for (const auto& s : run.shared) ours = ours || s == name;
                    if (!ours) break;
                }
                if (cls && !Harmless(cls)) break;
                Trace("ShareExists", {cls, name});
                wchar16* block = ShareExists(cls, g_dotnetObject, name);
                if (block) {
                    CheckReference(block, "ShareExists", false);
                    run.shared.push_back(name);
                    run.refs.push_back(block);
                    HolmVM()->table->Free(HolmVM(), nullptr, block);
                }
                break;
            }
            case 7: {
                const wchar16* target = next(Slot::kReference, &a);
                const wchar16* method = next(Slot::kMember, &b);
                const wchar16* description = next(Slot::kArguments, &c);
                const wchar16* receiver = next(Slot::kMember, &d);
                const int32_t flag = in.ConsumeIntegral<int32_t>();
                if (run.NamesAnOlderObject(target) || (receiver && !Harmless(receiver))) break;
                Trace("S_DelegatedStdcall", {target, method, description, receiver});
                S_DelegatedStdcall(target, method, description, flag, g_dotnetObject, receiver);
                break;
            }
            default: {
                const wchar16* file = next(Slot::kFile, &a);
                const wchar16* text = next(Slot::kFile, &b);
                Trace("S_LoadBridge", {file, text});
                void* r = S_LoadBridge(&g_stubVm, file, text);
                if (r && r != &g_stubVm) Fail("S_LoadBridge returned what LoadBridge did not");
                break;
            }
        }
    }
    // Everything back: hand-outs given back, shared names let go.
    for (const std::u16string& ref : run.handed) {
        Trace("(given back)", {ref.c_str()});
        S_ReleaseObject(ref.c_str());
    }
    for (const std::u16string& name : run.shared) {
        hFactory* f = HolmBaseFactory();
        f->table->ShareObject(f, nullptr, nullptr, name.c_str());
    }
    HolmTakeError(nullptr, 0);
    HolmGetCounters(&after);
    // The .NET bridge keeps an ended object's tables for the next object of
    // its type: those blocks are its pools', not left behind.
    after.blocks -= PooledBlocks() - pooledBefore;
    if (after.objects != before.objects || after.blocks != before.blocks || after.strings != before.strings ||
        after.refusedFrees != before.refusedFrees) {
        Fail("host storage left behind: objects " + std::to_string(before.objects) + " -> " +
             std::to_string(after.objects) + ", blocks " + std::to_string(before.blocks) + " -> " +
             std::to_string(after.blocks) + ", strings " + std::to_string(before.strings) + " -> " +
             std::to_string(after.strings) + ", refused frees " + std::to_string(before.refusedFrees) + " -> " +
             std::to_string(after.refusedFrees));
    }
    return 0;
}

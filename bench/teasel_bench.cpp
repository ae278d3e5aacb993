// The .NET bridge core: what the forced collections of creation and release cost per
// object (_Create + _Release of an ArrayList with and without them, on a
// small and on a large managed heap), and a member report of a Form.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "holm/runtime.h"
#include "teasel/teasel.h"

// Comes from the teasel library with C linkage. Each run sets the mode for its timed loop and
// restores mode 2 afterwards.
extern "C" void TeaselForcedCollections(int mode);  // 0 none, 1 exact, 2 coalesced

namespace {

// Counts one callback in the int that c points to; the number it is handed is ignored.
void STDCALL Count(void* c, int32_t) { ++*static_cast<int*>(c); }
// The callback owns the info record it is handed, so it deletes it after counting.
void STDCALL Member(void* c, CMObject* info, wchar16*, wchar16*, wchar16*) {
    ++*static_cast<int*>(c);
    delete info;
}
void STDCALL Property(void* c, CMPropertyInfo* info, wchar16*, wchar16*) {
    ++*static_cast<int*>(c);
    delete info;
}

bool Ready() {
    // Initialized once. A probe ArrayList created and released tells whether the runtime works,
    // and the answer is cached so later calls do not retry.
    static const bool ok = [] {
        holm::iface::SetInterfaceVM(HolmVM());
        SetDefaultVM(HolmVM(), HolmEnv(), HolmBaseFactory(), u"");
        CMType probe;
        const bool made = probe._Create(u"System.Collections.ArrayList");
        probe._Release();
        return made;
    }();
    return ok;
}

// Objects kept alive for the large-heap rows.
std::vector<CMType*>& Heap() {
    static std::vector<CMType*> kept;
    return kept;
}

void CreateRelease(benchmark::State& state, bool forced, bool largeHeap) {
    if (!Ready()) return state.SkipWithError("no .NET runtime");
    // Forced collections are switched off while the 200000 kept StringBuilders are made. The heap
    // is filled only by the first large-heap row, and later rows reuse it.
    TeaselForcedCollections(0);
    if (largeHeap && Heap().empty())
        for (int i = 0; i < 200000; ++i) {
            auto* t = new CMType();
            t->_Create(u"System.Text.StringBuilder");
            Heap().push_back(t);
        }
    // Only now is the mode under test set, so it applies to the timed loop alone.
    TeaselForcedCollections(forced ? 1 : 0);
    for (auto _ : state) {
        CMType peer;
        benchmark::DoNotOptimize(peer._Create(u"System.Collections.ArrayList"));
        peer._Release();
    }
    TeaselForcedCollections(2);  // back to the default: coalesced
    // Reports how many objects were held alive during the run: 0 on small-heap rows.
    state.counters["live objects"] = double(largeHeap ? Heap().size() : 0);
}

void BM_CreateReleaseForced(benchmark::State& s) { CreateRelease(s, true, false); }
void BM_CreateReleaseUnforced(benchmark::State& s) { CreateRelease(s, false, false); }
void BM_CreateReleaseForcedLargeHeap(benchmark::State& s) { CreateRelease(s, true, true); }
void BM_CreateReleaseUnforcedLargeHeap(benchmark::State& s) { CreateRelease(s, false, true); }
BENCHMARK(BM_CreateReleaseForced)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateReleaseUnforced)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateReleaseForcedLargeHeap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateReleaseUnforcedLargeHeap)->Unit(benchmark::kMicrosecond);

void BM_MemberReportOfForm(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    // A Form needs an X display, so the row is skipped when DISPLAY is unset or empty.
    if (!display || !*display) return state.SkipWithError("no X display (run under xvfb-run)");
    if (!Ready()) return state.SkipWithError("no .NET runtime");
    CMType form;
    if (!form._Create(u"System.Windows.Forms.Form")) return state.SkipWithError("no Form");
    int calls = 0;
    for (auto _ : state) {
        // Reset on each iteration, so the counter reports the callbacks of a single member report.
        calls = 0;
        form._RecvObjectFieldCount(&calls, Count, Count);
        form._RecvObjectFields(&calls, Member, Member, Property);
    }
    state.counters["callbacks"] = calls;
    form._Release();
}
BENCHMARK(BM_MemberReportOfForm)->Unit(benchmark::kMicrosecond);

// _Invoke against the floors measured in C# in the same process (a bare
// MethodInfo.Invoke of the same method, and a direct call): rows for an
// instance method without arguments, int -> int, a string argument and an
// object result.
struct Methods {
    // Keyed by the name plus its parameter text in parentheses, as in "Twice(Int32 x)".
    std::map<std::u16string, CMObject*> byName;  // "name(params)"
    static void STDCALL Ctor(void*, CMObject* i, wchar16*, wchar16*, wchar16*) { delete i; }
    static void STDCALL Method(void* c, CMObject* i, wchar16* n, wchar16* p, wchar16*) {
        // operator[] inserts a null entry for a new key. For a repeated key, the earlier record is
        // deleted and the last one kept; deleting null is harmless.
        auto& m = static_cast<Methods*>(c)->byName[std::u16string(n) + u"(" + p + u")"];
        delete m;
        m = i;
    }
    static void STDCALL Property(void*, CMPropertyInfo* i, wchar16*, wchar16*) { delete i; }
};

struct InvokeCases {
    CMType cases, list;
    Methods caseMethods, listMethods;
    bool ok = false;
    InvokeCases() {
        if (!Ready()) return;
        // Static, so the widened text outlives the constructor. Each byte of HOLM_BENCH_CASES
        // becomes one char16_t.
        static std::u16string lib;
        for (const char* c = HOLM_BENCH_CASES; *c; ++c) lib += char16_t(*c);
        CMType::SetDotNETLibraryFileName(lib.data());
        // `&&` stops early, so the ArrayList is made only after the cases object was created.
        ok = cases._Create(u"Holm.Bench.Cases") && list._Create(u"System.Collections.ArrayList");
        if (!ok) return;
        cases._RecvObjectFields(&caseMethods, Methods::Ctor, Methods::Method, Methods::Property);
        list._RecvObjectFields(&listMethods, Methods::Ctor, Methods::Method, Methods::Property);
    }
    // A floor measured in C#: which row, 0 reflection, 1 direct.
    double Floor(int row, int kind) {
        hAutoArg args;
        hValue which, n;
        which = row;
        n = 200000;
        args.Append(&which);
        args.Append(&n);
        hValue r;
        cases._Invoke(caseMethods.byName[kind ? u"Direct(Int32 which,Int32 n)" : u"ReflectionFloor(Int32 which,Int32 n)"],
                      &args, &r);
        return r.AsDouble();
    }
};

InvokeCases& Cases() {
    static InvokeCases c;
    return c;
}

void InvokeRow(benchmark::State& state, int row) {
    InvokeCases& c = Cases();
    if (!c.ok) return state.SkipWithError("no bench cases");
    // Row 0 calls the ArrayList's get_Count; rows 1 to 3 call methods of the cases object.
    CMType& target = row == 0 ? c.list : c.cases;
    CMObject* method = row == 0   ? c.listMethods.byName[u"get_Count()"]
                       : row == 1 ? c.caseMethods.byName[u"Twice(Int32 x)"]
                       : row == 2 ? c.caseMethods.byName[u"Length(System.String s)"]
                                  : c.caseMethods.byName[u"Make()"];
    hAutoArg args;
    hValue a;
    // Row 1 passes the int 21 and row 2 a text; rows 0 and 3 pass no arguments.
    if (row == 1) a = 21;
    if (row == 2) a = u"search";
    if (row == 1 || row == 2) args.Append(&a);
    hValue r;
    for (auto _ : state) {
        target._Invoke(method, &args, &r);
        if (row == 3 && r.kind == HVK_OBJECT) {  // an object result: a host object each time (none here)
            r.Reset();
        }
    }
    // The C# floors are measured after the timed loop, so their work never falls inside the timed
    // iterations.
    state.counters["MethodInfo.Invoke ns"] = c.Floor(row, 0);
    state.counters["direct ns"] = c.Floor(row, 1);
}

void BM_InvokeGetCount(benchmark::State& s) { InvokeRow(s, 0); }
void BM_InvokeIntToInt(benchmark::State& s) { InvokeRow(s, 1); }
void BM_InvokeStringArgument(benchmark::State& s) { InvokeRow(s, 2); }
void BM_InvokeObjectResult(benchmark::State& s) { InvokeRow(s, 3); }
BENCHMARK(BM_InvokeGetCount);
BENCHMARK(BM_InvokeIntToInt);
BENCHMARK(BM_InvokeStringArgument);
BENCHMARK(BM_InvokeObjectResult);

}  // namespace

BENCHMARK_MAIN();

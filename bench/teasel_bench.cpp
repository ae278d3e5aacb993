// The .NET bridge core: what the design's forced collections cost per
// object (_Create + _Release of an ArrayList with and without them, on a
// small and on a large managed heap), and a member report of a Form.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "holm/runtime.h"
#include "teasel/teasel.h"

extern "C" void TeaselForcedCollections(int on);

namespace {

void STDCALL Count(void* c, int32_t) { ++*static_cast<int*>(c); }
void STDCALL Member(void* c, CMObject* info, wchar16*, wchar16*, wchar16*) {
    ++*static_cast<int*>(c);
    delete info;
}
void STDCALL Property(void* c, CMPropertyInfo* info, wchar16*, wchar16*) {
    ++*static_cast<int*>(c);
    delete info;
}

bool Ready() {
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
    TeaselForcedCollections(0);
    if (largeHeap && Heap().empty())
        for (int i = 0; i < 200000; ++i) {
            auto* t = new CMType();
            t->_Create(u"System.Text.StringBuilder");
            Heap().push_back(t);
        }
    TeaselForcedCollections(forced ? 1 : 0);
    for (auto _ : state) {
        CMType peer;
        benchmark::DoNotOptimize(peer._Create(u"System.Collections.ArrayList"));
        peer._Release();
    }
    TeaselForcedCollections(1);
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
    if (!display || !*display) return state.SkipWithError("no X display (run under xvfb-run)");
    if (!Ready()) return state.SkipWithError("no .NET runtime");
    CMType form;
    if (!form._Create(u"System.Windows.Forms.Form")) return state.SkipWithError("no Form");
    int calls = 0;
    for (auto _ : state) {
        calls = 0;
        form._RecvObjectFieldCount(&calls, Count, Count);
        form._RecvObjectFields(&calls, Member, Member, Property);
    }
    state.counters["callbacks"] = calls;
    form._Release();
}
BENCHMARK(BM_MemberReportOfForm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The fixed costs every bridge call pays: value conversions, and Invoke of an
// empty native method through the host.
#include <benchmark/benchmark.h>

#include <cstring>

#include "holm/host/host_records.h"
#include "holm/host/host_values.h"
#include "holm/runtime.h"

namespace {

// A native method body that does nothing, so each Invoke of it measures only the host's own work
// around the call.
void STDCALL EmptyBody(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {}

// One object record whose dynamic method table holds a single native method. Every benchmark in
// this file shares it through Fix().
struct Fixture {
    _hobject* obj;
    hMethod* method;
    Fixture() {
        holm::iface::SetInterfaceVM(HolmVM());
        hVM* vm = HolmVM();
        hFactory* f = HolmBaseFactory();
        obj = vm->table->NewObjectRecord(vm, f, sizeof(_hobject));
        // Retained once, and no benchmark here releases it, so the record stays valid for every
        // run in the process.
        HolmRetain(obj);
        auto* t = static_cast<_hobject::dynamic_functions_t*>(
            vm->table->Alloc(vm, obj, _hobject::dynamic_functions_t::BytesFor(1)));
        // The table is zeroed before use, so its count and its slot start empty until
        // RegisterMethod fills slot 0.
        std::memset(static_cast<void*>(t), 0, _hobject::dynamic_functions_t::BytesFor(1));
        obj->methods = t;
        // Registers EmptyBody in slot 0 as "empty" with signature "()V" and a void result. The
        // count becomes 1 only afterwards, so the table never shows a slot that is still being
        // filled.
        f->table->RegisterMethod(f, nullptr, obj, t->at(0), kNativeMethodKind, reinterpret_cast<void*>(EmptyBody),
                                 u"empty", u"()V", HVK_VOID, 0);
        t->count = 1;
        method = t->at(0);
    }
};

Fixture& Fix() {
    // A function-local static: whichever benchmark runs first builds it, and every later one
    // reuses the same record.
    static Fixture f;
    return f;
}

void BM_InvokeByRecord(benchmark::State& state) {
    Fixture& f = Fix();
    hEnv* env = HolmEnv();
    hAutoArg args;
    hValue result;
    // Passes the resolved method record and no name, so this row times Invoke without a name
    // lookup.
    for (auto _ : state) env->table->Invoke(env, nullptr, f.obj, nullptr, f.method, 0, nullptr, &args, &result);
}
BENCHMARK(BM_InvokeByRecord);

void BM_InvokeByName(benchmark::State& state) {
    Fixture& f = Fix();
    hEnv* env = HolmEnv();
    hAutoArg args;
    hValue result;
    // Passes no record and the name "empty" instead; the difference from BM_InvokeByRecord is the
    // cost of finding the method by name.
    for (auto _ : state) env->table->Invoke(env, nullptr, f.obj, nullptr, nullptr, 0, u"empty", &args, &result);
}
BENCHMARK(BM_InvokeByName);

// As a script's call really runs: the script's thread holds the script lock,
// which the host gives up around the plug-in's body and takes back. This is
// the fixed cost of a bridge call.
void BM_InvokeByRecordLocked(benchmark::State& state) {
    Fixture& f = Fix();
    hEnv* env = HolmEnv();
    hAutoArg args;
    hValue result;
    // The value from HolmScriptEnter goes back to HolmScriptLeave. Entering before the loop keeps
    // the lock held for every timed call.
    const int entered = HolmScriptEnter();
    for (auto _ : state) env->table->Invoke(env, nullptr, f.obj, nullptr, f.method, 0, nullptr, &args, &result);
    HolmScriptLeave(entered);
}
BENCHMARK(BM_InvokeByRecordLocked);

void BM_InvokeHeldLocked(benchmark::State& state) {
    Fixture& f = Fix();
    hAutoArg args;
    hValue result;
    const int entered = HolmScriptEnter();
    for (auto _ : state) benchmark::DoNotOptimize(HolmInvokeHeld(f.obj, f.method, &args, &result));
    HolmScriptLeave(entered);
}
BENCHMARK(BM_InvokeHeldLocked);

void BM_AsIntOfText(benchmark::State& state) {
    holm::iface::SetInterfaceVM(HolmVM());
    // The leading spaces make AsInt parse text on each iteration rather than read a stored number.
    hValue v(u"  123456");
    for (auto _ : state) benchmark::DoNotOptimize(v.AsInt());
}
BENCHMARK(BM_AsIntOfText);

void BM_AsDoubleOfInt(benchmark::State& state) {
    hValue v;
    v = 42;
    for (auto _ : state) benchmark::DoNotOptimize(v.AsDouble());
}
BENCHMARK(BM_AsDoubleOfInt);

void BM_AsStringOfDouble(benchmark::State& state) {
    holm::iface::SetInterfaceVM(HolmVM());
    hValue v;
    for (auto _ : state) {
        // Assigned inside the loop, so each AsString starts from a double rather than from what
        // the previous iteration left in v.
        v = 1.5;
        benchmark::DoNotOptimize(v.AsString());
    }
}
BENCHMARK(BM_AsStringOfDouble);

void BM_AssignText(benchmark::State& state) {
    holm::iface::SetInterfaceVM(HolmVM());
    hValue v;
    for (auto _ : state) {
        v = u"a typical argument text";
        benchmark::DoNotOptimize(v.string);
    }
}
BENCHMARK(BM_AssignText);

}  // namespace

// Supplies main for all the benchmarks registered above.
BENCHMARK_MAIN();

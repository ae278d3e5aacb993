// Parse throughput of typical argument texts (references, numbers, strings,
// characters and byte lists), in bytes of UTF-16 input per second; and the
// lexer alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/runtime.h"
#include "lexer/lex.h"
#include "parser/parser.h"
#include "runtime_vars.h"

namespace {

const std::vector<std::u16string>& Texts() {
    // Built once. The five texts mix object references, numbers, strings, a character and a
    // parenthesized list.
    static const std::vector<std::u16string> texts = {
        u"obj_12, 42, 1.5, \"hello world\"",
        u"(1,2,3,4,5,6,7,8), 'x', L\"wide text\"",
        u"obj_0, 100, 200, 300, -1.25E3",
        u"\"a somewhat longer string argument, as a path or a message\", 7",
        u"_T(\"caption\"), obj_3, 0, 1",
    };
    return texts;
}

void Setup() {
    // Runs only on the first call: it sets the interface VM and g_RuntimeVars, which the parser
    // relies on.
    static bool done = [] {
        holm::iface::SetInterfaceVM(HolmVM());
        g_RuntimeVars = {HolmVM(), HolmEnv(), nullptr};
        return true;
    }();
    (void)done;
}

void BM_ParseArguments(benchmark::State& state) {
    Setup();
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto& t : Texts()) {
            // A fresh list for each text, so every parse starts empty.
            hAutoArg args;
            args.owns = 1;
            ParseArgumentW(t.c_str(), &args);
            benchmark::DoNotOptimize(args.count);
            // Counts UTF-16 code units times two bytes; for example, a 30-character text adds 60.
            bytes += int64_t(t.size() * sizeof(char16_t));
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ParseArguments);

void BM_LexOnly(benchmark::State& state) {
    Setup();
    int64_t bytes = 0;
    std::vector<LWideString> sources(Texts().size());
    // The conversion to LWideString happens before the loop, so only Compile is timed.
    for (size_t i = 0; i < Texts().size(); ++i) sources[i] = Texts()[i].c_str();
    for (auto _ : state) {
        for (auto& s : sources) {
            LLex lex(0);
            lex.Compile(s);
            benchmark::DoNotOptimize(lex.words.size());
            // The same count of two bytes per UTF-16 unit as in BM_ParseArguments, so the two rows
            // compare directly.
            bytes += int64_t(s.length) * 2;
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LexOnly);

}  // namespace

BENCHMARK_MAIN();

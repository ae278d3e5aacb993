// libFuzzer targets for the argument text: the lexer in each mode (FUZZ_LEX)
// or the whole parse into host values. Input: UTF-16LE code units (for the
// lexer, the first byte picks the mode). Besides the sanitizers' findings, a
// string or block left behind in the host after one input is a finding too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "holm/host/host_values.h"
#include "holm/runtime.h"
#include "lexer/lex.h"
#include "parser/parser.h"
#include "runtime_vars.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    holm::iface::SetInterfaceVM(HolmVM());
    g_RuntimeVars = {HolmVM(), HolmEnv(), nullptr};
    // The lexer reports errors on standard output: keep the fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef FUZZ_LEX
    if (size < 1) return 0;
    const int modes[] = {0, 300, 200, 1};
    const int mode = modes[data[0] % 4];
    ++data;
    --size;
#endif
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    HolmCounters before, after;
    HolmGetCounters(&before);
    {
#ifdef FUZZ_LEX
        LLex lex(mode);
        LWideString s;
        s.Copy(text.data(), int(text.size()));
        lex.Compile(s);
        for (LexWord* w : lex.words)
            if (w->text.length < 0 || (w->text.length > 0 && !w->text.buffer)) std::abort();
#else
        hAutoArg args;
        args.owns = 1;
        ParseArgumentW(text.c_str(), &args);
        if (args.count < 0 || args.count > kMaxArgs) std::abort();
        for (int i = 0; i < args.count; ++i)
            if (!args.items[i]) std::abort();
#endif
    }
    HolmGetCounters(&after);
    if (after.strings != before.strings || after.blocks != before.blocks || after.refusedFrees != before.refusedFrees) {
        std::fprintf(stderr, "host storage left behind: strings %lld -> %lld, blocks %lld -> %lld\n",
                     (long long)before.strings, (long long)after.strings, (long long)before.blocks,
                     (long long)after.blocks);
        std::abort();
    }
    return 0;
}

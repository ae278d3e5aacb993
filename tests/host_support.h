// What the suites that drive a plug-in through the stand-in host share: a
// suite set-up whose failures fail its tests, the error slot's text, texts
// both ways, calls and objects by name, the host's counts, the soaks' counts.
// Header-only; each
// suite includes it and uses namespace holm_test.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host/wtext.h"
#include "holm/host_ref.h"
#include "holm/runtime.h"

namespace holm_test {

using holm::HostRef;

// A suite's shared set-up (SetUpTestSuite: a runtime started, a plug-in
// loaded) with its failures kept for its tests. GoogleTest would mark every
// test of a suite whose set-up failed as skipped, and ctest would count a
// broken set-up as a pass; here each test fails with the set-up's reasons.
// (A deliberate skip belongs in the test or its SetUp, where it is one.)
//   static void SetUpTestSuite() { setUp_.Run([] { ASSERT_...; }); }
//   void SetUp() override { ASSERT_TRUE(setUp_.Done()); }
class SuiteSetUp {
public:
    template <typename Body>
    void Run(Body body) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter keep(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            body();
        }
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& r = results.GetTestPartResult(i);
            if (!r.failed()) continue;
            failures_ += std::string(r.file_name() ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) +
                         ": " + r.message() + "\n";
        }
    }
    ::testing::AssertionResult Done() const {
        if (failures_.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the suite's set-up failed:\n" << failures_;
    }

private:
    std::string failures_;
};

// A soak's count on this machine: `count` divided by HOLM_SOAK_DIVISOR (a
// whole number, 1 when unset), which a slower machine sets (the i386 lane,
// under its emulator). The count run is printed beside the whole one, so a
// soak is never cut without a word.
inline int SoakCount(const char* what, int count) {
    const char* text = std::getenv("HOLM_SOAK_DIVISOR");
    long divisor = 1;
    if (text && *text) {
        char* end = nullptr;
        divisor = std::strtol(text, &end, 10);
        if (*end || divisor < 1) {
            ADD_FAILURE() << "HOLM_SOAK_DIVISOR=\"" << text << "\" is not a whole number of 1 or more";
            divisor = 1;
        }
    }
    const int run = std::max(1, int(count / divisor));
    std::printf("soak: %s: %d of %d (HOLM_SOAK_DIVISOR=%ld)\n", what, run, count, divisor);
    std::fflush(stdout);
    return run;
}

// The calling thread's error slot, taken (and so cleared).
inline std::string TakeError() {
    char buf[2048] = "";
    HolmTakeError(buf, sizeof buf);
    return buf;
}

inline std::u16string W(const std::string& s) { return holm::wtext::FromUtf8(s); }
inline std::string U(const wchar16* s) { return s ? holm::wtext::ToUtf8(s) : "(null)"; }

// A value's text when it holds one ("" otherwise).
inline std::string Text(const hValue& v) {
    const LWideString* s = v.kind == HVK_WSTRING ? v.string : nullptr;
    return s && s->buffer ? holm::wtext::ToUtf8(std::u16string(s->buffer, size_t(s->length))) : "";
}

inline hEnv* Env() { return HolmEnv(); }

// Calls a method by name; the error slot says whether it failed.
inline void Call(_hobject* obj, const char16_t* name, std::vector<hValue*> values, hValue* result) {
    hAutoArg args;
    for (hValue* v : values) args.Append(v);
    Env()->table->Invoke(Env(), nullptr, obj, nullptr, nullptr, 0, name, &args, result);
    args.Clear();
}

// An object of a class by name, held; null with the reason in the error slot.
inline HostRef New(const char16_t* name, std::vector<hValue*> values = {}) {
    hAutoArg args;
    for (hValue* v : values) args.Append(v);
    HostRef obj = HostRef::Retain(HolmCreateObject(nullptr, name, &args));
    args.Clear();
    return obj;
}

// The host's live objects, blocks and strings.
inline HolmCounters Counts() {
    HolmCounters c{};
    HolmGetCounters(&c);
    return c;
}

}  // namespace holm_test

// The JVM and Mono in one process, started in either order: each keeps
// working, and Mono still turns a null dereference (a signal) into a .NET
// exception with the JVM's handlers in place. Each order runs in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "holm/host/host_values.h"
#include "holm/runtime.h"
#include "teasel/teasel.h"
#include "../host_support.h"

namespace {

using namespace holm_test;

// Each case re-runs the test program for its child ("threadsafe"), except
// under an emulator that cannot follow the re-execution (qemu-user): there
// HOLM_DEATH_TEST_STYLE=fast forks instead (no runtime runs in the parent).
const char* DeathTestStyle() {
    const char* style = std::getenv("HOLM_DEATH_TEST_STYLE");
    return style && *style ? style : "threadsafe";
}

bool UseJava() {
    hEnv* env = HolmEnv();
    HostRef v = HostRef::Retain(env->table->CreateObject(env, nullptr, u"java.util.Vector", nullptr));
    if (!v) return false;
    hAutoArg args;
    hValue item(u"x");
    args.Append(&item);
    hValue r;
    env->table->Invoke(env, nullptr, v, nullptr, nullptr, 0, u"add", &args, &r);
    hAutoArg none;
    hValue size;
    env->table->Invoke(env, nullptr, v, nullptr, nullptr, 0, u"size", &none, &size);
    return size.kind == HVK_INT && size.AsInt() == 1;
}

bool UseDotNet() {
    CMType list;
    if (!list._Create(u"System.Collections.ArrayList")) return false;
    list._Release();
    // A null dereference in managed code becomes a NullReferenceException.
    std::u16string lib;
    for (const char* c = HOLM_TEASEL_LIB_A; *c; ++c) lib += char16_t(*c);
    static bool registered = false;
    if (!registered) CMType::SetDotNETLibraryFileName(lib.data());
    registered = true;
    CMType faulting;
    TakeError();
    if (faulting._Create(u"Holm.Tests.NullDeref")) return false;
    return TakeError().find("NullReferenceException") != std::string::npos;
}

bool StartJava() {
    // The VM the build used, found through PATH.
    unsetenv("HOLM_REGISTRY");
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(HOLM_JDK "/bin:") + (path ? path : "")).c_str(), 1);
    char err[512] = "";
    return HolmLoadPlugin(HOLM_SORREL, u"", err, sizeof err) == 1;
}

[[noreturn]] void RunBoth(bool javaFirst) {
    holm::iface::SetInterfaceVM(HolmVM());
    SetDefaultVM(HolmVM(), HolmEnv(), HolmBaseFactory(), u"");
    bool ok = true;
    if (javaFirst) ok = StartJava() && UseJava() && UseDotNet() && UseJava() && UseDotNet();
    else ok = UseDotNet() && StartJava() && UseJava() && UseDotNet() && UseJava();
    std::fprintf(stderr, "both runtimes: %s %s\n", ok ? "ok" : "failed", TakeError().c_str());
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

TEST(RuntimesTest, JavaThenDotNet) {
    GTEST_FLAG_SET(death_test_style, DeathTestStyle());
    EXPECT_EXIT(RunBoth(true), ::testing::ExitedWithCode(0), "both runtimes: ok");
}

TEST(RuntimesTest, DotNetThenJava) {
    GTEST_FLAG_SET(death_test_style, DeathTestStyle());
    EXPECT_EXIT(RunBoth(false), ::testing::ExitedWithCode(0), "both runtimes: ok");
}

}  // namespace

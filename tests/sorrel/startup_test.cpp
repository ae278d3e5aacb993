// How the Java bridge finds and starts a VM: the registry file, the system
// search, the PATH walk, a VM made by Java code that ran first, and no VM at
// all. A process holds one VM, so every case runs in a child process.
#include <gtest/gtest.h>
#include <jni.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "holm/host/host_values.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"
#include "holm/runtime.h"

namespace {

// Each case re-runs the test program for its child ("threadsafe"), except
// under an emulator that cannot follow the re-execution (qemu-user): there
// HOLM_DEATH_TEST_STYLE=fast forks instead (no runtime runs in the parent).
const char* DeathTestStyle() {
    const char* style = std::getenv("HOLM_DEATH_TEST_STYLE");
    return style && *style ? style : "threadsafe";
}

std::string Registry(const std::string& version, const std::string& home) {
    std::string path = ::testing::TempDir() + "startup_" + std::to_string(getpid()) + ".reg";
    std::ofstream(path) << "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment]\n"
                           "\"CurrentVersion\"=\"" << version << "\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment\\" << version << "]\n"
                           "\"JavaHome\"=\"" << home << "\"\n";
    return path;
}

// Loads the bridge and makes sure it works: a Vector takes an element.
// Exits 0 when it does, 1 when the load fails (the reason on stderr), 2
// when the bridge loaded but does not work.
// `library` is the bridge's file, `classPath` its start-up text, `className`
// the class made (one with add and size).
[[noreturn]] void LoadAndUse(const char* library = HOLM_SORREL, const std::u16string& classPath = u"",
                             const char16_t* className = u"java.util.Vector") {
    holm::iface::SetInterfaceVM(HolmVM());
    char err[4096] = "";
    static std::u16string cp;
    cp = classPath;
    if (HolmLoadPlugin(library, cp.c_str(), err, sizeof err) != 1) {
        char taken[4096] = "";
        HolmTakeError(taken, sizeof taken);
        std::fprintf(stderr, "load failed: %s %s\n", err, taken);
        std::fflush(stderr);
        std::_Exit(1);
    }
    hEnv* env = HolmEnv();
    _hobject* v = env->table->CreateObject(env, nullptr, className, nullptr);
    hAutoArg args;
    hValue item(u"x");
    args.Append(&item);
    hValue r;
    if (v) env->table->Invoke(env, nullptr, v, nullptr, nullptr, 0, u"add", &args, &r);
    hAutoArg none;
    hValue size;
    if (v) env->table->Invoke(env, nullptr, v, nullptr, nullptr, 0, u"size", &none, &size);
    const bool ok = v && size.kind == HVK_INT && size.AsInt() == 1 && HolmJREVersion() >= 0x10008;
    // What the bridge asked the VM for, in order.
    std::string asked = "asked";
    using AskedFn = int32_t (*)(int32_t*, int32_t);
    if (auto fn = reinterpret_cast<AskedFn>(dlsym(dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD), "SorrelAskedVersions"))) {
        int32_t versions[8];
        const int32_t n = fn(versions, 8);
        for (int32_t i = 0; i < n && i < 8; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %x", unsigned(versions[i]));
            asked += hex;
        }
    }
    std::fprintf(stderr, "%s;\nJNI version %x\n", asked.c_str(), unsigned(HolmJREVersion()));
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 2);
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, DeathTestStyle()); }
};

TEST_F(StartupTest, RegistryVersionsStartTheVm) {
    // 1.5 is refused by the VM and retried as 1.4; "17" has no minor part, so
    // the VM is asked which version it takes (the newest it knows).
    struct Case {
        const char* version;
        const char* asked;  // what the bridge asked JNI_CreateJavaVM for, in order
    } const cases[] = {
        {"1.5", "asked 10005 10004;"},
        {"1.6", "asked 10006;"},
        {"1.8", "asked 10008;"},
        {"17", "asked a0000;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EXIT(
            {
                setenv("HOLM_REGISTRY", Registry(c.version, HOLM_JDK).c_str(), 1);
                LoadAndUse();
            },
            ::testing::ExitedWithCode(0), std::string(c.asked) + "\nJNI version");
    }
}

TEST_F(StartupTest, ClassPathsAndTheMissingPeer) {
    setenv("HOLM_REGISTRY", Registry("1.8", HOLM_JDK).c_str(), 1);
    // A class path of more than 300 bytes reaches the VM whole: a class from
    // its last entry is found.
    std::u16string longPath = u"/nonexistent/" + std::u16string(320, u'x') + u":";
    for (const char* c = HOLM_TEST_CLASSES; *c; ++c) longPath += char16_t(*c);
    ASSERT_GE(longPath.size(), 300u);
    EXPECT_EXIT(LoadAndUse(HOLM_SORREL, longPath, u"ListHolder"), ::testing::ExitedWithCode(0), "JNI version");
    // The bridge without LBridge.jar beside it refuses to start, and says why.
    const std::string dir = ::testing::TempDir() + "nopeer_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir + "' && cp '" HOLM_SORREL "' '" + dir + "/'").c_str()), 0);
    const std::string copy = dir + "/libsorrel.so";
    EXPECT_EXIT(LoadAndUse(copy.c_str()), ::testing::ExitedWithCode(1), "load failed: .*LBridge");
}

// The class path the VM starts with, as `java` takes one: `dir/*` stands for
// the jars of the directory, and without a class path from the caller
// $CLASSPATH is read (with one, it is not).
TEST_F(StartupTest, ClassPathWildcardsAndTheClasspathVariable) {
    setenv("HOLM_REGISTRY", Registry("1.8", HOLM_JDK).c_str(), 1);
    const auto wide = [](const char* s) { return holm::wtext::FromUtf8(s); };
    EXPECT_EXIT(LoadAndUse(HOLM_SORREL, wide(HOLM_TEST_JARS "/*"), u"Later"), ::testing::ExitedWithCode(0),
                "JNI version");
    EXPECT_EXIT(
        {
            setenv("CLASSPATH", "/nonexistent:" HOLM_TEST_JARS "/*", 1);
            LoadAndUse(HOLM_SORREL, u"", u"Later");
        },
        ::testing::ExitedWithCode(0), "JNI version");
    EXPECT_EXIT(
        {
            setenv("CLASSPATH", HOLM_TEST_JARS "/*", 1);
            LoadAndUse(HOLM_SORREL, wide(HOLM_TEST_CLASSES), u"Later");
        },
        ::testing::ExitedWithCode(2), "JNI version");
}

// Without a registry file, or with one whose Java home holds no VM, the
// system's search and then the PATH are tried: each entry as the VM's own
// directory and as a JDK's bin. When nothing loads, the message box line
// names only the class path, and the error the caller takes names every file
// the loader was asked for, with the loader's reason.
TEST_F(StartupTest, ThePathIsSearchedWhenTheRegistryGivesNoVm) {
    // A file in the way that is no library: the loader's own reason shows.
    const std::string bogus = ::testing::TempDir() + "startup_bogusjvm";
    ASSERT_EQ(system(("mkdir -p '" + bogus + "' && echo junk > '" + bogus + "/libjvm.so'").c_str()), 0);
    const std::string noVm = "(^|\n)Holm: Can not load java vm \"\"\\.\nload failed: .*";
    struct Case {
        const char* what;
        const char* home;  // the registry's Java home; null: no registry
        std::string path;
        int exitCode;
        std::string says;
    } const cases[] = {
        {"a JDK's bin directory", nullptr, "/nonexistent:" HOLM_JDK "/bin", 0, "JNI version"},
        {"the VM's own directory", nullptr, HOLM_JDK "/lib/server/", 0, "JNI version"},
        {"after an entry beyond the candidate buffer", nullptr, "/" + std::string(300, 'x') + ":" HOLM_JDK "/bin", 0,
         "JNI version"},
        {"no VM on the PATH", nullptr, "/nonexistent:/usr/bin", 1,
         noVm + "tried libjvm.so: [^\n]*No such file.*"
                "tried /nonexistent/libjvm.so: [^\n]*No such file.*"
                "tried /nonexistent/../lib/server/libjvm.so: .*"
                "tried /usr/bin/libjvm.so: .*tried /usr/bin/../lib/server/libjvm.so: "},
        {"the registry names a missing home", "/nonexistent/jdk", "/nonexistent", 1,
         noVm + "tried /nonexistent/jdk/lib/server/libjvm.so: [^\n]*No such file.*tried libjvm.so: "},
        {"a file that is no library", nullptr, bogus, 1,
         noVm + "tried " + bogus + "/libjvm.so: [^\n]*(invalid ELF header|file too short)"},
        {"a PATH too long to hold: not searched", nullptr, std::string(2100, 'p') + ":" HOLM_JDK "/bin", 1,
         noVm + "PATH not searched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                if (c.home) setenv("HOLM_REGISTRY", Registry("1.8", c.home).c_str(), 1);
                else unsetenv("HOLM_REGISTRY");
                setenv("PATH", c.path.c_str(), 1);
                LoadAndUse();
            },
            ::testing::ExitedWithCode(c.exitCode), c.says);
    }
}

// Options given in HOLM_JVM_OPTIONS reach the VM as they are (blank-separated,
// quotes keeping blanks inside one): what it does not know is refused with
// its own words. A VM that refused its options
// cannot be made again in the process (one made after that lacks its class
// path), so a later load says so rather than starting a VM that finds no
// LBridge.
[[noreturn]] void LoadWithOptions(const char* options, bool retryWithout) {
    setenv("HOLM_REGISTRY", Registry("1.8", HOLM_JDK).c_str(), 1);
    setenv("HOLM_JVM_OPTIONS", options, 1);
    if (retryWithout) {
        char err[4096] = "";
        if (HolmLoadPlugin(HOLM_SORREL, u"", err, sizeof err) == 1) std::_Exit(3);
        HolmTakeError(nullptr, 0);
        std::fprintf(stderr, "refused: %s\n", err);
        unsetenv("HOLM_JVM_OPTIONS");
    }
    LoadAndUse();
}

TEST_F(StartupTest, JvmOptionsTheVmDoesNotKnowAreRefused) {
    struct Case {
        const char* options;
        bool retryWithout;
        int exitCode;
        const char* says;
    } const cases[] = {
        {"-XX:+NoSuchOption", false, 1, "load failed: .*refused to start.*Unrecognized VM option 'NoSuchOption'"},
        {"-Xint -nosuch", false, 1, "load failed: .*refused to start.*Unrecognized option: -nosuch"},
        {"-Xint -Xcheck:jni", false, 0, "JNI version"},  // known ones start it
        // Quotes keep blanks inside one option; one left open is refused.
        {"-Xint '-nosuch two' \"words\"\"\"", false, 1, "load failed: .*Unrecognized option: -nosuch two\\)"},
        {"-Xint\t\"-nosuch \"'two words'", false, 1, "load failed: .*Unrecognized option: -nosuch two words\\)"},
        {"-Xint \"-Dx=a b", false, 1, "load failed: HOLM_JVM_OPTIONS cannot be read: a \" is not closed"},
        {"-XX:+NoSuchOption", true, 1,
         "refused: .*JNI error -6: Unrecognized VM option 'NoSuchOption'.\n"
         "load failed: the Java VM cannot be started again in this process: JNI error -6: Unrecognized VM option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.retryWithout ? ", then without" : ""));
        EXPECT_EXIT(LoadWithOptions(c.options, c.retryWithout), ::testing::ExitedWithCode(c.exitCode), c.says);
    }
}

// Options with which the VM cannot start at all make it end the process
// while it starts; no error can come back from that. The VM's message and a
// line naming the options are what the user sees.
TEST_F(StartupTest, JvmOptionsTheVmCannotStartWithEndTheProcessWithItsMessage) {
    EXPECT_EXIT(LoadWithOptions("-Xmx1k", false), ::testing::ExitedWithCode(1),
                "Too small maximum heap.*\nsorrel: the Java VM ended the process while starting "
                "\\(HOLM_JVM_OPTIONS=\"-Xmx1k\"\\)");
}

// The bridge's system calls go through its own copy of the platform table;
// a failure made there reaches the start-up as it would from the system.
bool NoFileReads(const char*, std::string*) { return false; }
int NoModuleFile(const void*, Dl_info*) { return 0; }

TEST_F(StartupTest, FailedSystemCallsAreReported) {
    setenv("HOLM_REGISTRY", Registry("1.8", HOLM_JDK).c_str(), 1);
    struct Case {
        const char* what;
        std::function<void(holm::platform::SyscallTable*)> inject;
        const char* says;
    } const cases[] = {
        {"its own file unknown: the peer's jar is not found", [](auto* t) { t->dladdr = NoModuleFile; },
         "load failed: .*LBridge"},
        {"the registry file unreadable, no VM on the PATH", [](auto* t) { t->readFile = NoFileReads; },
         "Can not load java vm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                void* lib = dlopen(HOLM_SORREL, RTLD_NOW);
                using CallsFn = holm::platform::SyscallTable* (*)();
                auto calls = lib ? reinterpret_cast<CallsFn>(dlsym(lib, "HolmPlatformCalls")) : nullptr;
                if (!calls) std::_Exit(7);
                c.inject(calls());
                setenv("PATH", "/nonexistent:/usr/bin", 1);
                LoadAndUse();
            },
            ::testing::ExitedWithCode(1), c.says);
    }
}

// Java code that runs first makes the VM, loads the bridge and hands it the
// VM through HintJEnv; the host then finds the bridge bound, and no second
// VM is made.
[[noreturn]] void StartFromJavaFirst() {
    unsetenv("HOLM_REGISTRY");
    setenv("PATH", "/nonexistent", 1);
    void* jvm = dlopen(HOLM_JDK "/lib/server/libjvm.so", RTLD_NOW | RTLD_GLOBAL);
    auto create = reinterpret_cast<jint (*)(JavaVM**, void**, void*)>(dlsym(jvm, "JNI_CreateJavaVM"));
    auto created = reinterpret_cast<jint (*)(JavaVM**, jsize, jsize*)>(dlsym(jvm, "JNI_GetCreatedJavaVMs"));
    std::string sorrel = HOLM_SORREL;
    std::string cp = "-Djava.class.path=" + sorrel.substr(0, sorrel.rfind('/')) + "/LBridge.jar:" +
                     HOLM_TEST_CLASSES;
    // The VM is made here, not by the bridge, so it takes the options the
    // lane gives the bridge's VMs too (-Xint under the emulator, whose JIT
    // code the emulator does not run reliably).
    std::vector<std::string> words{cp, "-Xrs"};
    if (const char* extra = getenv("HOLM_JVM_OPTIONS")) {
        std::istringstream in(extra);
        for (std::string w; in >> w;) words.push_back(w);
    }
    std::vector<JavaVMOption> opts;
    for (auto& w : words) opts.push_back({const_cast<char*>(w.c_str()), nullptr});
    JavaVMInitArgs args{JNI_VERSION_10, static_cast<jint>(opts.size()), opts.data(), JNI_TRUE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (create(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) std::_Exit(3);
    jclass launcher = env->FindClass("Launcher");
    jmethodID start = launcher ? env->GetStaticMethodID(launcher, "start", "(Ljava/lang/String;)I") : nullptr;
    if (!start) std::_Exit(4);
    jint bound = env->CallStaticIntMethod(launcher, start, env->NewStringUTF(HOLM_SORREL));
    if (env->ExceptionCheck() || bound != 1) {
        env->ExceptionDescribe();
        std::_Exit(5);
    }
    jsize count = 0;
    JavaVM* vms[2];
    created(vms, 2, &count);
    if (count != 1) std::_Exit(6);
    LoadAndUse();
}

TEST_F(StartupTest, AVmFromJavaCodeThatRanFirstIsUsed) {
    EXPECT_EXIT(StartFromJavaFirst(), ::testing::ExitedWithCode(0), "JNI version a0000");
}

}  // namespace

// A host of our own: loads the Java bridge into the stand-in host and calls
// Java through the host interface's records and services alone: the
// environment's CreateObject and Invoke, values and argument lists.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "holm/host/host_values.h"
#include "holm/runtime.h"

int main() {
    // The bridge finds a JVM through the registry file (HOLM_REGISTRY) or
    // the PATH; a JAVA_HOME given goes first on the PATH.
    if (const char* home = std::getenv("JAVA_HOME")) {
        const char* path = std::getenv("PATH");
        setenv("PATH", (std::string(home) + "/bin:" + (path ? path : "")).c_str(), 1);
    }
    holm::iface::SetInterfaceVM(HolmVM());
    char err[512] = "";
    if (HolmLoadPlugin(HOLM_PLUGIN_DIR "/libsorrel.so", u"", err, sizeof err) != 1) {
        std::fprintf(stderr, "example_host: cannot load the Java bridge: %s\n", err);
        return 1;
    }
    hEnv* env = HolmEnv();
    hValue start(u"Hello");
    hAutoArg args;
    args.Append(&start);
    _hobject* sb = env->table->CreateObject(env, nullptr, u"java.lang.StringBuilder", &args);
    args.Clear();
    if (!sb) {
        std::fprintf(stderr, "example_host: no StringBuilder\n");
        return 1;
    }
    hValue more(u", host"), ignored;
    hAutoArg one;
    one.Append(&more);
    env->table->Invoke(env, nullptr, sb, nullptr, nullptr, 0, u"append", &one, &ignored);
    one.Clear();
    hAutoArg none;
    hValue length, where, word(u"host");
    env->table->Invoke(env, nullptr, sb, nullptr, nullptr, 0, u"length", &none, &length);
    hAutoArg search;
    search.Append(&word);
    env->table->Invoke(env, nullptr, sb, nullptr, nullptr, 0, u"indexOf", &search, &where);
    search.Clear();
    std::printf("example_host: \"Hello, host\" has %d characters, \"host\" at %d\n", length.AsInt(), where.AsInt());
    return length.AsInt() == 11 && where.AsInt() == 7 ? 0 : 1;
}

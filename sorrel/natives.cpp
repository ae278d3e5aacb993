// The peer's natives, registered and exported from the one list.
#include "natives.h"
#include "parts.h"

#include <cstring>

namespace sorrel {

namespace {

// Each list entry becomes one Entry: its Java name stringized, its descriptor and its
// implementation's address.
#define SORREL_ENTRY(name, impl, descriptor, result, params, args) \
    {#name, descriptor, reinterpret_cast<void*>(&impl)},
struct Entry {
    const char* name;
    const char* descriptor;
    void* code;
};
const Entry kNatives[] = {SORREL_PEER_NATIVES(SORREL_ENTRY)};
#undef SORREL_ENTRY

}  // namespace

bool RegisterPeerNatives(JNIEnv* env, jclass bridge) {
    constexpr size_t n = sizeof kNatives / sizeof kNatives[0];
    // JNINativeMethod takes non-const char* in JNI's declaration, hence the copies; all are
    // registered in one call, in the list's order.
    JNINativeMethod methods[n];
    for (size_t i = 0; i < n; ++i)
        methods[i] = {const_cast<char*>(kNatives[i].name), const_cast<char*>(kNatives[i].descriptor),
                      kNatives[i].code};
    if (env->RegisterNatives(bridge, methods, jint(n)) != JNI_OK) {
        TakeException(env, "cannot register the natives of LBridge");
        return false;
    }
    return true;
}

// A linear search by exact name over kNatives.
const char* PeerNativeDescriptor(const char* name) {
    if (!name) return nullptr;
    for (const Entry& e : kNatives)
        if (std::strcmp(e.name, name) == 0) return e.descriptor;
    return nullptr;
}

}  // namespace sorrel

// The same natives under their JNI names.
extern "C" {
// Each export forwards to the same implementation the registration binds, so both ways of linking
// reach one function.
#define SORREL_EXPORT(name, impl, descriptor, result, params, args) \
    JNIEXPORT result JNICALL Java_LBridge_##name params { return sorrel::impl args; }
SORREL_PEER_NATIVES(SORREL_EXPORT)
#undef SORREL_EXPORT
}

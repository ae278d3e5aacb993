// Finding the host's extension services once per library.
#include "holm/host/host_extension.h"

#include "holm/platform/platform.h"

namespace holm::host {

namespace {

namespace pf = holm::platform;

// The file the stand-in host is loaded from, asked when its symbols are not
// among the process's global ones (an application may load it, and the
// plug-in, without making them global).
constexpr const char kHostLibrary[] = "libHolm.so";

void* Find(const char* name) {
    if (void* p = pf::FindLoadedSymbol(name)) return p;
    pf::HMODULE host = pf::LoadedLibrary(kHostLibrary);
    void* p = host ? pf::GetProcAddress(host, name) : nullptr;
    if (host) pf::FreeLibrary(host);  // still loaded: the process uses it
    return p;
}

template <typename Fn>
void Resolve(Fn* slot, const char* name) {
    *slot = reinterpret_cast<Fn>(Find(name));
}

Extension Resolved() {
    Extension e;
    Resolve(&e.setError, "HolmSetError");
    Resolve(&e.takeError, "HolmTakeError");
    Resolve(&e.hasError, "HolmHasError");
    Resolve(&e.retain, "HolmRetain");
    Resolve(&e.release, "HolmRelease");
    Resolve(&e.retainById, "HolmRetainById");
    return e;
}

}  // namespace

const Extension& Host() {
    static const Extension extension = Resolved();
    return extension;
}

void ReportError(const std::string& utf8) {
    if (auto set = Host().setError) set(utf8.c_str());
}

std::string TakeError() {
    const Extension& host = Host();
    if (!host.takeError) return {};
    // Taken on every call that clears the slot: nothing to copy most times.
    if (host.hasError && !host.hasError()) return {};
    char buf[4096];  // taking clears the slot: a longer text is cut here
    buf[0] = 0;
    return host.takeError(buf, int(sizeof buf)) > 0 ? std::string(buf) : std::string();
}

}  // namespace holm::host

// What libsorrel.so exports: its plug-in entry, the functions a front end
// uses to turn the bridge's values into its own (sorrel/sorrel.h has their
// contracts), the help texts, and the handle exchange other native code
// shares with the peer. The bodies live with their job (startup.cpp,
// boxes.cpp, arrays.cpp, convert.cpp, proxies.cpp, factory.cpp); the peer's
// own natives are exported from natives.cpp's list.
#include <cstring>
#include <string>

#include "jtypes.h"
#include "parts.h"
#include "holm/host/wtext.h"
#include "sorrel/sorrel.h"

namespace {

// Writes a help text into out (cut to size bytes with the terminator) and
// returns its whole length.
int32_t Write(const std::string& text, char* out, int32_t size) {
    if (out && size > 0) {
        const size_t n = std::min(text.size(), size_t(size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    return int32_t(text.size());
}

}  // namespace

extern "C" {

HOLM_EXPORT int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* classPath) {
    return sorrel::SetDefaultVM(vm, env, factory, classPath);
}

HOLM_EXPORT int32_t SorrelAskedVersions(int32_t* out, int32_t capacity) {
    return sorrel::AskedVersions(out, capacity);
}

HOLM_EXPORT int32_t SorrelTakeReference(void* ref, hValue* out) { return sorrel::TakeReference(ref, out); }

HOLM_EXPORT void SorrelReleaseReference(void* ref) { sorrel::ReleaseReference(ref); }

HOLM_EXPORT int32_t SorrelSameObject(_hobject* a, _hobject* b) { return sorrel::SameObject(a, b); }

HOLM_EXPORT int32_t SorrelArrayLength(_hobject* obj) { return sorrel::ArrayLength(obj); }

HOLM_EXPORT int32_t SorrelArrayGet(_hobject* obj, int32_t index, hValue* out) {
    return sorrel::ArrayGet(obj, index, out);
}

HOLM_EXPORT int32_t SorrelArraySet(_hobject* obj, int32_t index, hValue* value) {
    return sorrel::ArraySet(obj, index, value);
}

HOLM_EXPORT int32_t SorrelArrayBytes(_hobject* obj, char* out, int32_t size) {
    return sorrel::ArrayBytes(obj, out, size);
}

HOLM_EXPORT int32_t SorrelNewArray(const char* typeName, int32_t length, hValue* items, hValue* out) {
    return sorrel::NewArrayOf(typeName, length, items, out);
}

HOLM_EXPORT int32_t SorrelProxy(_hobject* target, const char* interfaceName, hValue* out) {
    return sorrel::MakeProxy(target, interfaceName, out);
}

HOLM_EXPORT void SorrelUseScriptRules(int32_t on) { sorrel::UseScriptRules(on != 0); }

HOLM_EXPORT int32_t SorrelThrown(const char* errorText, hValue* out) {
    return errorText && out && sorrel::TakeThrown(errorText, out) ? 1 : 0;
}

HOLM_EXPORT int32_t SorrelCallerTakesError() { return sorrel::CallerTakesError() ? 1 : 0; }

HOLM_EXPORT void SorrelOnUncaughtScriptError(int32_t (*report)(const char* utf8)) {
    sorrel::OnUncaughtScriptError(report);
}

HOLM_EXPORT int32_t SorrelDescribeMethod(const hMethod* method, char* out, int32_t size) {
    const std::string s = method && method->signature ? holm::wtext::ToUtf8(method->signature) : std::string();
    return Write(sorrel::DescribeMethodDescriptor(s), out, size);
}

HOLM_EXPORT int32_t SorrelDescribeField(const hField* field, char* out, int32_t size) {
    const std::string s = field && field->typeText ? holm::wtext::ToUtf8(field->typeText) : std::string();
    return Write(sorrel::DescribeFieldDescriptor(s), out, size);
}

// The peer's object table for native code that shares objects with Java
// code by handle: the object a handle names (a local reference; the VM in
// *vmOut), and a handle for an object (0 when none).
HOLM_EXPORT jobject STDCALL getObject(int32_t handle, JavaVM** vmOut) { return sorrel::ObjectOfHandle(handle, vmOut); }

HOLM_EXPORT int32_t STDCALL setObject(jobject obj) { return sorrel::HandleOfObject(obj); }

}  // extern "C"

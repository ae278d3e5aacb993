// What libsedge.so exports to a front end besides its plug-in entry: object
// tests, plain values, type names, windows and arrays (sedge/sedge.h has the
// contracts).
#include <algorithm>
#include <cstring>
#include <string>

#include "holm/host/wtext.h"
#include "sedge.h"
#include "sedge/sedge.h"

namespace {

// The .NET peer of a live object of this bridge; null for anything else.
CMType* ArrayPeer(_hobject* obj) {
    return sedge::LiveDotNetRecord(obj) && obj->peer ? static_cast<CMType*>(obj->peer) : nullptr;
}

}  // namespace

using namespace sedge;

extern "C" {

int32_t SedgeOwns(const _hobject* obj) { return obj && g_state.factory && obj->factory == g_state.factory ? 1 : 0; }

int32_t SedgeValueOf(_hobject* obj, hValue* out) {
    if (!out || !LiveDotNetRecord(obj) || !obj->peer) return 0;
    return static_cast<CMType*>(obj->peer)->_ValueOf(out);
}

int32_t SedgeSameObject(_hobject* a, _hobject* b) {
    if (!LiveDotNetRecord(a) || !LiveDotNetRecord(b)) return 0;
    auto* pa = static_cast<CMType*>(a->peer);
    auto* pb = static_cast<CMType*>(b->peer);
    if (!pa || !pb || !pa->instance || !pb->instance || !pa->_HasInstance() || !pb->_HasInstance()) return 0;
    return *pa->instance == *pb->instance;
}

int32_t SedgeOutCount(_hobject* obj, const hMethod* m) {
    return obj && m && g_state.factory && obj->factory == g_state.factory ? OutParameterCount(m) : 0;
}

int32_t SedgeTakeOutValues(_hobject* obj, const hMethod* m, hValue* out, int32_t capacity) {
    if (!SedgeOutCount(obj, m) || !LiveDotNetRecord(obj)) return -1;
    const int32_t n = CMType::TakeOutValues(static_cast<CMObject*>(m->pluginData), out, capacity);
    ClearError();
    return n;
}

int32_t SedgePumpWindows() { return CMType::PumpWindows(); }

int32_t SedgePooledBlocks() { return PooledBlocks(); }

int32_t SedgeTypeName(_hobject* obj, char* buf, int32_t size) {
    if (buf && size > 0) buf[0] = 0;
    CMType* peer = ArrayPeer(obj);
    if (!peer || !peer->instance || !buf || size <= 0) return 0;
    const LWideString name = peer->instance->TypeFullName();
    ClearError();
    const std::string text =
        name.buffer && name.length > 0 ? holm::wtext::ToUtf8(std::u16string(name.buffer, size_t(name.length))) : "";
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return int32_t(n);
}

int32_t SedgeArrayLength(_hobject* obj) {
    CMType* peer = ArrayPeer(obj);
    return peer ? peer->_ArrayLength() : -1;
}

int32_t SedgeArrayGet(_hobject* obj, int32_t index, hValue* out) {
    CMType* peer = ArrayPeer(obj);
    const int32_t n = peer ? peer->_ArrayLength() : -1;
    if (n < 0 || !out) {
        ReportError("not an array");
        return kTakenFailed;
    }
    if (index < 0 || index >= n) return kTakenNull;
    return peer->_ArrayGet(index, out);
}

int32_t SedgeArraySet(_hobject* obj, int32_t index, hValue* value) {
    CMType* peer = ArrayPeer(obj);
    const int32_t n = peer ? peer->_ArrayLength() : -1;
    if (n < 0 || !value) {
        ReportError("not an array");
        return 0;
    }
    if (index < 0 || index >= n) {
        ReportError("index " + std::to_string(index + 1) + " is outside the array (1 to " + std::to_string(n) + ")");
        return 0;
    }
    return peer->_ArraySet(index, value) ? 1 : 0;
}

}  // extern "C"

// What libsedge.so exports to a front end besides its plug-in entry: object
// tests, plain values, type names, windows and arrays (sedge/sedge.h has the
// contracts).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "holm/host/wtext.h"
#include "sedge.h"
#include "sedge/sedge.h"

namespace {

// The .NET peer of a live object of this bridge; null for anything else.
CMType* ArrayPeer(_hobject* obj) {
    // Any live record of this bridge qualifies, array or not: LiveDotNetRecord requires that the
    // environment knows the object's id and that it was made by this bridge's factory, and then
    // only a non-null peer is returned.
    return sedge::LiveDotNetRecord(obj) && obj->peer ? static_cast<CMType*>(obj->peer) : nullptr;
}

}  // namespace

using namespace sedge;

namespace {

// Whether `indexes` name an element of an array of these lengths (reported
// when not).
bool Inside(const std::vector<int32_t>& lengths, const int32_t* indexes, int32_t count) {
    // The count must equal the array's rank, and a null index list passes only when the count is
    // zero.
    if (count != int32_t(lengths.size()) || (!indexes && count > 0)) {
        ReportError("the array has " + std::to_string(lengths.size()) + " dimensions, " + std::to_string(count) +
                    " indexes given");
        return false;
    }
    for (int32_t d = 0; d < count; ++d)
        if (indexes[d] < 0 || indexes[d] >= lengths[size_t(d)]) {
            // Indexes are reported counting from 1. For example, index 3 of dimension 0 in a
            // 3-long dimension reads "index 4 of dimension 1 is outside the array (1 to 3)". The
            // int64_t widening keeps the +1 from overflowing.
            ReportError("index " + std::to_string(int64_t(indexes[d]) + 1) + " of dimension " + std::to_string(d + 1) +
                        " is outside the array (1 to " + std::to_string(lengths[size_t(d)]) + ")");
            return false;
        }
    return true;
}

// The lengths of a .NET array's dimensions; empty (reported) for anything
// else.
std::vector<int32_t> Shape(CMType* peer) {
    // A rank of 8 or less is answered in one call. A larger returned rank is taken as the full
    // rank, and a second call fills a vector of that size.
    int32_t some[8];
    const int32_t rank = peer ? peer->_ArrayShape(some, 8) : -1;
    // A rank of 0 also gives an empty vector, but without a report. Callers treat any empty result
    // as failure.
    if (rank < 0) {
        ReportError("not an array");
        return {};
    }
    std::vector<int32_t> lengths(size_t(rank), 0);
    if (rank <= 8) std::copy(some, some + rank, lengths.begin());
    else peer->_ArrayShape(lengths.data(), rank);
    return lengths;
}

}  // namespace

extern "C" {

// This test compares only the factory, without the liveness check that LiveDotNetRecord adds.
int32_t SedgeOwns(const _hobject* obj) { return obj && g_state.factory && obj->factory == g_state.factory ? 1 : 0; }

int32_t SedgeValueOf(_hobject* obj, hValue* out) {
    if (!out || !LiveDotNetRecord(obj) || !obj->peer) return 0;
    return static_cast<CMType*>(obj->peer)->_ValueOf(out);
}

int32_t SedgeSameObject(_hobject* a, _hobject* b) {
    if (!LiveDotNetRecord(a) || !LiveDotNetRecord(b)) return 0;
    auto* pa = static_cast<CMType*>(a->peer);
    auto* pb = static_cast<CMType*>(b->peer);
    // Both peers need a .NET instance; two class objects without instances never compare equal.
    if (!pa || !pb || !pa->instance || !pb->instance || !pa->_HasInstance() || !pb->_HasInstance()) return 0;
    return *pa->instance == *pb->instance;
}

int32_t SedgeOutCount(_hobject* obj, const hMethod* m) {
    return obj && m && g_state.factory && obj->factory == g_state.factory ? OutParameterCount(m) : 0;
}

int32_t SedgeTakeOutValues(_hobject* obj, const hMethod* m, hValue* out, int32_t capacity) {
    // Gives -1 when the method has no by-reference parameters or the object is not live. The
    // ClearError after TakeOutValues drops any error teasel left behind.
    if (!SedgeOutCount(obj, m) || !LiveDotNetRecord(obj)) return -1;
    const int32_t n = CMType::TakeOutValues(static_cast<CMObject*>(m->pluginData), out, capacity);
    ClearError();
    return n;
}

int32_t SedgePumpWindows() { return CMType::PumpWindows(); }

// The flag is set both here and on the .NET side so that the two stay the same.
void SedgeUseScriptRules(int32_t on) {
    g_scriptRules.store(on != 0, std::memory_order_relaxed);
    CMType::UseScriptRules(on != 0);
}

int32_t SedgePooledBlocks() { return PooledBlocks(); }

int32_t SedgeTypeName(_hobject* obj, char* buf, int32_t size) {
    // The buffer is emptied first, so every failing return still leaves a terminated empty text.
    if (buf && size > 0) buf[0] = 0;
    CMType* peer = ArrayPeer(obj);
    if (!peer || !peer->instance || !buf || size <= 0) return 0;
    const LWideString name = peer->instance->TypeFullName();
    ClearError();
    const std::string text =
        name.buffer && name.length > 0 ? holm::wtext::ToUtf8(std::u16string(name.buffer, size_t(name.length))) : "";
    // The UTF-8 name is cut to size - 1 bytes and the byte count is returned. For example, size 5
    // and "System.Int32" give "Syst" and 4.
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
    // An out-of-range read gives kTakenNull without a report, while SedgeArraySet reports the same
    // case as an error.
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

int32_t SedgeArrayShape(_hobject* obj, int32_t* lengths, int32_t max) {
    CMType* peer = ArrayPeer(obj);
    return peer ? peer->_ArrayShape(lengths, max) : -1;
}

int32_t SedgeArrayGetAt(_hobject* obj, const int32_t* indexes, int32_t count, hValue* out) {
    CMType* peer = ArrayPeer(obj);
    const std::vector<int32_t> lengths = Shape(peer);
    // Shape and Inside check and report the indexes before teasel is asked. Any negative answer
    // from _ArrayGetAt becomes kTakenFailed.
    if (lengths.empty() || !out || !Inside(lengths, indexes, count)) return kTakenFailed;
    return peer->_ArrayGetAt(indexes, count, out) < 0 ? kTakenFailed : kTakenValue;
}

int32_t SedgeArraySetAt(_hobject* obj, const int32_t* indexes, int32_t count, hValue* value) {
    CMType* peer = ArrayPeer(obj);
    const std::vector<int32_t> lengths = Shape(peer);
    if (lengths.empty() || !value || !Inside(lengths, indexes, count)) return 0;
    return peer->_ArraySetAt(indexes, count, value) ? 1 : 0;
}

int32_t SedgeThrown(const char* errorText, hValue* out) {
    if (!errorText || !out) return 0;
    const std::u16string text = holm::wtext::FromUtf8(errorText);
    // The UTF-8 error text is widened for teasel, and only an answer of exactly 1 counts as
    // success.
    return TeaselThrown(text.c_str(), out) == 1 ? 1 : 0;
}

}  // extern "C"

// Arrays of any number of dimensions on a peer's instance: their shape, and
// elements by one index per dimension (Dimensions.cs).
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

#include "mono_runtime.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

// Builds an int32[] of the given indexes for the managed call; a count of zero or less gives an
// empty array, so {2, 0} becomes [2, 0].
MonoArray* Indexes(const int32_t* indexes, int32_t count) {
    MonoArray* at = mono_array_new(Domain(), mono_get_int32_class(), uintptr_t(count > 0 ? count : 0));
    for (int32_t d = 0; d < count; ++d) mono_array_set(at, int32_t, d, indexes[d]);
    return at;
}

}  // namespace

// Returns the rank, or -1 without an instance or shape, and copies at most max lengths: a 3×4
// array with max 1 gives lengths[0] = 3 and returns 2.
int32_t CMType::_ArrayShape(int32_t* lengths, int32_t max) const {
    if (!instance) return -1;
    Managed managed;
    MonoObject* obj = managed ? Target(instance->handle) : nullptr;
    if (!obj) return -1;
    MonoArray* shape = Call(T().arrayShape, obj);
    if (!shape) return -1;
    const auto rank = int32_t(mono_array_length(shape));
    for (int32_t d = 0; d < rank && d < max && lengths; ++d) lengths[d] = mono_array_get(shape, int32_t, d);
    return rank;
}

int32_t CMType::_ArrayGetAt(const int32_t* indexes, int32_t count, hValue* out) {
    if (!instance || !out || (!indexes && count > 0)) return -1;
    Managed managed;
    MonoObject* obj = managed ? Target(instance->handle) : nullptr;
    if (!obj) return -1;
    // Clears any earlier failure so the check after the call sees only this one.
    TakeFailure();
    MonoObject* element = Call(T().arrayGetAt, obj, Indexes(indexes, count));
    if (TakeFailure()) return -1;
    // A null element gives 0, apart from failure's -1, and leaves out unchanged.
    if (!element) return 0;
    Translate1DotNET2Arg(out, element);
    return 1;
}

bool CMType::_ArraySetAt(const int32_t* indexes, int32_t count, hValue* value) {
    if (!instance || !value || (!indexes && count > 0)) return false;
    Managed managed;
    MonoObject* obj = managed ? Target(instance->handle) : nullptr;
    if (!obj) return false;
    TakeFailure();
    // Translating first lets ValueRefusal read the table refusal that translation records.
    MonoObject* element = Translate1Arg2DotNET(value, nullptr);
    if (const std::string why = ValueRefusal(value, "the value"); !why.empty()) {
        ReportError(why);
        return false;
    }
    const bool done = Call(T().arraySetAt, obj, Indexes(indexes, count), element) != 0;
    // Clears this call's failure; the result rests on the call's return.
    TakeFailure();
    return done;
}

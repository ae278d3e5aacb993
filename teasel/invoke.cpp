// Calls and properties: methods (and delegated calls) on a peer's instance,
// properties and public fields read and written, and the elements of
// arrays of one dimension; the values go through convert.cpp.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

#include "mono_runtime.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

// The method's result into `result`, unless the call failed or gave nothing.
void TakeResult(MonoObject* r, hValue* result) {
    if (TakeFailure() || !r || !result) return;
    Translate1DotNET2Arg(result, r);
}

}  // namespace

void CMType::_Invoke(CMObject* method, hAutoArg* args, hValue* result) {
    Managed managed;
    if (!managed || !method) return;
    MonoArray* types = nullptr;
    MonoArray* values = ConvertArguments(args, &types);
    TakeFailure();
    MonoObject* r = Call(T().invoke, Target(method->handle), instance ? Target(instance->handle) : nullptr, values, types);
    TakeResult(r, result);
}

int32_t CMType::_ArrayLength() const {
    if (!instance) return -1;
    Managed managed;
    MonoObject* obj = managed ? Target(instance->handle) : nullptr;
    if (!obj) return -1;
    return CallOr(int32_t(-1), T().arrayLength, obj);
}

int32_t CMType::_ArrayGet(int32_t index, hValue* out) {
    if (!instance || !out) return -1;
    Managed managed;
    MonoObject* obj = managed ? Target(instance->handle) : nullptr;
    if (!obj) return -1;
    TakeFailure();
    MonoObject* element = Call(T().arrayGet, obj, index);
    if (TakeFailure()) return -1;
    if (!element) return 0;
    Translate1DotNET2Arg(out, element);
    return 1;
}

bool CMType::_ArraySet(int32_t index, hValue* value) {
    if (!instance || !value) return false;
    Managed managed;
    MonoObject* obj = managed ? Target(instance->handle) : nullptr;
    if (!obj) return false;
    TakeFailure();
    const bool done = Call(T().arraySet, obj, index, Translate1Arg2DotNET(value, nullptr)) != 0;
    TakeFailure();
    return done;
}

void CMType::_InvokeDelegate(CMObject* method, wchar16* a, wchar16* b, wchar16* c, hValue* result) {
    Managed managed;
    if (!managed || !method) return;
    MonoArray* values = mono_array_new(Domain(), mono_get_object_class(), 3);
    mono_array_setref(values, 0, NewString(a ? a : u""));
    mono_array_setref(values, 1, NewString(b ? b : u""));
    mono_array_setref(values, 2, NewString(c ? c : u""));
    TakeFailure();
    MonoObject* r = Call(T().invoke, Target(method->handle), instance ? Target(instance->handle) : nullptr, values,
                         static_cast<MonoArray*>(nullptr));
    TakeResult(r, result);
}

void CMType::_GetField(CMPropertyInfo* property, hValue* result) {
    Managed managed;
    if (!managed || !property || !result) return;
    TakeFailure();
    MonoObject* value = Call(T().getValue, Target(property->handle), instance ? Target(instance->handle) : nullptr);
    if (TakeFailure()) return;
    if (!value) {
        result->Reset();  // a null property value: no value (null has no type to convert by)
        return;
    }
    Translate1DotNET2Arg(result, value);
}

void CMType::_SetField(CMPropertyInfo* property, hValue* value) {
    Managed managed;
    if (!managed || !property || !value) return;
    Call(T().setValue, Target(property->handle), instance ? Target(instance->handle) : nullptr,
         Translate1Arg2DotNET(value, nullptr));
}

// Calls and properties: methods (and delegated calls) on a peer's instance,
// properties and public fields read and written, and the elements of
// arrays of one dimension; the values go through convert.cpp.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

#include <cstring>

#include "mono_runtime.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

// The method's result into `result`, unless the call failed or gave nothing.
void TakeResult(MonoObject* r, hValue* result) {
    // The failure is taken first, so a failed call's result is never translated; a null r (a void
    // method or a null return) leaves `result` as the caller gave it.
    if (TakeFailure() || !r || !result) return;
    Translate1DotNET2Arg(result, r);
}

// A call's arguments as the words Bridge.InvokeSlots reads: kind, bits,
// text address, text length per argument. False when an argument is of
// another kind (a table, an object): such calls go the general way.
constexpr int kSlotArguments = 16;

// Each argument takes four words at s[4*i], so the caller must give room for 4*count words.
// Example: (5, "ab") gives {1,5,0,0, 3,0,address,2}. Kind codes are 1 int, 2 double, 3 text, 4
// float, 5 short, 6 character, 7 byte, 8 or 10 unsigned, and 9 a 64-bit number.
bool FillSlots(const hAutoArg* args, int64_t* s) {
    for (int i = 0; i < args->count; ++i, s += 4) {
        const hValue* v = args->items[i];
        // The words are cleared first, so a missing item or a void value goes as kind 0 with every
        // word zero.
        s[0] = 0;
        s[1] = 0;
        s[2] = 0;
        s[3] = 0;
        if (!v) continue;
        switch (v->kind) {
            case 0:
            case HVK_VOID: break;
            case HVK_INT: s[0] = 1, s[1] = v->Payload<int32_t>(); break;
            case HVK_DOUBLE:
            case HVK_LDOUBLE: {
                const double d = v->Payload<double>();
                s[0] = 2;
                // The double's bits are copied into the word, not converted to an integer, so the
                // managed side can read back the same double.
                std::memcpy(&s[1], &d, sizeof d);
                break;
            }
            case HVK_WSTRING: {
                const LWideString* text = v->string;
                s[0] = 3;
                // An empty or missing text still gets a non-null address (the static empty buffer)
                // with length 0.
                if (text && text->buffer && text->length > 0) {
                    s[2] = int64_t(reinterpret_cast<intptr_t>(text->buffer));
                    s[3] = text->length;
                } else {
                    static const wchar16 empty[1] = {0};
                    s[2] = int64_t(reinterpret_cast<intptr_t>(empty));
                }
                break;
            }
            case HVK_FLOAT: {
                // A float is widened to double for the bits word; kind 4 still marks it as a
                // float.
                const double d = v->Payload<float>();
                s[0] = 4;
                std::memcpy(&s[1], &d, sizeof d);
                break;
            }
            case HVK_SHORT: s[0] = 5, s[1] = v->Payload<int16_t>(); break;
            case HVK_WCHAR: s[0] = 6, s[1] = v->Payload<uint16_t>(); break;
            case HVK_BYTE: s[0] = 7, s[1] = v->Payload<uint8_t>(); break;
            // The same unsigned payload goes as kind 10 or 8, depending on whether script rules
            // are on.
            case HVK_UINT:
                s[0] = ScriptRules() ? 10 : 8;  // a script's boolean is a Boolean
                s[1] = v->Payload<uint32_t>();
                break;
            // An unsigned 64-bit value keeps its bits in the signed word; 2^64-1 is stored as -1.
            case HVK_INT64: s[0] = 9, s[1] = int64_t(v->Payload<uint64_t>()); break;
            // One argument of another kind sends the whole call the general way; the words already
            // filled are then unused.
            default: return false;
        }
    }
    return true;
}

// A number InvokeSlots put in its result words, as Translate1DotNET2Arg
// would have made it from the boxed number.
void TakeSlotResult(const int64_t* r, hValue* result) {
    // The double is read for every kind, but only kinds 2 and 4 use it.
    double d = 0;
    std::memcpy(&d, &r[1], sizeof d);
    // The result is reset first, so a kind not listed below leaves it with no value.
    result->Reset();
    switch (r[0]) {
        // The word is cut to 32 bits; kind 1 is an int.
        case 1: *result = int(int32_t(r[1])); break;
        case 2: *result = d; break;
        case 4: *result = float(d); break;
        case 5: *result = short(int16_t(r[1])); break;
        case 6: *result = int(uint16_t(r[1])); break;  // a character's code, 0 to 65535
        default: break;
    }
}

}  // namespace

// Up to 16 arguments, all of slot kinds, go through invokeSlots as plain words. For example, three
// ints take that path, while any table argument makes FillSlots fail and the call goes through
// ConvertArguments and invoke.
void CMType::_Invoke(CMObject* method, hAutoArg* args, hValue* result) {
    Managed managed;
    if (!managed || !method) return;
    // A missing argument record or a negative count counts as no arguments.
    const int argc = args && args->count > 0 ? args->count : 0;
    int64_t slots[4 * kSlotArguments];
    // With no arguments FillSlots is skipped, so `args` may be null there.
    if (argc <= kSlotArguments && (argc == 0 || FillSlots(args, slots))) {
        int64_t r[2] = {0, 0};
        // An earlier failure is cleared, so the check after the call sees only this call's
        // failure.
        TakeFailure();
        MonoObject* o = Call(T().invokeSlots, Target(method->handle), instance ? Target(instance->handle) : nullptr,
                             static_cast<void*>(slots), int32_t(argc), static_cast<void*>(r));
        if (TakeFailure() || !result) return;
        // r[0] is non-zero only when the bridge put a number in r; otherwise the boxed result, if
        // there is one, is translated.
        if (r[0] != 0) TakeSlotResult(r, result);
        else if (o) Translate1DotNET2Arg(result, o);
        return;
    }
    MonoArray* types = nullptr;
    MonoArray* values = ConvertArguments(args, &types);
    // This clears what came before, so TakeResult judges only the invoke call.
    TakeFailure();
    MonoObject* r = Call(T().invoke, Target(method->handle), instance ? Target(instance->handle) : nullptr, values, types);
    TakeResult(r, result);
}

// The length, or -2 for an array of several dimensions, comes from the bridge's arrayLength. -1
// means no instance, no runtime scope or a null target.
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
    // A null element leaves `out` untouched and returns 0.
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
    MonoObject* element = Translate1Arg2DotNET(value, nullptr);
    // A value that cannot be converted is reported and nothing is written.
    if (const std::string why = ValueRefusal(value, "the value"); !why.empty()) {
        ReportError(why);
        return false;
    }
    // The bridge's non-zero answer means the element was written; its failure is taken after the
    // call.
    const bool done = Call(T().arraySet, obj, index, element) != 0;
    TakeFailure();
    return done;
}

void CMType::_InvokeDelegate(CMObject* method, wchar16* a, wchar16* b, wchar16* c, hValue* result) {
    Managed managed;
    if (!managed || !method) return;
    // The three texts go as a three-element object array, with a null text passed as "", and with
    // no types array.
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
    int64_t r[2] = {0, 0};
    // getValueSlots returns a number in r without boxing it, the same way invokeSlots does.
    MonoObject* value = Call(T().getValueSlots, Target(property->handle),
                             instance ? Target(instance->handle) : nullptr, static_cast<void*>(r));
    if (TakeFailure()) return;
    if (r[0] != 0) {
        TakeSlotResult(r, result);
        return;
    }
    if (!value) {
        result->Reset();  // a null property value: no value (null has no type to convert by)
        return;
    }
    Translate1DotNET2Arg(result, value);
}

void CMType::_SetField(CMPropertyInfo* property, hValue* value) {
    Managed managed;
    if (!managed || !property || !value) return;
    MonoObject* v = Translate1Arg2DotNET(value, nullptr);
    // A refused value is reported and the property is left as it was.
    if (const std::string why = ValueRefusal(value, "the value"); !why.empty()) {
        ReportError(why);
        return;
    }
    Call(T().setValue, Target(property->handle), instance ? Target(instance->handle) : nullptr, v);
}

int32_t STDCALL CMType::RequiredArguments(CMObject* member) {
    Managed managed;
    // Without a runtime scope or a member, the answer is 0.
    if (!managed || !member) return 0;
    const int32_t n = CallOr(int32_t(0), T().requiredArguments, Target(member->handle));
    TakeFailure();
    return n;
}

int32_t STDCALL CMType::TakeOutValues(CMObject* method, hValue* values, int32_t capacity) {
    // While the runtime is not running, no _Invoke can have left values, so -1 is returned before
    // a Managed scope is entered.
    if (!method || !Running()) return -1;
    Managed managed;
    if (!managed) return -1;
    MonoArray* outs = Call(T().takeOuts, Target(method->handle));
    TakeFailure();
    if (!outs) return -1;
    const auto n = int32_t(mono_array_length(outs));
    // At most `capacity` values are written. A method with three out parameters and capacity 2
    // fills values[0] and values[1] and still returns 3; a null `values` receives nothing.
    for (int32_t i = 0; i < n && i < capacity && values; ++i) {
        MonoObject* o = mono_array_get(outs, MonoObject*, i);
        if (o) Translate1DotNET2Arg(&values[i], o);
        else values[i].Reset();
    }
    return n;
}

// Delegated calls: .NET code installs one of its methods as a method of a
// script object (through teasel's S_DelegatedStdcall); when a script calls
// it, the .NET method gets the caller's reference text, its own name and
// the script's arguments as one argument text ("5,\"a b\",2.500000").
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "holm/host/wtext.h"
#include "sedge.h"
#include "teasel/entry_points.h"

namespace sedge {

namespace {

wchar16 kTrue[] = u"TRUE";
wchar16 kFalse[] = u"FALSE";

// The longest delegated method name: its block holds 31 characters and the
// terminator.
constexpr size_t kNameLimit = 31;

void Append(std::u16string& out, const char* ascii) {
    for (const char* p = ascii; *p; ++p) out += char16_t(*p);
}

}  // namespace

bool FormatValueText(const hValue* v, std::u16string& out) {
    char buf[64];
    switch (v ? v->kind : 0) {
        case HVK_UINT: std::snprintf(buf, sizeof buf, "%d", v->Payload<int32_t>()); break;
        case HVK_BYTE: std::snprintf(buf, sizeof buf, "%u", unsigned(v->Payload<uint8_t>())); break;
        case HVK_WCHAR: std::snprintf(buf, sizeof buf, "%u", unsigned(v->Payload<uint16_t>())); break;
        case HVK_SHORT: std::snprintf(buf, sizeof buf, "%d", int(v->Payload<int16_t>())); break;
        case HVK_FLOAT: std::snprintf(buf, sizeof buf, "%f", double(v->Payload<float>())); break;
        case HVK_DOUBLE: std::snprintf(buf, sizeof buf, "%f", v->Payload<double>()); break;
        case HVK_INT: std::snprintf(buf, sizeof buf, "%d", v->Payload<int32_t>()); break;
        case HVK_INT64: std::snprintf(buf, sizeof buf, "%" PRId64, v->Payload<int64_t>()); break;
        case HVK_WSTRING: {
            // The text as it is, in double quotes; a string without storage
            // is the empty text.
            const LWideString* s = v->string;
            out += u'"';
            if (s && s->buffer) out.append(s->buffer, size_t(s->length));
            out += u'"';
            return true;
        }
        case HVK_ASTRING: {
            // A narrow text (a host may lend one) is a text too.
            const char* t = v->string ? nullptr : v->AStringPointer();
            out += u'"';
            if (v->string && v->string->buffer) out.append(v->string->buffer, size_t(v->string->length));
            else if (t) out += holm::wtext::FromUtf8(t, std::strlen(t));
            out += u'"';
            return true;
        }
        default: return false;
    }
    Append(out, buf);
    return true;
}

void AppendArgumentsText(const hAutoArg* args, std::u16string& out) {
    const int n = args ? args->count : 0;
    for (int i = 0; i < n; ++i)
        if (FormatValueText(args->items[i], out) && i + 1 < n) out += u',';
}

wchar16* STDCALL DelegateEntry(wchar16* objectRef, wchar16* methodName, wchar16* description, int32_t,
                               CMObject* provider, wchar16* targetMethod) {
    // The provider's peer is this call's until the wrapped provider holds it.
    std::unique_ptr<CMType> peer(reinterpret_cast<CMType*>(provider));
    hEnv* env = g_state.env;
    hFactory* fac = g_state.factory;
    const int64_t id = TeaselReferenceId(objectRef);
    // The target first: a call that installs nothing leaves nothing behind
    // (the provider's peer is this call's to free then).
    _hobject* target = id && env ? env->table->ObjectById(env, uint64_t(id)) : nullptr;
    auto refuse = [&](const std::string& why) {
        if (!why.empty()) ReportError(why);
        peer.reset();
        return kFalse;
    };
    if (!target) return refuse(id ? "delegated call: no object " + std::to_string(id) : "");
    if (!methodName || !*methodName || std::char_traits<char16_t>::length(methodName) > kNameLimit)
        return refuse("delegated call: the method name must have 1 to " + std::to_string(kNameLimit) + " characters");
    if (!targetMethod || !*targetMethod) return refuse("delegated call: no .NET method named");
    hFactory* tf = target->factory ? target->factory : fac;
    if (!peer || !fac || !tf) return refuse("delegated call: no provider");
    _hobject* wrapped = WrapDotNETPeer(fac, peer.get());
    if (!wrapped) return refuse("delegated call: the provider cannot be wrapped");
    peer.release();  // the wrapped provider's
    wchar16* name = KeepText(target, methodName, 33);  // room for 31 characters and the terminator
    const size_t descriptionUnits = (description ? std::char_traits<char16_t>::length(description) : 0) + 1;
    wchar16* signature = KeepText(target, description ? description : u"", descriptionUnits);
    if (!name || !signature) return kFalse;
    tf->table->RegisterMethod(tf, target, wrapped, nullptr, 2, reinterpret_cast<void*>(DelegateBody), name,
                              signature, HVK_VOID, 0);
    env->table->ObjectId(env, wrapped);
    if (hField* f = AddField(wrapped, u"_RecvMethodName", nullptr, nullptr, nullptr, HVK_WSTRING)) {
        hVM* vm = g_state.vm;
        if (!f->value.string) f->value.string = vm->table->CreateString(vm, wrapped);
        if (f->value.string) *f->value.string = targetMethod;
        f->value.kind = HVK_WSTRING;
    }
    return kTrue;
}

void STDCALL DelegateBody(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result) {
    hFactory* fac = self ? self->factory : nullptr;
    if (!fac || !method) return;
    hField* field = fac->table->LookupField(fac, self, u"_RecvMethodName");
    const LWideString* name = field ? field->value.string : nullptr;
    if (!name || !name->buffer) return;
    const std::u16string methodName(name->buffer, size_t(name->length));
    hMethod* target = fac->table->LookupMethod(fac, self, methodName.c_str(), method->signature);
    if (!target || !target->pluginData) {
        ReportError("delegated call: the provider has no method " + holm::wtext::ToUtf8(methodName) + "(" +
                    holm::wtext::ToUtf8(method->signature ? method->signature : u"") + ")");
        return;
    }
    std::u16string reference = TeaselReferenceText(caller);
    std::u16string text;
    AppendArgumentsText(args, text);
    std::u16string nameCopy = methodName;
    static_cast<CMType*>(self->peer)
        ->_InvokeDelegate(static_cast<CMObject*>(target->pluginData), reference.data(), nameCopy.data(), text.data(),
                          result);
}

}  // namespace sedge

// The string-keyed entry points: .NET code (or native code) reaches the
// script world by class names, object reference texts ("obj_<id>") and
// argument texts, without holding a native pointer.
//
// Native form: UTF-16 texts in; a text returned is kept per thread by this
// library and stays valid until the calling thread's next call of one of
// these functions (ShareExists returns host memory the caller frees with the
// VM's Free). Managed form: the static class Teasel.Script, whose methods
// take and return System.String (internal calls into these functions).
//
// Texts beyond their limits are refused, never cut (a cut name would name
// another object, method or file): the call does nothing, returns its
// failure value and says why in the host's error slot.
#include <mono/metadata/object.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "mono_runtime.h"
#include "parser/parser.h"
#include "runtime_vars.h"
#include "teasel/teasel.h"
#include "teasel/entry_points.h"

using namespace teasel;

namespace {

// The limits of the texts, in characters without the terminator.
constexpr size_t kFileLimit = 259;
constexpr size_t kNameLimit = 255;
constexpr size_t kMemberLimit = 127;
constexpr size_t kDelegatedObjectLimit = 63;

thread_local std::u16string t_result;

const wchar16* Result(std::u16string text) {
    t_result = std::move(text);
    return t_result.c_str();
}

// A text within its limit; false (reported) for a missing or longer one.
bool Within(const wchar16* text, size_t limit, const char* what) {
    if (!text) {
        ReportError(std::string(what) + ": no text given");
        return false;
    }
    const size_t n = std::char_traits<char16_t>::length(text);
    if (n > limit) {
        ReportError(std::string(what) + ": longer than " + std::to_string(limit) + " characters");
        return false;
    }
    return true;
}

std::u16string Decimal(uint64_t id) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRIu64, id);
    std::u16string out = u"obj_";
    for (const char* p = digits; *p; ++p) out += char16_t(*p);
    return out;
}

}  // namespace

std::u16string TeaselReferenceText(_hobject* obj) {
    hEnv* env = g_RuntimeVars.env;
    return Decimal(obj && env ? env->table->ObjectId(env, obj) : 0);
}

int64_t TeaselReferenceId(const wchar16* text) {
    if (!text) return 0;
    // The first four characters are skipped uncompared; a shorter text has
    // no number.
    for (int i = 0; i < 4; ++i)
        if (!text[i]) return 0;
    const wchar16* p = text + 4;
    while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    uint64_t value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + uint64_t(*p - u'0');  // wraps as _wtoi64 does
    return negative ? int64_t(0 - value) : int64_t(value);
}

_hobject* TeaselObjectOf(const wchar16* text) {
    hEnv* env = g_RuntimeVars.env;
    const int64_t id = TeaselReferenceId(text);
    return env && id ? env->table->ObjectById(env, uint64_t(id)) : nullptr;
}

extern "C" {

void* STDCALL S_LoadBridge(hVM* vm, const wchar16* file, const wchar16* param) {
    if (!vm || !Within(file, kFileLimit, "S_LoadBridge file") || !Within(param, kFileLimit, "S_LoadBridge text"))
        return nullptr;
    const std::u16string f(file), p(param);
    return vm->table->LoadBridge(vm, f.c_str(), p.c_str());
}

const wchar16* STDCALL S_GetSharedObject(const wchar16* name) {
    hEnv* env = g_RuntimeVars.env;
    if (!env || !Within(name, kNameLimit, "S_GetSharedObject")) return Result(u"obj_0");
    return Result(TeaselReferenceText(env->table->SharedObject(env, name)));
}

const wchar16* STDCALL S_DefaultNewObject(const wchar16* className, const wchar16* param) {
    hVM* vm = g_RuntimeVars.vm;
    if (!vm || !Within(className, kNameLimit, "S_DefaultNewObject")) return Result(u"");
    hAutoArg args;
    args.owns = 1;
    ParseArgumentW(param ? param : u"", &args);
    hEnv* env = vm->env;  // the VM's own environment
    _hobject* obj = env ? env->table->CreateObject(env, nullptr, className, &args) : nullptr;
    args.Clear();
    return Result(obj ? TeaselReferenceText(obj) : u"");
}

const wchar16* STDCALL S_Invoke(const wchar16* sender, const wchar16* host, const wchar16* method,
                                const wchar16* param) {
    if (!g_RuntimeVars.env || !Within(sender, kMemberLimit, "S_Invoke sender") ||
        !Within(host, kMemberLimit, "S_Invoke target") || !Within(method, kMemberLimit, "S_Invoke method"))
        return Result(u"");
    _hobject* caller = TeaselObjectOf(sender);
    _hobject* target = TeaselObjectOf(host);
    if (!target) return Result(u"");
    hAutoArg args;
    args.owns = 1;
    ParseArgumentW(param ? param : u"", &args);
    hValue result;
    hFactory* factory = target->factory;
    hEnv* env = factory && factory->env ? factory->env : g_RuntimeVars.env;
    env->table->Invoke(env, factory, target, caller, nullptr, 0, method, &args, &result);
    std::u16string text;
    if (result.kind >= 0x10000200 && result.kind < 0x40000000) text = TeaselReferenceText(result.object);
    result.Reset();
    args.Clear();
    return Result(text);
}

const wchar16* STDCALL S_GetField(const wchar16* host, const wchar16* field) {
    if (!g_RuntimeVars.env || !Within(host, kMemberLimit, "S_GetField target") ||
        !Within(field, kMemberLimit, "S_GetField field"))
        return Result(u"");
    _hobject* target = TeaselObjectOf(host);
    if (!target || !target->factory) return Result(u"");
    hValue value;
    hFactory* factory = target->factory;
    factory->table->FetchField(factory, target, nullptr, field, &value);
    std::u16string text;
    if (value.kind >= 0x10000200) {
        const bool object = value.kind == HVK_OBJECT || value.kind == HVK_HANDLE;
        text = TeaselReferenceText(object ? value.object : nullptr);
    } else if (value.kind != HVK_WSTRING || value.string) {
        if (LWideString* s = value.AsString()) text.assign(s->buffer ? s->buffer : u"", s->buffer ? size_t(s->length) : 0);
    }
    value.Reset();
    return Result(text);
}

void STDCALL S_SetField(const wchar16* host, const wchar16* field, const wchar16* valueText) {
    if (!g_RuntimeVars.env || !Within(host, kMemberLimit, "S_SetField target") ||
        !Within(field, kMemberLimit, "S_SetField field"))
        return;
    _hobject* target = TeaselObjectOf(host);
    if (!target || !target->factory) return;
    hAutoArg args;
    args.owns = 1;
    ParseArgumentW(valueText ? valueText : u"", &args);
    hFactory* factory = target->factory;
    factory->table->WriteField(factory, target, nullptr, field, args.count > 0 ? args.items[0] : nullptr);
    args.Clear();
}

wchar16* STDCALL ShareExists(const wchar16* className, MonoObject* object, const wchar16* shareName) {
    hVM* vm = g_RuntimeVars.vm;
    hFactory* factory = g_RuntimeVars.factory;
    if (!vm || !factory || !factory->table->WrapNative || !Within(className, kNameLimit, "ShareExists class") ||
        !Within(shareName, kNameLimit, "ShareExists name"))
        return nullptr;
    CMType* peer = nullptr;
    {
        Managed managed;
        if (!managed) return nullptr;
        gcroot root(object);
        peer = CMType::WrapDotNETObject(root);
    }
    _hobject* obj = peer ? factory->table->WrapNative(factory, className, peer) : nullptr;
    if (!obj) {
        delete peer;
        return nullptr;
    }
    factory->table->ShareObject(factory, reinterpret_cast<_hobject*>(factory), obj, shareName);
    constexpr size_t kBlock = 256;
    auto* block = static_cast<wchar16*>(vm->table->Alloc(vm, nullptr, kBlock));
    if (!block) return nullptr;
    const std::u16string text = TeaselReferenceText(obj);
    const size_t n = std::min(text.size(), kBlock / sizeof(wchar16) - 1);
    std::memcpy(block, text.data(), n * sizeof(wchar16));
    block[n] = 0;
    return block;
}

void STDCALL S_DelegatedStdcall(const wchar16* delegatedObject, const wchar16* method, const wchar16* param,
                                int32_t flag, MonoObject* receiverThis, const wchar16* receiverFunc) {
    if (!fpDelegate) {
        ReportError("S_DelegatedStdcall: no delegate function recorded (the .NET plug-in is not loaded)");
        return;
    }
    if (!Within(delegatedObject, kDelegatedObjectLimit, "S_DelegatedStdcall object") ||
        !Within(method, kMemberLimit, "S_DelegatedStdcall method") ||
        !Within(receiverFunc, kMemberLimit, "S_DelegatedStdcall receiver method"))
        return;
    std::u16string o(delegatedObject), m(method), p(param ? param : u""), f(receiverFunc);
    CMType* peer = nullptr;
    {
        Managed managed;
        if (!managed) return;
        gcroot root(receiverThis);
        peer = CMType::WrapDotNETObject(root);
    }
    fpDelegate(o.data(), m.data(), p.data(), flag, reinterpret_cast<CMObject*>(peer), f.data());
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The managed form: internal calls of Teasel.Script.

namespace teasel {

namespace {

std::u16string Read(MonoString* s) {
    Managed managed;
    return s ? Chars(s) : std::u16string();
}

// A null text stays null for the limits to see.
struct Text {
    explicit Text(MonoString* s) : given(s != nullptr), text(Read(s)) {}
    const wchar16* get() const { return given ? text.c_str() : nullptr; }
    bool given;
    std::u16string text;
};

MonoString* Out(const wchar16* text) {
    Managed managed;
    return NewString(text ? text : u"");
}

}  // namespace

MonoString* ScriptGetSharedObject(MonoString* name) { return Out(S_GetSharedObject(Text(name).get())); }

MonoString* ScriptNewObject(MonoString* className, MonoString* args) {
    return Out(S_DefaultNewObject(Text(className).get(), Text(args).get()));
}

MonoString* ScriptInvoke(MonoString* sender, MonoString* target, MonoString* method, MonoString* args) {
    return Out(S_Invoke(Text(sender).get(), Text(target).get(), Text(method).get(), Text(args).get()));
}

MonoString* ScriptGetField(MonoString* target, MonoString* field) {
    return Out(S_GetField(Text(target).get(), Text(field).get()));
}

void ScriptSetField(MonoString* target, MonoString* field, MonoString* value) {
    S_SetField(Text(target).get(), Text(field).get(), Text(value).get());
}

MonoString* ScriptShare(MonoString* className, MonoObject* object, MonoString* name) {
    wchar16* block = ShareExists(Text(className).get(), object, Text(name).get());
    MonoString* text = Out(block);
    if (hVM* vm = g_RuntimeVars.vm; block && vm) vm->table->Free(vm, nullptr, block);
    return text;
}

void ScriptDelegate(MonoString* target, MonoString* method, MonoString* description, int32_t flag,
                    MonoObject* provider, MonoString* providerMethod) {
    S_DelegatedStdcall(Text(target).get(), Text(method).get(), Text(description).get(), flag, provider,
                       Text(providerMethod).get());
}

MonoBoolean ScriptLoadBridge(MonoString* file, MonoString* param) {
    return S_LoadBridge(g_RuntimeVars.vm, Text(file).get(), Text(param).get()) ? 1 : 0;
}

}  // namespace teasel

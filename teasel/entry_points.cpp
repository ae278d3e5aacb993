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

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "holm/host/host_extension.h"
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

// An argument text as host values in `args`; false (reported, with the
// entry point's name) when the lexer met an error in it: the console line
// the lexer writes stays, and the call is refused rather than made with
// the values read before the error.
bool Arguments(const wchar16* text, hAutoArg* args, const char* what) {
    LLex::Fault fault;
    ParseArgumentW(text ? text : u"", args, &fault);
    if (!fault.code) return true;
    std::string why = std::string(what) + ": bad argument text (lex error #E" + std::to_string(fault.code) +
                      " at line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ": ";
    if (fault.code == kLexErrorCharacter) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", unsigned(fault.character));
        why += "U+" + std::string(unit) + " starts no value";
        if (fault.character == u'"' || fault.character == u'\'') why += " (a literal without its closing quote)";
    } else {
        why += "a double quote in a #line file name";
    }
    ReportError(why + ")");
    args->Clear();
    return false;
}

// References handed out. Every object reference text that S_DefaultNewObject,
// S_Invoke or S_GetField returns counts here (by the object's id, never
// reused) until S_ReleaseObject gives it back. The entry points keep no host
// reference of their own: a new object stays unreferenced, as the host made
// it, for a script (holm.deref), a share or another keeper to take up; the
// last hand-out given back lets go of it, so that an object nobody took up
// ends then. Objects that end meanwhile leave entries that name nothing; they
// are swept when the table has doubled.
class HandedOut {
public:
    // Counts one hand-out of a live object; its reference text ("obj_0" for none).
    std::u16string Add(_hobject* obj) {
        hEnv* env = g_RuntimeVars.env;
        const uint64_t id = obj && env ? env->table->ObjectId(env, obj) : 0;
        if (id) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[id];
            if (counts_.size() >= sweepAt_) SweepLocked(env);
        }
        return Decimal(id);
    }

    // Gives one hand-out of the object of `id` back: false when none is
    // outstanding or the object has ended. The last one lets go of the
    // object: it ends unless another keeper holds it.
    bool Give(uint64_t id) {
        const holm::host::Extension& host = holm::host::Host();
        const auto retainById = host.retainById;
        const auto retain = host.retain;
        const auto release = host.release;
        hEnv* env = g_RuntimeVars.env;
        if (!id || !env) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = counts_.find(id);
            if (it == counts_.end()) return false;
            if (!env->table->ObjectById(env, id)) {  // ended meanwhile
                counts_.erase(it);
                return false;
            }
            if (--it->second > 0) return true;
            counts_.erase(it);
        }
        if (!release) {
            ReportError("S_ReleaseObject: the host offers no way to release an object (HolmRelease)");
            return false;
        }
        // Held for a moment, then let go: an object nobody else keeps ends.
        _hobject* obj = nullptr;
        if (retainById) {
            obj = retainById(id);  // found and held in one step: it cannot end in between
        } else if (retain) {
            obj = env->table->ObjectById(env, id);
            if (obj) retain(obj);
        }
        if (!obj) return false;
        release(obj);
        return true;
    }

private:
    void SweepLocked(hEnv* env) {
        for (auto it = counts_.begin(); it != counts_.end();)
            it = env->table->ObjectById(env, it->first) ? std::next(it) : counts_.erase(it);
        sweepAt_ = std::max<size_t>(kFirstSweep, counts_.size() * 2);
    }

    static constexpr size_t kFirstSweep = 4096;
    std::mutex mutex_;
    std::unordered_map<uint64_t, uint32_t> counts_;
    size_t sweepAt_ = kFirstSweep;
};

HandedOut& Handed() {
    static auto& handed = *new HandedOut();  // lives as long as the process: calls may come until exit
    return handed;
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
    if (!Arguments(param, &args, "S_DefaultNewObject")) return Result(u"");
    hEnv* env = vm->env;  // the VM's own environment
    _hobject* obj = env ? env->table->CreateObject(env, nullptr, className, &args) : nullptr;
    args.Clear();
    return Result(obj ? Handed().Add(obj) : u"");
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
    if (!Arguments(param, &args, "S_Invoke")) return Result(u"");
    hValue result;
    hFactory* factory = target->factory;
    hEnv* env = factory && factory->env ? factory->env : g_RuntimeVars.env;
    env->table->Invoke(env, factory, target, caller, nullptr, 0, method, &args, &result);
    std::u16string text;
    if (result.kind >= 0x10000200 && result.kind < 0x40000000) text = Handed().Add(result.object);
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
        text = Handed().Add(object ? value.object : nullptr);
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
    if (!Arguments(valueText, &args, "S_SetField")) return;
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
    std::unique_ptr<CMType> peer;
    {
        Managed managed;
        if (!managed) return nullptr;
        gcroot root(object);
        peer.reset(CMType::WrapDotNETObject(root));
    }
    _hobject* obj = peer ? factory->table->WrapNative(factory, className, peer.get()) : nullptr;
    if (!obj) return nullptr;  // the peer is freed: nobody took it
    peer.release();  // the shared object's now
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

int32_t STDCALL S_ReleaseObject(const wchar16* reference) {
    if (!Within(reference, kMemberLimit, "S_ReleaseObject")) return 0;
    return Handed().Give(uint64_t(TeaselReferenceId(reference))) ? 1 : 0;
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

MonoBoolean ScriptRelease(MonoString* reference) { return S_ReleaseObject(Text(reference).get()) ? 1 : 0; }

MonoBoolean ScriptLoadBridge(MonoString* file, MonoString* param) {
    return S_LoadBridge(g_RuntimeVars.vm, Text(file).get(), Text(param).get()) ? 1 : 0;
}

}  // namespace teasel

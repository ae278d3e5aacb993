// Script functions and delegated calls: the native function that delegated
// calls from .NET code go to (recorded by SetDelegateFuncPointer), and the
// internal calls behind Teasel.ScriptNative, through which a delegate made
// for a script function runs it, keeps it alive and lets it go.
#include <mono/metadata/object.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"

#include "mono_runtime.h"
#include "runtime_vars.h"
#include "teasel/teasel.h"

using namespace teasel;

DelegateFn fpDelegate = nullptr;

void STDCALL CMType::SetDelegateFuncPointer(DelegateFn fn) { fpDelegate = fn; }

// Script functions as delegates (Teasel.ScriptNative). Internal calls run GC
// safe: what touches managed memory enters the unsafe state; the host's
// calls stay safe.
namespace teasel {

namespace {

// Without the host's retain and release a function lives as long as its
// maker keeps it.
_hobject* ScriptObject(int64_t id) {
    hEnv* env = g_RuntimeVars.env;
    return env && id ? env->table->ObjectById(env, uint64_t(id)) : nullptr;
}

}  // namespace

void ScriptFunctionRetain(int64_t id) {
    const auto retain = holm::host::Host().retain;
    if (_hobject* o = ScriptObject(id); o && retain) retain(o);
}

void ScriptFunctionRelease(int64_t id) {
    const auto release = holm::host::Host().release;
    if (_hobject* o = ScriptObject(id); o && release) release(o);
}

int32_t ScriptFunctionParameters(int64_t id) {
    _hobject* target = ScriptObject(id);
    hFactory* factory = g_RuntimeVars.factory;
    if (!target || !factory || !factory->table->LookupMethod) return -1;
    // The front end's signature of "__call": "lua function(2)", "lua function(1,...)".
    const hMethod* call = factory->table->LookupMethod(factory, target, u"__call", nullptr);
    const std::u16string_view signature(call && call->signature ? call->signature : u"");
    const size_t open = signature.find(u'(');
    if (open == std::u16string_view::npos || open + 1 >= signature.size()) return -1;
    int32_t declared = 0;
    size_t i = open + 1;
    for (; i < signature.size() && signature[i] >= u'0' && signature[i] <= u'9' && declared < 1000; ++i)
        declared = declared * 10 + (signature[i] - u'0');
    return i == open + 1 ? -1 : declared;
}

MonoObject* ScriptFunctionCall(int64_t id, MonoArray* args, MonoString** error) {
    const auto takeError = holm::host::Host().takeError;
    hEnv* env = g_RuntimeVars.env;
    hVM* vm = g_RuntimeVars.vm;
    _hobject* target = ScriptObject(id);
    hValue values[kMaxArgs];
    hAutoArg list;
    hValue result;
    {
        Managed managed;  // the arguments are managed memory
        const size_t argc = args ? mono_array_length(args) : 0;
        const char* failure = !env || !target            ? "the script function behind this delegate has ended"
                              : argc > size_t(kMaxArgs) ? "more than 32 arguments for a script function"
                                                        : nullptr;
        if (failure) {
            *error = NewString(holm::wtext::FromUtf8(failure).c_str());
            return nullptr;
        }
        for (size_t i = 0; i < argc; ++i) {
            MonoObject* a = mono_array_get(args, MonoObject*, i);
            if (a) Translate1DotNET2Arg(&values[i], a);
            list.Append(&values[i]);
        }
    }
    if (takeError) takeError(nullptr, 0);
    env->table->Invoke(env, g_RuntimeVars.factory, target, target, nullptr, 0, u"__call", &list, &result);
    char text[2048];
    text[0] = 0;
    if (takeError) takeError(text, sizeof text);
    list.Clear();
    Managed managed;
    MonoObject* out = text[0] ? nullptr : Translate1Arg2DotNET(&result, nullptr);  // nothing is null
    // Another bridge's object (or a function, or a table holding one) has
    // no .NET form: refused rather than given as null.
    if (!text[0])
        if (const std::string why = ValueRefusal(&result, "the script function's result"); !why.empty())
            std::snprintf(text, sizeof text, "%s", why.c_str());
    if (result.string && vm) {
        vm->table->FreeString(vm, nullptr, result.string);
        result.string = nullptr;
    }
    if (text[0]) {
        *error = NewString(holm::wtext::FromUtf8(text).c_str());
        return nullptr;
    }
    return out;
}

}  // namespace teasel

// What C#'s rules decide at the boundary, asked of Teasel.Bridge: generic
// methods made concrete (their type arguments inferred from a call's
// arguments, or named), the number of parameters of delegate types, the
// types a script may not make objects of, and assemblies found by name.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

#include <atomic>
#include <cstring>
#include <string>

#include "holm/host/wtext.h"
#include "mono_runtime.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

struct LanguageThunks {
    MonoString* (*inferredParameters)(MonoObject* method, MonoArray* args, MonoArray* types, MonoException** exc);
    MonoArray* (*makeGeneric)(MonoObject* method, MonoString* typeArguments, MonoException** exc);
    int32_t (*delegateParameterCount)(MonoString* name, MonoException** exc);
    MonoString* (*creationRefusal)(MonoObject* type, MonoException** exc);
    MonoString* (*assemblyFile)(MonoString* name, MonoException** exc);
};

template <typename Fn>
void Fetch(const char* name, int params, Fn* out) {
    MonoClass* bridge = BridgeClass();
    MonoMethod* m = bridge ? mono_class_get_method_from_name(bridge, name, params) : nullptr;
    *out = m ? reinterpret_cast<Fn>(mono_method_get_unmanaged_thunk(m)) : nullptr;
}

// The entry points, fetched on first use inside a Managed scope. Threads
// that come at once each fetch them and the first to finish is kept (no
// thread waits for another while it runs managed code).
const LanguageThunks& L() {
    static std::atomic<const LanguageThunks*> kept{nullptr};
    if (const LanguageThunks* known = kept.load(std::memory_order_acquire)) return *known;
    auto* made = new LanguageThunks{};
    Fetch("InferredParameters", 3, &made->inferredParameters);
    Fetch("MakeGeneric", 2, &made->makeGeneric);
    Fetch("DelegateParameterCount", 1, &made->delegateParameterCount);
    Fetch("CreationRefusal", 1, &made->creationRefusal);
    Fetch("AssemblyFile", 1, &made->assemblyFile);
    const LanguageThunks* expected = nullptr;
    if (!kept.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete made;
        return *expected;
    }
    return *made;
}

void CopyInto(MonoString* s, LWideString* out) {
    if (!out) return;
    const std::u16string chars = Chars(s);
    out->Copy(chars.data(), int(chars.size()));
}

// A call's arguments as the call converts them, with narrow texts (which a
// front end may lend for the call) as the strings they are.
MonoArray* ArgumentsOf(hAutoArg* args, MonoArray** types) {
    MonoArray* values = ConvertArguments(args, types);
    const int n = args ? args->count : 0;
    for (int i = 0; i < n && values; ++i) {
        const hValue* v = args->items[i];
        if (!v || v->kind != HVK_ASTRING) continue;
        std::u16string text;
        if (v->string && v->string->buffer) text.assign(v->string->buffer, size_t(v->string->length));
        else if (const char* narrow = v->AStringPointer())
            text = holm::wtext::FromUtf8(narrow, std::strlen(narrow));
        mono_array_setref(values, i, NewString(text.c_str()));
    }
    return values;
}

}  // namespace

LWideString CMType::_CreationRefusal() const {
    LWideString out;
    out = u"";
    Managed managed;
    if (!managed || !L().creationRefusal) return out;
    MonoObject* type = Target(handle);
    if (!type) return out;
    CopyInto(Call(L().creationRefusal, type), &out);
    TakeFailure();
    return out;
}

bool STDCALL CMType::_InferredParameters(CMObject* method, hAutoArg* args, LWideString* params) {
    if (!method) return false;
    Managed managed;
    if (!managed || !L().inferredParameters) return false;
    MonoArray* types = nullptr;
    MonoArray* values = ArgumentsOf(args, &types);
    MonoString* text = Call(L().inferredParameters, Target(method->handle), values, types);
    TakeFailure();  // arguments that make no method are no failure here
    if (!text) return false;
    CopyInto(text, params);
    return true;
}

CMObject* STDCALL CMType::_MakeGenericMethod(CMObject* method, const wchar16* typeArguments, LWideString* params,
                                             bool* returns) {
    if (!method || !typeArguments) return nullptr;
    Managed managed;
    if (!managed || !L().makeGeneric) return nullptr;
    TakeFailure();
    MonoArray* made = Call(L().makeGeneric, Target(method->handle), NewString(typeArguments));
    if (TakeFailure() || !made || mono_array_length(made) < 3) return nullptr;
    CopyInto(mono_array_get(made, MonoString*, 1), params);
    if (returns) {
        MonoObject* box = mono_array_get(made, MonoObject*, 2);
        *returns = box && *static_cast<MonoBoolean*>(mono_object_unbox(box)) != 0;
    }
    return new CMObject(mono_array_get(made, MonoObject*, 0));
}

int32_t STDCALL CMType::DelegateParameterCount(const wchar16* name) {
    if (!name || !Running()) return -1;
    Managed managed;
    if (!managed || !L().delegateParameterCount) return -1;
    const int32_t n = CallOr(int32_t(-1), L().delegateParameterCount, NewString(name));
    TakeFailure();  // a name that resolves to nothing is no failure here
    return n;
}

bool STDCALL CMType::AssemblyFileByName(const wchar16* name, LWideString* path) {
    if (!name || !*name) return false;
    Managed managed;
    if (!managed || !L().assemblyFile) return false;
    MonoString* file = Call(L().assemblyFile, NewString(name));
    if (TakeFailure() || !file || mono_string_length(file) == 0) return false;
    CopyInto(file, path);
    return true;
}

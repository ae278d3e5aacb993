// Binding host methods to .NET events: _RegistMethod, and the native side
// of EventHandlerClass (Events.cs).
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

#include <cstdlib>
#include <cstring>

#include "event_table.h"
#include "mono_runtime.h"
#include "runtime_vars.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace teasel {

// Internal calls of Teasel.EventNative. Mono runs internal calls added by an
// embedder in the GC-safe state: what touches managed memory enters the
// unsafe state again; the host call stays safe.
MonoArray* EventHandlerTypes() {
    Managed managed;
    MonoArray* a = mono_array_new(Domain(), mono_get_string_class(), kEventHandlerTypeCount);
    for (int i = 0; i < kEventHandlerTypeCount; ++i) mono_array_setref(a, i, NewString(kEventHandlerTypes[i]));
    return a;
}

void EventRaise(void* receiver, void* caller, void* method, void* funcName) {
    (void)method;  // see below
    hEnv* env = g_RuntimeVars.env;
    hVM* vm = g_RuntimeVars.vm;
    if (!env || !funcName) return;
    // A receiver that ended (its binding not yet detached, or one of
    // another object than the event's) gets nothing.
    if (env->table->ObjectId(env, static_cast<_hobject*>(receiver)) == 0) return;
    hAutoArg args;
    hValue result;
    // The method is named, not passed as its record: the record of a script
    // method the script has replaced or removed since the binding is gone,
    // and the host would run whatever its memory then held; by name the
    // host finds the method the receiver has now (or reports none).
    env->table->Invoke(env, g_RuntimeVars.factory, static_cast<_hobject*>(receiver), static_cast<_hobject*>(caller),
                       nullptr, 0, static_cast<const wchar16*>(funcName), &args, &result);
    if (result.string && vm) {
        vm->table->FreeString(vm, nullptr, result.string);
        result.string = nullptr;
    }
    args.Clear();
}

void EventFreeName(void* funcName) { std::free(funcName); }

}  // namespace teasel

void CMType::_RegistMethod(_hobject* self, CMEventInfo* event, wchar16* funcName, _hobject* receiver, hMethod* method,
                           hFactory* factory) {
    if (!event || !funcName) return;
    Managed managed;
    if (!managed) return;
    MonoObject* target = instance ? Target(instance->handle) : nullptr;
    if (!target) return;  // no instance: nothing to bind to
    // The binding keeps its own copy of the name (the caller's text may be
    // gone by the time the event is raised); the handler frees it.
    size_t n = 0;
    while (funcName[n]) ++n;
    auto* name = static_cast<wchar16*>(std::malloc((n + 1) * sizeof(wchar16)));
    if (!name) return;
    std::memcpy(name, funcName, (n + 1) * sizeof(wchar16));
    Call(T().bindEvent, target, Target(event->handle), static_cast<void*>(self), static_cast<void*>(name),
         static_cast<void*>(receiver), static_cast<void*>(method), static_cast<void*>(factory));
}

void CMType::_UnregistMethod(CMEventInfo* event, const wchar16* funcName, _hobject* receiver) {
    if (!event || !funcName) return;
    Managed managed;
    if (!managed) return;
    MonoObject* target = instance ? Target(instance->handle) : nullptr;
    if (!target) return;  // no instance: nothing was bound
    Call(T().unbindEvent, target, Target(event->handle), static_cast<const void*>(funcName),
         static_cast<void*>(receiver));
}

void CMType::_UnregistAll(_hobject* receiver) {
    Managed managed;
    if (!managed) return;
    MonoObject* target = instance ? Target(instance->handle) : nullptr;
    if (target) Call(T().unbindAll, target, static_cast<void*>(receiver));
}

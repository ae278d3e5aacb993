// libHolm's calls: Invoke and held calls, class look-up and CreateObject, the
// script lock, and the per-thread error slot every service reports through.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "store.h"

namespace holm::store {

holm::detail::ScriptLock g_scriptLock;
HOLM_TLS bool t_scriptHeld = false;

namespace {

using holm::wtext::Equal;

// The error slot: read on every held call. The text is made on the thread's
// first error and freed when the thread ends; the calls test the plain
// pointer (a thread_local std::string would be reached through its
// initialisation guard, a call into the dynamic loader per access).
HOLM_TLS std::string* t_errorText = nullptr;

std::string& ErrorSlot() {
    if (!t_errorText) {
        struct Owner {
            std::string text;
            ~Owner() { t_errorText = nullptr; }
        };
        thread_local Owner owner;
        t_errorText = &owner.text;
    }
    return *t_errorText;
}
bool NoError() { return !t_errorText || t_errorText->empty(); }
void ClearError() {
    if (t_errorText) t_errorText->clear();
}

}  // namespace

void SetErrorText(std::string text) { ErrorSlot() = std::move(text); }
const std::string& ErrorText() { return ErrorSlot(); }

std::string U8(const wchar16* s) { return s ? holm::wtext::ToUtf8(s) : std::string("(null)"); }

namespace {

void STDCALL SvcInvoke(hEnv*, hFactory* factory, _hobject* target, _hobject* caller, hMethod* method, int32_t,
                       const wchar16* name, hAutoArg* args, hValue* result) {
    std::optional<hAutoArg> empty;  // made only when needed: the list is 264 bytes
    if (!args) args = &empty.emplace();
    void* code = nullptr;
    _hobject* self = target;
    ResolveMethodFn resolve = nullptr;
    hFactory* resolveFactory = factory;
    PinGuard pinTarget, pinSelf;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        ObjectInfo* info = InfoLocked(target);
        if (!info) {
            SetErrorText("Invoke: the target is not a live object");
            return;
        }
        if (method) {
            code = method->code;
            if (method->receiver && InfoLocked(method->receiver)) self = method->receiver;
        } else if (!name) {
            SetErrorText("Invoke: no method named");
            return;
        } else if (!info->scriptMethods.empty()) {
            auto it = info->scriptMethods.find(name);
            if (it != info->scriptMethods.end()) {
                method = it->second->record;
                code = method->code;
                self = it->second->owner;
            }
        }
        if (!method) {
            hFactory* own = target->factory;  // a copy: the record is packed
            hFactory* f = own && g_factories.count(own) ? own : factory;
            if (f && g_factories.count(f)) {
                resolve = f->table->ResolveMethod;
                resolveFactory = f;
            }
        }
        if (method || resolve) {
            pinTarget.Hold(target, PinLocked(info));
            if (self != target) pinSelf.Hold(self, PinLocked(InfoLocked(self)));
        }
    }
    if (!method && resolve) {
        ClearError();  // what the resolver reports is this call's
        method = resolve(resolveFactory, target, name, args);
        for (hMethod* m = method; m; m = m->next)
            if (m->code) {
                method = m;
                break;
            }
        if (method) code = method->code;
    }
    if (!method || !code) {
        // The factory's own word when it refused the arguments (an ambiguous call).
        if (!HolmHasError() || !resolve)
            SetErrorText("no method '" + U8(name ? name : (method ? method->name : nullptr)) + "'");
        return;
    }
    if (!result) {
        hValue scratch;
        CallBody(code, self, method, caller, args, &scratch);
        return;
    }
    CallBody(code, self, method, caller, args, result);
}

_hobject* STDCALL SvcCreateObject(hEnv*, _hobject* owner, const wchar16* className, hAutoArg* args) {
    return HolmCreateObject(owner, className, args);
}

}  // namespace

void SetDispatchServices(hEnvTable* t) {
    t->Invoke = SvcInvoke;
    t->CreateObject = SvcCreateObject;
}

}  // namespace holm::store

using namespace holm::store;

extern "C" {

// HolmInvokeHeld without an argument list or a result: empty ones stand in
// (kept out of the common path: the list is 264 bytes to clear).
static __attribute__((noinline)) void InvokeHeldWithDefaults(_hobject* obj, hMethod* method, hAutoArg* args,
                                                            hValue* result) {
    hAutoArg empty;
    hValue scratch;
    CallBody(method->code, obj, method, nullptr, args ? args : &empty, result ? result : &scratch);
}

int HolmInvokeHeld(_hobject* obj, hMethod* method, hAutoArg* args, hValue* result) {
    if (!obj || !method || !method->code) {
        SetErrorText("Invoke: no method");
        return 0;
    }
    if (method->receiver && method->receiver != obj) {  // bound elsewhere: the general path
        ClearError();
        SvcInvoke(&g_env, nullptr, obj, nullptr, method, 0, nullptr, args, result);
        return NoError() ? 1 : 0;
    }
    ObjectInfo* info;
    std::memcpy(&info, obj->host28, sizeof info);
    // The caller's reference keeps the record alive through the call, so no
    // lookup and no pin; only a record already ending is refused.
    if (info->dying()) {
        SetErrorText("Invoke: the target is not a live object");
        return 0;
    }
    ClearError();  // what the body reports is this call's
    if (!args || !result) InvokeHeldWithDefaults(obj, method, args, result);
    else CallBody(method->code, obj, method, nullptr, args, result);
    return NoError() ? 1 : 0;
}

// that can make it. Sets the error when none can.
static _hobject* FindClass(const wchar16* className, hFactory** factoryOut) {
    ClearError();
    // Plug-ins are few: their order is copied out of the lock onto the stack.
    constexpr size_t kOnStack = 16;
    hFactory* onStack[kOnStack];
    std::vector<hFactory*> many;
    size_t n;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        n = g_factoryOrder.size();
        if (n <= kOnStack) std::copy(g_factoryOrder.begin(), g_factoryOrder.end(), onStack);
        else many = g_factoryOrder;
    }
    hFactory* const* order = n <= kOnStack ? onStack : many.data();
    _hobject* cls = nullptr;
    hFactory* factory = nullptr;
    for (size_t i = 0; i < n; ++i) {
        hFactory* f = order[i];
        if (f->table->LookupClass && (cls = f->table->LookupClass(f, className))) {
            factory = f;
            break;
        }
    }
    for (size_t i = 0; !cls && i < n; ++i) {
        hFactory* f = order[i];
        if (!f->table->CreateClass) continue;
        {
            ScriptUnlockScope unlocked;
            cls = f->table->CreateClass(f, className);
        }
        if (cls) factory = f;
    }
    if (!cls) {
        // A factory that knew the class but could not make it said why.
        SetErrorText(NoError() ? "unknown class '" + U8(className) + "'"
                               : "cannot use class '" + U8(className) + "': " + ErrorSlot());
    }
    if (factoryOut) *factoryOut = factory;
    return cls;
}

_hobject* HolmFindClass(const wchar16* className) {
    EnsureInit();
    if (!className || !*className) {
        SetErrorText("no class named");
        return nullptr;
    }
    return FindClass(className, nullptr);
}

// An instance of the class object `cls`, made through its factory: a fresh
// record, its _Create with the class name, then the constructor that the
// arguments choose. `className` names the class in messages; `factory` is the
// one that found the class (the class's own factory comes first). Without
// a name, the class object's registered name is taken.
static _hobject* CreateFromClass(_hobject* owner, _hobject* cls, hFactory* factory, const wchar16* className,
                                 hAutoArg* args, bool retained = false) {
    hAutoArg empty;
    if (!args) args = &empty;
    hMethod* create = nullptr;
    _hobject* obj = nullptr;
    ObjectInfo* oi = nullptr;
    const ClassName* registered = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        ObjectInfo* ci = cls ? InfoLocked(cls) : nullptr;
        if (!className && ci && ci->className) className = ci->className->wide.c_str();
        if (!ci || !className) {
            SetErrorText(className ? "class object of '" + U8(className) + "' is gone" : "not a class object");
            return nullptr;
        }
        hFactory* own = cls->factory;  // a copy: the record is packed
        if (own && g_factories.count(own)) factory = own;
        if (!factory) {
            SetErrorText("'" + U8(className) + "' is not a class object");
            return nullptr;
        }
        registered = ci->className ? ci->className : InternClassNameLocked(className);
        create = WalkMethodsLocked(cls, [](hMethod* m) { return m->code && Equal(m->name, u"_Create"); });
        // A fresh record for every instance: sharing the class's record would
        // make instances share one peer.
        obj = NewRecordLocked(factory, cls->size > 0 ? cls->size : int32_t(sizeof(_hobject)));
        if (!obj) return nullptr;
        oi = InfoLocked(obj);
        oi->className = registered;
        if (retained) oi->refs = 1;  // the caller's
        PinLocked(oi);  // held while it is set up
    }
    bool ok = true;
    bool created = false;
    if (create) {
        // The class name, lent as narrow text for the call.
        hAutoArg createArgs;
        hValue nameValue;
        nameValue.SetAString(registered->narrow.c_str());
        createArgs.Append(&nameValue);
        hValue result;
        CallBody(create->code, obj, create, owner, &createArgs, &result);
        created = result.object != nullptr;
        ok = created;
        if (!ok) SetErrorText("cannot create an object of class '" + U8(className) + "'");
    }
    if (ok) {
        ClearError();  // what the resolver reports is this call's
        hMethod* ctor = factory->table->ResolveMethod
                            ? factory->table->ResolveMethod(factory, obj, u"_Constructor", args)
                            : nullptr;
        while (ctor && !ctor->code) ctor = ctor->next;
        if (ctor) {
            // The result starts as the object: a constructor that leaves it
            // alone succeeded, one that failed clears it.
            hValue result;
            result = obj;
            CallBody(ctor->code, obj, ctor, owner, args, &result);
            ok = result.object != nullptr;
            if (!ok && !HolmHasError())
                SetErrorText("the constructor of '" + U8(className) + "' failed");
        } else if (args->count > 0) {
            ok = false;
            // The factory's own word when it refused the arguments (an ambiguous call).
            if (!HolmHasError())
                SetErrorText("no constructor of '" + U8(className) + "' takes " + std::to_string(args->count) +
                         " arguments");
        }
    }
    if (!ok) {
        {
            // The set-up pin goes and the record ends here, whatever a
            // release during the set-up marked.
            std::lock_guard<std::mutex> lock(g_storeLock);
            if (AnyInfoLocked(obj) == oi) oi->state.fetch_sub(2, std::memory_order_acq_rel);
        }
        DestroyObject(obj, created);
        return nullptr;
    }
    Unpin(obj, oi);
    return obj;
}

_hobject* HolmCreateObject(_hobject* owner, const wchar16* className, hAutoArg* args) {
    EnsureInit();
    if (!className || !*className) {
        SetErrorText("no class named");
        return nullptr;
    }
    hFactory* factory = nullptr;
    _hobject* cls = FindClass(className, &factory);
    return cls ? CreateFromClass(owner, cls, factory, className, args) : nullptr;
}

_hobject* HolmNewInstance(_hobject* cls, hAutoArg* args) {
    EnsureInit();
    ClearError();
    return CreateFromClass(nullptr, cls, nullptr, nullptr, args, true);
}

int HolmScriptEnter() {
    if (t_scriptHeld) return 0;
    g_scriptLock.lock();
    t_scriptHeld = true;
    return 1;
}

void HolmScriptLeave(int entered) {
    if (!entered || !t_scriptHeld) return;
    t_scriptHeld = false;
    g_scriptLock.unlock();
}

int HolmScriptHeld() { return t_scriptHeld ? 1 : 0; }

void HolmSetError(const char* utf8) {
    if (utf8 && *utf8) ErrorSlot() = utf8;
    else ClearError();
}

int HolmTakeError(char* buf, int size) {
    const size_t length = t_errorText ? t_errorText->size() : 0;
    if (buf && size > 0) {
        size_t k = std::min(length, size_t(size - 1));
        if (k) std::memcpy(buf, t_errorText->data(), k);
        buf[k] = 0;
    }
    ClearError();
    return int(length);
}

int HolmHasError() { return NoError() ? 0 : 1; }

}  // extern "C"

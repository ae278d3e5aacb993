// The handle wrappers: value semantics over Mono GC handles.
#include <cstring>

#include "mono_runtime.h"
#include "runtime_vars.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

// A text for the caller, from a managed text (the text thunk: which 0 ..).
LWideString TextOf(int32_t handle, int which) {
    LWideString out;
    out = u"";
    Managed managed;
    if (!managed) return out;
    MonoObject* target = Target(handle);
    if (!target) return out;
    MonoString* s = Call(T().text, target, int32_t(which));
    const std::u16string chars = Chars(s);
    out.Copy(chars.data(), int(chars.size()));
    return out;
}

int32_t HandleTo(MonoObject* target) {
    Managed managed;
    return managed ? NewHandle(target) : 0;
}
// A copy's handle: a new one to the other's current target.
int32_t HandleLike(int32_t other) {
    Managed managed;
    return managed ? NewHandle(Target(other)) : 0;
}
void Retarget(int32_t handle, MonoObject* target) {
    if (!handle) return;
    Managed managed;
    if (managed) teasel::SetTarget(handle, target);
}
void Drop(int32_t* handle) {
    if (*handle) {
        Managed managed;
        if (managed) FreeHandle(*handle);
    }
    // Zeroed for whoever looks at the record after its end (a store the
    // compiler would otherwise drop as dead).
    *reinterpret_cast<volatile int32_t*>(handle) = 0;
}
MonoObject* TargetOf(int32_t handle) {
    if (!handle) return nullptr;
    Managed managed;
    return managed ? Target(handle) : nullptr;
}

}  // namespace

#define TEASEL_DEFINE_COMMON(W)                                                            \
    W::W() : handle(HandleTo(nullptr)) {}                                                  \
    W::W(MonoObject* target) : handle(HandleTo(target)) {}                                 \
    W::W(const W& other) : handle(HandleLike(other.handle)) {}                             \
    W& W::operator=(const W& other) {                                                      \
        if (this != &other) Retarget(handle, TargetOf(other.handle));                      \
        return *this;                                                                      \
    }                                                                                      \
    W::~W() { Drop(&handle); }                                                             \
    MonoObject* W::ThisObject() const { return TargetOf(handle); }                         \
    MonoObject* W::operator->() const { return TargetOf(handle); }

#define TEASEL_DEFINE_RETARGET(W)                 \
    W& W::operator=(MonoObject* target) {         \
        Retarget(handle, target);                 \
        return *this;                             \
    }

gcroot::gcroot(MonoObject* target) : handle(HandleTo(target)) {}
gcroot::gcroot(const gcroot& other) : handle(HandleLike(other.handle)) {}
gcroot& gcroot::operator=(const gcroot& other) {
    if (this != &other) Retarget(handle, TargetOf(other.handle));
    return *this;
}
gcroot::~gcroot() { Drop(&handle); }

TEASEL_DEFINE_COMMON(CMObject)
int CMObject::operator==(const CMObject& other) const {
    Managed managed;
    if (!managed) return 0;
    return Call(T().equal, Target(handle), Target(other.handle));
}
int CMObject::operator!=(const CMObject& other) const { return *this == other ? 0 : 1; }
LWideString CMObject::ToString() const { return TextOf(handle, 0); }
LWideString CMObject::TypeName() const { return TextOf(handle, 1); }
LWideString CMObject::TypeFullName() const { return TextOf(handle, 6); }
int32_t CMObject::InstanceOf(const wchar16* typeName) const {
    if (!typeName) return -1;
    Managed managed;
    if (!managed) return -1;
    MonoObject* target = Target(handle);
    if (!target) return -1;
    const int32_t fits = CallOr(int32_t(-1), T().fits, NewString(typeName), target);
    TakeFailure();  // a name found nowhere is no failure here
    return fits;
}
int CMObject::IsNull() const { return TargetOf(handle) ? 0 : 1; }

TEASEL_DEFINE_COMMON(CMException)
TEASEL_DEFINE_RETARGET(CMException)
LWideString CMException::HelpLink() const { return TextOf(handle, 2); }
LWideString CMException::Message() const { return TextOf(handle, 3); }
LWideString CMException::Source() const { return TextOf(handle, 4); }

TEASEL_DEFINE_COMMON(CMArgumentException)
TEASEL_DEFINE_RETARGET(CMArgumentException)
LWideString CMArgumentException::Message() const { return TextOf(handle, 3); }
LWideString CMArgumentException::ParamName() const { return TextOf(handle, 5); }

TEASEL_DEFINE_COMMON(CMConstructorInfo)
TEASEL_DEFINE_RETARGET(CMConstructorInfo)
TEASEL_DEFINE_COMMON(CMMethodInfo)
TEASEL_DEFINE_RETARGET(CMMethodInfo)
TEASEL_DEFINE_COMMON(CMEventInfo)
TEASEL_DEFINE_RETARGET(CMEventInfo)
TEASEL_DEFINE_COMMON(CMPropertyInfo)
TEASEL_DEFINE_RETARGET(CMPropertyInfo)

// The type handle; the instance is the peer's own (a copy has none, the
// destructor frees it).
CMType::CMType() : handle(HandleTo(nullptr)), instance(nullptr) {}
CMType::CMType(MonoObject* type) : handle(HandleTo(type)), instance(nullptr) {}
CMType::CMType(const CMType& other) : handle(HandleLike(other.handle)), instance(nullptr) {}
CMType& CMType::operator=(const CMType& other) {
    if (this != &other) Retarget(handle, TargetOf(other.handle));
    return *this;
}
CMType::~CMType() {
    delete instance;
    instance = nullptr;
    Drop(&handle);
}
MonoObject* CMType::ThisObject() const { return TargetOf(handle); }
MonoObject* CMType::operator->() const { return TargetOf(handle); }
TEASEL_DEFINE_RETARGET(CMType)

// The library in use: recorded only. The runtime starts on the first call
// that needs it, never here (this may run inside dlopen).
namespace {
int g_users = 0;
}
CWrapInit::CWrapInit() { __atomic_add_fetch(&g_users, 1, __ATOMIC_ACQ_REL); }
CWrapInit::~CWrapInit() {
    // The runtime is never shut down (Mono cannot start twice, and its
    // cleanup hangs at unload); pending finalizers are waited for when the
    // runtime runs and this thread may enter it.
    if (__atomic_sub_fetch(&g_users, 1, __ATOMIC_ACQ_REL) == 0 && Running()) {
        Managed managed;
        if (managed) CallQuietly(T().waitForFinalizers);
    }
}
CWrapInit& CWrapInit::operator=(const CWrapInit&) { return *this; }

extern "C" TEASEL_API int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* param) {
    g_VM_Param = param;
    g_RuntimeVars = {vm, env, factory};
    if (vm) holm::iface::SetInterfaceVM(vm);
    return 1;
}

// The Java class factory and the object lifecycle: class objects, instances,
// wrapped objects, and the handle exchange with LBridge.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "parts.h"
#include "intake.h"
#include "jtypes.h"
#include "holm/host/wtext.h"

namespace sorrel {

const wchar16 kMemberTypeText[] = u"void (__stdcall Java_impl::*)(hMethod *,_hobject *,hAutoArg *,hValue *)";

namespace {

constexpr int kFixedMethods = 4;
constexpr int kEventMethods = 50;

// The slash form of a class name; false when it does not fit 130 characters.
bool SlashForm(const wchar16* name, std::u16string* out) {
    if (!name) return false;
    out->assign(name);
    if (out->empty() || out->size() >= 130) return false;
    for (auto& c : *out)
        if (c == u'.') c = u'/';
    return true;
}

// For a dotted name that is no class: the slash form of the class it names
// with its last dots taken as '$' (java/util/Map$Entry, then a$b$C for
// a.b.C), into *slash; false when there is none. When the name's outer
// class is there but not the nested one, the error says how Java names it.
bool NestedForm(const wchar16* name, std::u16string* slash) {
    const std::u16string asked(name);
    std::u16string form = *slash;
    size_t end = form.size();
    for (;;) {
        const size_t dot = asked.rfind(u'.', end - 1);
        if (dot == std::u16string::npos || dot == 0) return false;
        form[dot] = u'$';
        end = dot;
        const std::u16string outer = form.substr(0, dot);
        if (JavaClassExists(form.c_str())) {
            *slash = form;
            return true;
        }
        if (JavaClassExists(outer.c_str())) {
            std::string dollar = holm::wtext::ToUtf8(form);
            for (char& c : dollar)
                if (c == '/') c = '.';
            ReportError("unknown class '" + holm::wtext::ToUtf8(asked) + "': " +
                        holm::wtext::ToUtf8(asked.substr(0, dot)) + " has no nested class " +
                        holm::wtext::ToUtf8(asked.substr(dot + 1)) + " (a nested class's name is " + dollar + ")");
            return false;
        }
    }
}

void FreeResultString(hValue* v) {
    if (v->string) {
        g_java.hostVM->table->FreeString(g_java.hostVM, nullptr, v->string);
        v->string = nullptr;
    }
}

void FailResult(hValue* result) {
    FreeResultString(result);
    result->kind = HVK_INT;
    std::memset(result->data, 0, sizeof result->data);
    result->object = nullptr;
}

void InvokeRelease(hFactory* factory, _hobject* record) {
    hAutoArg args;
    hValue result;
    hEnv* env = factory->env;
    env->table->Invoke(env, factory, record, reinterpret_cast<_hobject*>(factory), nullptr, 0, u"_Release", &args,
                       &result);
}

// The name the class field is registered under: its record is known by
// this very text.
const wchar16 kClazzField[] = u"Clazz";

// The record's own "Clazz" field, which _Create put after the class's
// fields (a Java field of that name comes first in a look-up by name).
hField* ClazzField(_hobject* self) {
    auto* t = self->fields;
    if (t && t->count >= 3 && t->at(t->count - 2)->name == kClazzField) return t->at(t->count - 2);
    hFactory* f = self->factory ? self->factory : g_java.factory;
    return f->table->LookupField(f, self, kClazzField);
}

}  // namespace

void FreeFieldStrings(_hobject* self, int except) {
    hVM* vm = g_java.hostVM;
    auto* ft = self->fields;
    for (int i = 0; ft && i < ft->count; ++i) {
        hValue& v = ft->at(i)->value;
        if (v.string && i != except) {
            vm->table->FreeString(vm, nullptr, v.string);
            v.string = nullptr;
        }
    }
}

namespace {

hField* AddFixedField(_hobject* self, const wchar16* name, int32_t kind) {
    auto* t = self->fields;
    if (!t || t->count >= AsJava(self)->fieldCapacity) return nullptr;
    hField* f = t->at(t->count);
    g_java.factory->table->RegisterField(g_java.factory, self, f, nullptr, nullptr, name, nullptr, kind);
    ++t->count;
    return f;
}

}  // namespace

namespace {

// What a known class's emptyInit holds once the class is known to have no
// usable constructor without arguments.
const jmethodID kNoEmptyConstructor = reinterpret_cast<jmethodID>(uintptr_t(1));

// The class's public constructor without arguments, looked up once; null
// when it has none (no exception left pending).
jmethodID EmptyConstructor(JNIEnv* env, KnownClass* known) {
    jmethodID init = known->emptyInit.load(std::memory_order_acquire);
    if (init == kNoEmptyConstructor) return nullptr;
    if (init) return init;
    init = env->GetMethodID(known->cls, "<init>", "()V");
    if (DropException(env) || !init || IsInterface(env, known->cls)) init = nullptr;
    known->emptyInit.store(init ? init : kNoEmptyConstructor, std::memory_order_release);
    return init;
}

// Whether the pending exception (cleared) says the class cannot have
// instances (an abstract class).
bool IsInstantiationFailure(JNIEnv* env) {
    const LocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
    if (!thrown) return false;
    env->ExceptionClear();
    const LocalRef<jclass> instantiation(env, env->FindClass("java/lang/InstantiationException"));
    const bool abstract = instantiation && env->IsInstanceOf(thrown.get(), instantiation.get());
    DropException(env);
    return abstract;
}

// A record whose constructor has not run yet gets the object the
// constructor without arguments makes, for whatever needs it first.
void MakeEmpty(JNIEnv* env, JavaObject* jo) {
    jo->flags &= ~kObjectUnmade;
    jmethodID init = jo->clazz ? env->GetMethodID(jo->clazz, "<init>", "()V") : nullptr;
    const LocalRef<> object(env, init ? env->NewObject(jo->clazz, init) : nullptr);
    if (TakeException(env, "the constructor without arguments failed") || !object) return;
    SetPeer(env, jo, object);
    jo->handle = TakeHandle(env, object);
    if (jo->handle) jo->flags |= kObjectOwnsHandle;
}

}  // namespace

void InitRecord(_hobject* record) {
    // The host promises only that offset 0 is zero: every other field of the
    // header and of the Java record is set here.
    JavaObject* jo = AsJava(record);
    jo->factory = g_java.factory;
    jo->size = int32_t(sizeof(JavaObject));
    jo->flags = 0;
    jo->window = nullptr;
    jo->methods = nullptr;
    jo->fields = nullptr;
    jo->title = nullptr;
    jo->clazz = nullptr;
    jo->handle = 0;
    jo->methodCapacity = 0;
    jo->fieldCapacity = 0;
}

jobject FetchObject(JNIEnv* env, JavaObject* self) {
    if (!self->peer && !self->handle && (self->flags & kObjectUnmade)) MakeEmpty(env, self);
    if (!self->peer && self->handle) {
        // The peer never forgets a handle, so the object behind it is fetched
        // once and kept as a global reference.
        JavaVM* vm;
        AdoptPeer(env, self, ToGlobal(env, ObjectOfHandle(self->handle, &vm)));
    }
    if (self->peer && !self->clazz) AdoptClass(env, self, ToGlobal(env, env->GetObjectClass(PeerOf(self))));
    return PeerOf(self);
}

bool IsJFrameName(_hobject* self) {
    hFactory* f = self->factory ? self->factory : g_java.factory;
    hField* name = f->table->LookupField(f, self, u"JavaClassName");
    if (!name || !name->value.string || !name->value.string->buffer) return false;
    const LWideString* s = name->value.string;
    return s->length == 18 && std::u16string(s->buffer + 12, 6) == u"JFrame";
}

_hobject* STDCALL CreateClass(hFactory* factory, const wchar16* className) {
    if (g_java.notJavaClass != kMakeClasses) return nullptr;
    std::u16string slash;
    if (!SlashForm(className, &slash)) return nullptr;
    if (_hobject* known = factory->table->LookupClass(factory, slash.c_str())) {
        if (slash != className) factory->table->RegisterClass(factory, className, known);
        return known;
    }
    if (!JavaClassExists(slash.c_str())) {
        // Java's source names a nested class with a dot (java.util.Map.Entry
        // for java.util.Map$Entry): the last dots are tried as '$'.
        if (!NestedForm(className, &slash)) return nullptr;  // another factory may know the name
        if (_hobject* known = factory->table->LookupClass(factory, slash.c_str())) {
            factory->table->RegisterClass(factory, className, known);
            return known;
        }
    }
    hVM* vm = g_java.hostVM;
    _hobject* record = vm->table->NewObjectRecord(vm, factory, sizeof(JavaObject));
    if (!record) return nullptr;
    hAutoArg args;
    hValue name(slash.c_str());
    args.Append(&name);
    hValue result;
    Create(record, nullptr, reinterpret_cast<_hobject*>(factory), &args, &result);
    _hobject* cls = result.object;
    if (!cls) {
        vm->table->ReleaseObject(vm, g_java.factory, record);
        return nullptr;
    }
    if (cls != record) InvokeRelease(factory, record);
    cls->factory = factory;
    cls->flags |= kObjectClassObject;
    {
        // Two threads asking for a new class at once both make a class
        // object; the first registered is the class object, the other is
        // given back (registering it too would end the first one, which the
        // other thread may be using).
        static std::mutex registering;
        std::lock_guard<std::mutex> lock(registering);
        if (_hobject* first = factory->table->LookupClass(factory, slash.c_str())) {
            if (first != cls) {
                Release(cls, nullptr, nullptr, nullptr, nullptr);
                vm->table->ReleaseObject(vm, g_java.factory, cls);
            }
            return first;
        }
        factory->table->RegisterClass(factory, slash.c_str(), cls);
        // The name as asked (dotted) finds the same class object next time.
        if (slash != className) factory->table->RegisterClass(factory, className, cls);
    }
    return cls;
}

_hobject* STDCALL WrapNative(hFactory* factory, const wchar16* className, void* native) {
    const auto handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(native));
    if (!handle) return nullptr;
    if (g_java.notJavaClass == kRefuseClasses) return nullptr;
    if (g_java.notJavaClass == kMakeClasses && !factory->table->LookupClass(factory, className)) return nullptr;
    std::u16string slash;
    if (!SlashForm(className, &slash) || !JavaClassExists(slash.c_str())) return nullptr;
    JNIEnv* env = CurrentEnv();
    if (!env) return nullptr;
    hVM* vm = g_java.hostVM;
    _hobject* record = vm->table->NewObjectRecord(vm, factory, sizeof(JavaObject));
    if (!record) return nullptr;
    InitRecord(record);
    JavaObject* jo = AsJava(record);
    jo->handle = handle;
    {
        LocalFrame frame(env);
        if (!ObjectOf(env, jo)) {  // a handle behind which the peer has no object is refused
            ReportError("no Java object has handle " + std::to_string(handle));
            vm->table->ReleaseObject(vm, g_java.factory, record);
            return nullptr;
        }
    }
    hAutoArg none;
    hValue result;
    Create(record, nullptr, reinterpret_cast<_hobject*>(factory), &none, &result);
    if (!result.object) {
        Release(record, nullptr, nullptr, nullptr, nullptr);
        vm->table->ReleaseObject(vm, g_java.factory, record);
        return nullptr;
    }
    if (result.object != record) InvokeRelease(factory, record);
    result.object->factory = factory;
    hAutoArg four;
    hValue empty[4];
    for (auto& v : empty) four.Append(&v);
    Constructor(record, nullptr, reinterpret_cast<_hobject*>(factory), &four, &result);
    record->flags |= kObjectWrapped;
    return record;
}

void ReleaseHandle(JNIEnv* env, JavaObject* jo) {
    if (!jo->handle || !(jo->flags & kObjectOwnsHandle) || !Bound() || !g_java.midReleaseObject) return;
    GiveHandle(env, jo->handle);
    jo->handle = 0;
    jo->flags &= ~kObjectOwnsHandle;
}

_hobject* WrapObject(JNIEnv* env, jobject object, bool adopt, jclass cls, int classId) {
    hFactory* factory = g_java.factory;
    hVM* vm = g_java.hostVM;
    GlobalRef<> adopted(env, adopt ? object : nullptr);  // deleted unless a record takes it
    if (!object || !factory || !vm) return nullptr;
    const int32_t handle = TakeHandle(env, object);
    if (!handle) return nullptr;
    _hobject* record = vm->table->NewObjectRecord(vm, factory, sizeof(JavaObject));
    if (!record) {
        GiveHandle(env, handle);
        return nullptr;
    }
    InitRecord(record);
    JavaObject* jo = AsJava(record);
    jo->handle = handle;
    jo->flags |= kObjectOwnsHandle;
    if (adopt) AdoptPeer(env, jo, adopted.release());
    else SetPeer(env, jo, object);
    ShareClass(env, jo, cls);  // a class reference kept for the process, when known
    hAutoArg none;
    hValue result;
    CreateRecord(record, &none, &result, classId);
    if (!result.object) {
        Release(record, nullptr, nullptr, nullptr, nullptr);
        vm->table->ReleaseObject(vm, factory, record);
        return nullptr;
    }
    record->factory = factory;
    Constructor(record, nullptr, reinterpret_cast<_hobject*>(factory), &none, &result);
    return record;
}

int PeerClassId(JNIEnv* env, jobject object) {
    jvalue arg;
    arg.l = object;
    jint id;
    if (!Checked(env, "cannot describe the class", &id, &JNIEnv::CallIntMethodA, g_java.bridgeObject,
                 g_java.midClassId, &arg))
        return -1;
    return std::max(id, 0);
}

void STDCALL Create(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    CreateRecord(self, args, result, 0);
}

void CreateRecord(_hobject* self, hAutoArg* args, hValue* result, int classIdHint) {
    JavaObject* jo = AsJava(self);
    if (!jo->peer) InitRecord(self);  // a fresh record (wrapped ones were set up by their maker)
    jo->size = sizeof(JavaObject);
    JNIEnv* env = CurrentEnv();
    if (!env || !Bound()) {
        ReportError("the Java bridge is not started");
        FailResult(result);
        return;
    }
    // Only the paths that make local references push a frame (an object
    // of a described class makes none here).
    LocalFrame frame = LocalFrame::Lazy(env);
    // The class-name field's text: "exitclass", the known class's name, or
    // the name as the argument gave it.
    std::u16string ownName;
    const wchar16* className = u"exitclass";
    jobject object;
    KnownClass* known = nullptr;
    if (jo->peer) {
        if (!jo->clazz) frame.Need();  // the class is looked up
        object = ObjectOf(env, jo);
    } else {
        hValue* arg = args && args->count > 0 ? args->items[0] : nullptr;
        char narrow[300];
        bool lent = false;
        if (arg && arg->kind == HVK_ASTRING && !arg->string) {  // lent narrow text: no host string needed
            const char* text = arg->AStringPointer();
            const size_t n = text ? std::strlen(text) : 0;
            if (!n || n >= sizeof narrow) {
                FailResult(result);
                return;
            }
            std::memcpy(narrow, text, n + 1);
            lent = true;
        } else {
            LWideString* name = arg ? arg->AsString() : nullptr;
            if (!name || !name->buffer || !NarrowInto(narrow, sizeof narrow, name->buffer)) {
                FailResult(result);
                return;
            }
            ownName.assign(name->buffer, size_t(name->length));
            className = ownName.c_str();
        }
        known = KnownClassNamed(env, narrow);
        if (!known) {  // a class found (or known before) leaves no exception
            TakeException(env, narrow);
            FailResult(result);
            return;
        }
        if (lent) className = known->wideName.c_str();
        jclass cls = known->cls;
        ShareClass(env, jo, cls);  // the known class's reference
        // An object of a class already described waits for its constructor
        // call, which makes it with the constructor the arguments choose;
        // otherwise the object made here describes the class, or, for a
        // class that has none to make, the class itself does.
        const int knownId = known->classId.load(std::memory_order_acquire);
        jmethodID init = EmptyConstructor(env, known);
        if (knownId > 0 && HasKept(knownId)) {
            object = nullptr;
            jo->flags |= init ? kObjectUnmade : kObjectClassOnly;
        } else {
            frame.Need();
            object = init ? env->NewObject(cls, init) : nullptr;
            if (init && (env->ExceptionCheck() || !object)) {
                // The class is described without an object when its
                // constructor makes none: an abstract class's never does
                // (it is not tried again), one that threw may next time (an
                // object made without arguments runs it again, and fails
                // with its exception).
                if (IsInstantiationFailure(env)) known->emptyInit.store(kNoEmptyConstructor, std::memory_order_release);
                init = nullptr;
            }
            if (init) {
                jo->handle = TakeHandle(env, object);
                if (jo->handle) jo->flags |= kObjectOwnsHandle;
                SetPeer(env, jo, object);
                jo->flags |= kObjectMadeEmpty;
            } else {
                jvalue a;
                a.l = cls;
                if (!Checked(env, "cannot describe the class", &object, &JNIEnv::CallObjectMethodA, g_java.bridgeObject,
                             g_java.midClassOnly, &a) ||
                    !object) {
                    FailResult(result);
                    return;
                }
                jo->flags |= kObjectClassOnly;
            }
        }
    }
    // A class described once is described again from what was kept.
    int classId = known ? known->classId.load(std::memory_order_acquire) : classIdHint;
    if (classId <= 0) {
        classId = PeerClassId(env, object);
        if (classId < 0) {
            FailResult(result);
            return;
        }
        if (known && classId > 0) known->classId.store(classId, std::memory_order_release);
    }
    const int kept = DescribeFromKept(self, classId);
    if (kept == kNotKept && !object) {
        ReportError("cannot describe the class");
        FailResult(result);
        return;
    }
    if (kept == kNotKept) {
        if (!Checked(env, "cannot describe the class", &JNIEnv::CallVoidMethod, g_java.bridgeObject,
                     g_java.midRecvObjectFieldCount, jptr(reinterpret_cast<intptr_t>(self)), object) ||
            !self->methods || !self->fields) {
            FailResult(result);
            return;
        }
    }
    if (kept == kReusedTables) {
        // Tables an ended object of the class left: everything is in place
        // but the fixed fields' values.
        ResetPooledFields(self);
        hField* name = self->fields->at(self->fields->count - 3);
        const LWideString* had = name->value.string;
        if (!had || name->value.kind != HVK_WSTRING || !had->buffer ||
            std::u16string_view(had->buffer, size_t(had->length)) != std::u16string_view(className))
            name->value = className;
        self->fields->at(self->fields->count - 2)->value.object = reinterpret_cast<_hobject*>(jo->clazz);
        self->fields->at(self->fields->count - 1)->value.object = nullptr;
        result->object = self;
        return;
    }
    auto* t = self->methods;
    const struct {
        const char16_t* name;
        NativeMethodFn code;
    } fixed[kFixedMethods] = {
        {u"_Create", Create},
        {u"_Release", Release},
        {u"JavaGetFieldMethod", GetFieldBody},
        {u"JavaSetFieldMethod", SetFieldBody},
    };
    for (const auto& f : fixed) {
        g_java.factory->table->RegisterMethod(g_java.factory, nullptr, self, t->at(t->count), kNativeMethodKind,
                                              reinterpret_cast<void*>(f.code), f.name, kMemberTypeText, HVK_VOID,
                                              0);
        ++t->count;
    }
    if (kept == kFreshTables) {
        AddKeptMembers(self, classId);
    } else {
        if (!Checked(env, "cannot describe the class", &JNIEnv::CallVoidMethod, g_java.bridgeObject,
                     g_java.midRecvObjectFields, jptr(reinterpret_cast<intptr_t>(self)), object)) {
            FailResult(result);
            return;
        }
        KeepDescription(self, classId);
    }
    // Blank records held for listener methods until the constructor runs
    // (tables made without that room have no listeners to come).
    if (t->count + kEventMethods <= AsJava(self)->methodCapacity) t->count += kEventMethods;
    if (hField* f = AddFixedField(self, u"JavaClassName", HVK_WSTRING)) f->value = className;
    if (hField* f = AddFixedField(self, kClazzField, HVK_OBJECT)) f->value.object = reinterpret_cast<_hobject*>(jo->clazz);
    if (hField* f = AddFixedField(self, u"JEnv", HVK_OBJECT)) f->value.object = nullptr;
    result->object = self;
}

void STDCALL Release(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue*) {
    JavaObject* jo = AsJava(self);
    hVM* vm = g_java.hostVM;
    // First the listeners: once they are gone no event reaches the record.
    if (jo->flags & kObjectHasEvents)
        if (JNIEnv* env = CurrentEnv()) DropEvents(env, jo);
    // Tables of a class without listeners wait for its next object.
    if (!((jo->flags & kObjectPooledTables) && GiveTables(self))) {
        FreeFieldStrings(self);
        vm->table->Free(vm, self, self->methods);
        vm->table->Free(vm, self, self->fields);
    }
    jo->flags &= ~kObjectPooledTables;
    self->methods = nullptr;
    self->fields = nullptr;
    // The references the record holds, and the handle when it made it; a
    // wrapped handle stays in the peer's table for its owner.
    const bool ownsHandle = jo->handle && (jo->flags & kObjectOwnsHandle);
    if (JNIEnv* env = (jo->peer || jo->clazz || ownsHandle) ? CurrentEnv() : nullptr) {
        if (ownsHandle) ReleaseHandle(env, jo);
        DropPeer(env, jo);
        DropClass(env, jo);
    }
    jo->peer = nullptr;
    jo->clazz = nullptr;
}

void STDCALL Constructor(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* result) {
    JavaObject* jo = AsJava(self);
    JNIEnv* env = CurrentEnv();
    auto fail = [&] {
        FreeResultString(result);
        result->kind = HVK_OBJECT;
        result->object = nullptr;
    };
    if (!env || !Bound()) {
        ReportError("the Java bridge is not started");
        return fail();
    }
    // A frame for the argument conversion; a construction without arguments
    // gives its one local reference back itself.
    LocalFrame frame = LocalFrame::Lazy(env, 80);
    if (hField* clazz = ClazzField(self)) {
        auto* c = reinterpret_cast<jclass>(clazz->value.object);
        if (c && c != jo->clazz) {
            SetClass(env, jo, c);
            clazz->value.object = reinterpret_cast<_hobject*>(jo->clazz);
        }
    }
    jobject object = nullptr;
    const bool madeEmpty = jo->flags & kObjectMadeEmpty;
    jo->flags &= ~(kObjectMadeEmpty | kObjectUnmade | kObjectClassOnly);  // made below when it is not there yet
    if (jo->peer && !madeEmpty) {
        jo->flags |= kObjectFoundOnConstruct;
        object = PeerOf(jo);
    } else if (madeEmpty && (!args || args->count == 0)) {
        object = PeerOf(jo);
    } else {
        if (!jo->clazz) {
            ReportError("the object has no Java class");
            return fail();
        }
        jo->title = nullptr;
        const int argc = args ? args->count : 0;
        // The constructor record's id, cached like a method's, when the record
        // belongs to the class the object has (its kept class's own reference).
        auto* info = method ? static_cast<JavaMemberInfo*>(method->pluginData) : nullptr;
        const bool varargs = info && info->varargs;
        if (!(jo->flags & kObjectSharedClass) || !info || !info->descriptor) info = nullptr;
        auto constructorId = [&](const char* descriptor) -> jmethodID {
            const bool cacheable = info && std::strcmp(info->descriptor, descriptor) == 0;
            jmethodID init = cacheable ? __atomic_load_n(&info->method, __ATOMIC_ACQUIRE) : nullptr;
            if (init) return init;
            init = env->GetMethodID(jo->clazz, "<init>", descriptor);
            if (env->ExceptionCheck()) return nullptr;
            if (init && cacheable) __atomic_store_n(&info->method, init, __ATOMIC_RELEASE);
            return init;
        };
        if (argc == 0) {
            // An id from the record's cache comes without a call into the VM:
            // there is no exception to look for.
            jmethodID init = constructorId("()V");
            if (!init) {
                TakeException(env, "no constructor without arguments");
                return fail();
            }
            object = env->NewObject(jo->clazz, init);
        } else {
            frame.Need();
            char descriptor[512];
            if (!method || !NarrowInto(descriptor, sizeof descriptor, method->signature)) {
                ReportError("no constructor takes " + std::to_string(argc) + " arguments");
                return fail();
            }
            jvalue values[64];
            uint64_t made = 0;
            const int converted = ConvertArguments(env, args, values, 64, descriptor, &made, varargs);
            (void)made;  // the frame of this call holds them
            if (converted < 0) return fail();
            jmethodID init = constructorId(descriptor);
            if (TakeException(env, descriptor) || !init) return fail();
            object = env->NewObjectA(jo->clazz, init, values);
            if (object && IsJFrameName(self)) {
                jo->title = static_cast<char*>(g_java.hostVM->table->Alloc(g_java.hostVM, self, 256));
                if (jo->title) {
                    jo->title[0] = 0;
                    hValue* first = args->items[0];
                    LWideString* title =
                        first && (first->kind == HVK_WSTRING || first->kind == HVK_ASTRING) ? first->AsString() : nullptr;
                    if (title && title->buffer) NarrowInto(jo->title, 256, title->buffer);  // a longer title is cut to none
                }
            }
        }
        if (TakeException(env, "the constructor failed") || !object) return fail();
        SetPeer(env, jo, object);
        if (argc == 0) {
            env->DeleteLocalRef(object);
            object = PeerOf(jo);
        }
        // The object made without arguments when the record was created is
        // replaced: its handle goes back to the peer.
        ReleaseHandle(env, jo);
        jo->handle = TakeHandle(env, object);
        if (jo->handle) jo->flags |= kObjectOwnsHandle;
    }
    // The records kept for listener methods become free again.
    auto* t = self->methods;
    if (t && t->count >= kFixedMethods + kEventMethods) {
        bool reserved = true;
        for (int i = t->count - kEventMethods; i < t->count && reserved; ++i) reserved = !t->at(i)->name;
        if (reserved) t->count -= kEventMethods;
    }
    // Objects of a class the peer gives no listeners skip asking it.
    const int events = KeptEvents(self);
    if (events != 0) {
        jvalue ev[2];
        ev[0].JPTR_FIELD = jptr(reinterpret_cast<intptr_t>(self));
        ev[1].l = object;
        if (Checked(env, "cannot attach listeners", &JNIEnv::CallVoidMethodA, g_java.bridgeObject,
                    g_java.midSetEvnets, ev) &&
            events < 0)
            NoteKeptEvents(self, jo->flags & kObjectHasEvents);
    }
    FreeResultString(result);
    *result = self;
}

namespace {

// A call of the LBridge instance's method `mid` with one argument; its
// result, or `failed` when it threw (reported as thrown at `where`).
template <typename R>
R CallBridge(JNIEnv* env, const char* where, R (JNIEnv::*fn)(jobject, jmethodID, const jvalue*), jmethodID mid,
             jvalue arg, R failed) {
    R r;
    return Checked(env, where, &r, fn, g_java.bridgeObject, mid, &arg) ? r : failed;
}

}  // namespace

jobject ObjectOfHandle(int32_t handle, JavaVM** vmOut) {
    if (vmOut) *vmOut = g_java.javaVM;
    if (g_java.jniVersion == 0 && !ReadJavaHome(nullptr, 0)) return nullptr;
    if (!Bound()) return nullptr;
    JNIEnv* env = CurrentEnv();
    if (!env) return nullptr;
    jvalue arg;
    arg.i = handle;
    return CallBridge(env, "LBridge.getObject failed", &JNIEnv::CallObjectMethodA, g_java.midGetObject, arg, jobject{});
}

int32_t HandleOfObject(jobject obj) {
    JNIEnv* env = Bound() ? CurrentEnv() : nullptr;
    if (!env) return 0;
    jvalue arg;
    arg.l = obj;
    return CallBridge(env, "LBridge.setObject failed", &JNIEnv::CallIntMethodA, g_java.midSetObject, arg, jint{0});
}

}  // namespace sorrel

// A small plug-in for the host's tests: loaded by file name like a bridge,
// it registers a factory and two classes and exercises the factory protocol.
//
// "Counter" objects hold an integer. Methods: _Create, _Release, _Constructor
// (one int), add(int) -> int, get() -> int, noop(), fire(name) which has the
// host Invoke a method of that name on the object itself (as a bridge does
// for an event). Fields: "value" read and written through the getter and
// setter, "plain" stored by the host. "Broken" objects fail in _Create.
#include <atomic>
#include <cstring>
#include <string>

#include "holm/host/host_records.h"
#include "holm/host/wtext.h"

namespace {

#pragma pack(push, 1)
struct CounterRecord {
    HOLM_OBJECT_HEADER_FIELDS
    int32_t counter;  // 232 / 252
};
#pragma pack(pop)

hVM* g_vm;
hEnv* g_env;
hFactory* g_factory;
std::atomic<int> g_releases{0};
std::atomic<int> g_constructs{0};

constexpr int kMethods = 12;
constexpr int kFields = 2;

void Register(_hobject* self, const char16_t* name, const char16_t* sig, NativeMethodFn code) {
    auto* t = self->methods;
    g_factory->table->RegisterMethod(g_factory, nullptr, self, t->at(t->count), kNativeMethodKind,
                                     reinterpret_cast<void*>(code), name, sig, HVK_VOID, 0);
    ++t->count;
}

CounterRecord* Rec(_hobject* o) { return reinterpret_cast<CounterRecord*>(o); }

void STDCALL Release(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue*) {
    g_vm->table->Free(g_vm, self, self->methods);
    g_vm->table->Free(g_vm, self, self->fields);
    self->methods = nullptr;
    self->fields = nullptr;
    ++g_releases;
}

void STDCALL Constructor(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    if (args->count >= 1 && args->items[0]->AsInt() < 0) {  // a negative start value is refused
        result->object = nullptr;
        return;
    }
    Rec(self)->counter = args->count >= 1 ? args->items[0]->AsInt() : 0;
    ++g_constructs;
    *result = self;
}

void STDCALL Add(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    // Wraps at the ends of the int range, as the Java plug-in's int does.
    if (args->count >= 1) Rec(self)->counter = int32_t(uint32_t(Rec(self)->counter) + uint32_t(args->items[0]->AsInt()));
    *result = int(Rec(self)->counter);
}

void STDCALL Get(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue* result) {
    *result = int(Rec(self)->counter);
}

void STDCALL Noop(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {}

// A method other bridges' events may be bound to by name: counts its calls.
void STDCALL Changed(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue*) { ++Rec(self)->counter; }

void STDCALL Fire(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    if (args->count < 1) return;
    LWideString* name = args->items[0]->AsString();
    hAutoArg none;
    self->factory->env->table->Invoke(self->factory->env, self->factory, self, self, nullptr, 0,
                                      name ? name->buffer : nullptr, &none, result);
}

// Getter and setter: offset 60 of the method record names the field.
void STDCALL GetField(_hobject* self, hMethod* m, _hobject*, hAutoArg*, hValue* result) {
    if (m && m->field && holm::wtext::Equal(m->field->name, u"value")) *result = int(Rec(self)->counter);
}

void STDCALL SetField(_hobject* self, hMethod* m, _hobject*, hAutoArg*, hValue* value) {
    if (m && m->field && holm::wtext::Equal(m->field->name, u"value")) Rec(self)->counter = value->AsInt();
}

void STDCALL Create(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    self->size = sizeof(CounterRecord);
    LWideString* cls = args->count >= 1 ? args->items[0]->AsString() : nullptr;
    if (cls && cls->buffer && holm::wtext::Equal(cls->buffer, u"Broken")) {
        result->object = nullptr;
        return;
    }
    auto* mt = static_cast<_hobject::dynamic_functions_t*>(
        g_vm->table->Alloc(g_vm, self, _hobject::dynamic_functions_t::BytesFor(kMethods)));
    auto* ft = static_cast<_hobject::Data*>(g_vm->table->Alloc(g_vm, self, _hobject::Data::BytesFor(kFields)));
    std::memset(static_cast<void*>(mt), 0, _hobject::dynamic_functions_t::BytesFor(kMethods));
    std::memset(static_cast<void*>(ft), 0, _hobject::Data::BytesFor(kFields));
    self->methods = mt;
    self->fields = ft;
    Register(self, u"_Create", u"", Create);
    Register(self, u"_Release", u"", Release);
    Register(self, u"_Constructor", u"(I)", Constructor);
    Register(self, u"add", u"(I)I", Add);
    Register(self, u"get", u"()I", Get);
    Register(self, u"noop", u"()V", Noop);
    Register(self, u"fire", u"(S)V", Fire);
    Register(self, u"Changed", u"()V", Changed);
    Register(self, u"GetF", u"", GetField);
    hMethod* getter = mt->at(mt->count - 1);
    Register(self, u"SetF", u"", SetField);
    hMethod* setter = mt->at(mt->count - 1);
    g_factory->table->RegisterField(g_factory, self, ft->at(0), getter, setter, u"value", u"I", HVK_INT);
    ++ft->count;
    g_factory->table->RegisterField(g_factory, self, ft->at(1), nullptr, nullptr, u"plain", nullptr, HVK_INT);
    ++ft->count;
    result->object = self;
}

_hobject* STDCALL CreateClass(hFactory* f, const wchar16* name) {
    if (!name || (!holm::wtext::Equal(name, u"Counter") && !holm::wtext::Equal(name, u"Broken"))) return nullptr;
    if (_hobject* known = f->table->LookupClass(f, name)) return known;
    _hobject* rec = g_vm->table->NewObjectRecord(g_vm, f, sizeof(CounterRecord));
    hAutoArg args;
    hValue nameValue(name);
    args.Append(&nameValue);
    hValue result;
    Create(rec, nullptr, nullptr, &args, &result);
    if (!result.object) {
        g_vm->table->ReleaseObject(g_vm, f, rec);
        return nullptr;
    }
    rec->factory = f;
    f->table->RegisterClass(f, name, rec);
    return rec;
}

}  // namespace

extern "C" HOLM_EXPORT int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory*, const wchar16* text) {
    if (text && holm::wtext::Equal(text, u"fail")) return 0;
    if (!g_factory) {
        g_vm = vm;
        g_env = env;
        holm::iface::SetInterfaceVM(vm);
        g_factory = env->table->NewFactory(env);
        std::memcpy(g_factory->name, u"testplug", sizeof(u"testplug"));
        g_factory->table->CreateClass = CreateClass;
    }
    return 1;
}

extern "C" HOLM_EXPORT int TestPluginReleases() { return g_releases.load(); }
extern "C" HOLM_EXPORT int TestPluginConstructs() { return g_constructs.load(); }
extern "C" HOLM_EXPORT hFactory* TestPluginFactory() { return g_factory; }

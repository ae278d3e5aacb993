// The plug-in entry and the root class "teasel": the factory made once, the
// host's records handed to teasel, the root object shared under "teasel",
// and LoadDotNETLibrary, which makes an assembly's classes reachable by name.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"
#include "sedge.h"
#include "sedge/sedge.h"

namespace sedge {

namespace pf = holm::platform;

State g_state;

namespace {

// Constructed before the host can call SetDefaultVM; teasel starts its
// runtime on first need, never here.
CWrapInit g_guard;

const wchar16 kRootTypeText[] = u"void (__stdcall teasel_impl::*)(hMethod *,_hobject *,hAutoArg *,hValue *)";

// The root's tables: exactly its five methods, and room for one field.
constexpr int kRootMethods = 5;
constexpr int kRootFields = 1;

void STDCALL RootRelease(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue*) {
    hVM* vm = g_state.vm;
    vm->table->Free(vm, self, self->methods);
    vm->table->Free(vm, self, self->fields);
    self->methods = nullptr;
    self->fields = nullptr;
    DropRoom(self);
}

void STDCALL RootNothing(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {}

// Registers an assembly file with teasel: the file is resolved as the
// loader would find a module (a relative name against the working
// directory, then the library path) without running any of its code, and
// its full path registered; a name no file has may name an assembly the
// runtime finds in its own folders ("System.Xml.Linq"), whose file is
// registered. A number's text form is the file name.
void STDCALL LoadDotNETLibrary(_hobject*, hMethod*, _hobject*, hAutoArg* args, hValue*) {
    hValue* first = args && args->count > 0 ? args->items[0] : nullptr;
    LWideString* text = first && first->kind ? first->AsString() : nullptr;
    if (!text || !text->buffer || text->length <= 0) {
        ReportError("LoadDotNETLibrary: no file named");
        return;
    }
    const std::u16string name(text->buffer, size_t(text->length));
    if (name.find(u'\0') != std::u16string::npos) {
        ReportError("LoadDotNETLibrary: a file name with a zero character");
        return;
    }
    std::u16string path;
    if (!pf::ResolveModuleFile(name.c_str(), &path)) {
        // No such file: an assembly the runtime finds by that name in its
        // own folders ("System.Xml.Linq"), by its file.
        LWideString file;
        if (name.find(u'/') != std::u16string::npos || !CMType::AssemblyFileByName(name.c_str(), &file) ||
            !file.buffer || file.length <= 0) {
            ReportError("LoadDotNETLibrary: no file " + holm::wtext::ToUtf8(name) + " (nor an assembly of that name)");
            return;
        }
        path.assign(file.buffer, size_t(file.length));
    }
    // teasel keeps paths of up to 299 characters; a longer one would name
    // another file once cut.
    constexpr size_t kMaxPath = 299;
    if (path.size() > kMaxPath) {
        ReportError("LoadDotNETLibrary: the path of " + holm::wtext::ToUtf8(name) + " is longer than " +
                    std::to_string(kMaxPath) + " characters");
        return;
    }
    CMType::SetDotNETLibraryFileName(path.data());
}

// teasel's own SetDefaultVM (both libraries export the name; a plain call
// here would find this library's).
SetDefaultVMFn TeaselEntry() {
    static SetDefaultVMFn entry = [] {
        std::string file;
        if (!pf::ModuleFileOf(reinterpret_cast<const void*>(&CMType::_ReleaseAll), &file)) return SetDefaultVMFn{};
        pf::HMODULE teasel = pf::LoadedLibrary(file.c_str());
        auto fn = teasel ? reinterpret_cast<SetDefaultVMFn>(pf::GetProcAddress(teasel, "SetDefaultVM")) : nullptr;
        if (teasel) pf::FreeLibrary(teasel);  // it stays loaded: this library needs it
        return fn;
    }();
    return entry;
}

}  // namespace

void ReportError(const std::string& utf8) { holm::host::ReportError(utf8); }

void* AllocZeroed(_hobject* owner, size_t bytes) {
    hVM* vm = g_state.vm;
    void* p = vm->table->Alloc(vm, owner, bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
}

wchar16* KeepText(_hobject* self, const wchar16* text, size_t units) {
    auto* copy = static_cast<wchar16*>(AllocZeroed(self, units * sizeof(wchar16)));
    if (!copy) return nullptr;
    for (size_t i = 0; text && text[i] && i + 1 < units; ++i) copy[i] = text[i];
    return copy;
}

hMethod* AddMethod(_hobject* self, const wchar16* name, void* body, const wchar16* signature, int room) {
    auto* t = self->methods;
    hFactory* fac = g_state.factory;
    if (!t || !fac || t->count >= (room < 0 ? RoomOf(self)->methods : room)) return nullptr;
    hMethod* m = t->at(t->count);
    fac->table->RegisterMethod(fac, nullptr, self, m, 2, body, name, signature, HVK_VOID, 0);
    ++t->count;
    return m;
}

hField* AddField(_hobject* self, const wchar16* name, hMethod* getter, hMethod* setter, const wchar16* typeText,
                 int32_t kind, int room) {
    auto* t = self->fields;
    hFactory* fac = g_state.factory;
    if (!t || !fac || t->count >= (room < 0 ? RoomOf(self)->fields : room)) return nullptr;
    hField* f = t->at(t->count);
    fac->table->RegisterField(fac, self, f, getter, setter, name, typeText, kind);
    ++t->count;
    return f;
}

namespace {
std::mutex g_roomsMutex;
std::unordered_map<const _hobject*, Room>& g_rooms = *new std::unordered_map<const _hobject*, Room>();
}  // namespace

Room* RoomOf(const _hobject* obj) {
    std::lock_guard<std::mutex> lock(g_roomsMutex);
    return &g_rooms[obj];
}

void DropRoom(const _hobject* obj) {
    std::lock_guard<std::mutex> lock(g_roomsMutex);
    g_rooms.erase(obj);
}

void STDCALL RootCreate(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue* result) {
    // The whole header: the host promises only that offset 0 is zero.
    self->factory = g_state.factory;
    self->size = int32_t(sizeof(_hobject));
    self->flags = 0;
    self->window = nullptr;
    self->fields = nullptr;
    self->methods = static_cast<_hobject::dynamic_functions_t*>(
        AllocZeroed(self, _hobject::dynamic_functions_t::BytesFor(kRootMethods)));
    if (!self->methods) return;
    Room* room = RoomOf(self);
    room->methods = kRootMethods;
    room->fields = kRootFields;
    wchar16* type = KeepText(self, kRootTypeText);
    struct {
        const wchar16* name;
        NativeMethodFn body;
    } const methods[kRootMethods] = {
        {u"_Create", RootCreate},      {u"_Release", RootRelease},
        {u"_Constructor", RootNothing}, {u"_Destructor", RootNothing},
        {u"LoadDotNETLibrary", LoadDotNETLibrary},
    };
    for (const auto& m : methods) AddMethod(self, m.name, reinterpret_cast<void*>(m.body), type);
    self->fields = static_cast<_hobject::Data*>(AllocZeroed(self, _hobject::Data::BytesFor(kRootFields)));
    if (result) result->object = self;
}

}  // namespace sedge

using namespace sedge;

extern "C" {

int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory*, const wchar16* param) {
    g_state.vm = vm;
    g_state.env = env;
    g_state.param = param;
    if (!g_state.factory && env) {
        hFactory* f = env->table->NewFactory(env);
        if (f) {
            std::memcpy(f->name, u"teasel", sizeof(u"teasel"));
            f->table->CreateClass = CreateClassByName;
            f->table->WrapNative = CreateObjectFromHandle;
            f->table->RegisterMethod = RegisterMethodHook;
            // Overloads of a name are told apart by their arguments.
            UseOverloadResolver(f);
            UseGenericLookup(f);  // a name with type arguments names a generic method
            g_state.factory = f;
        }
    }
    if (vm) holm::iface::SetInterfaceVM(vm);
    CMType::SetDelegateFuncPointer(DelegateEntry);
    SetDefaultVMFn teasel = TeaselEntry();
    if (!teasel || !g_state.factory) {
        ReportError(teasel ? "sedge: the host gave no factory" : "sedge: teasel's SetDefaultVM is missing");
        return 0;
    }
    const int32_t rc = teasel(vm, env, g_state.factory, param);
    hValue value;
    hAutoArg args;
    args.Append(&value);
    _hobject* root = env->table->CreateObject(env, reinterpret_cast<_hobject*>(g_state.factory), u"teasel", &args);
    g_state.factory->table->ShareObject(g_state.factory, reinterpret_cast<_hobject*>(g_state.factory), root,
                                        u"teasel");
    args.Clear();
    return rc;
}

}  // extern "C"

namespace {

// At unload (the end of the process: plug-ins stay loaded) the finalizers
// teasel's objects left are run.
__attribute__((destructor)) void Unload() { CMType::_ReleaseAll(); }

}  // namespace

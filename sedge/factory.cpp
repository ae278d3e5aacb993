// The .NET class factory: class objects by name, objects around .NET values
// teasel hands back, their method and field tables built from the type's
// public members, the bodies that forward to teasel, and events bound when a
// method is attached under an event's name (overload choice: overloads.cpp;
// the exports a front end uses: exports.cpp).
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"
#include "sedge.h"
#include "sedge/sedge.h"

namespace sedge {

void STDCALL DotNetRelease(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue*);
void STDCALL GetProperty(_hobject* self, hMethod* method, _hobject*, hAutoArg*, hValue* result);
void STDCALL SetProperty(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* value);

namespace {

const wchar16 kTypeText[] = u"void (__stdcall DotNET_impl::*)(hMethod *,_hobject *,hAutoArg *,hValue *)";
constexpr int kFixedMethods = 4;  // _Create, _Release, the property getter and setter
constexpr int kSpareMethods = 54;
constexpr int kSpareFields = 51;
constexpr int kGetterRecord = 2;
constexpr int kSetterRecord = 3;

// The record's header as this bridge sets it: the host promises only that
// offset 0 is zero.
void InitRecord(_hobject* obj, hFactory* fac) {
    obj->factory = fac;
    obj->size = int32_t(sizeof(_hobject));
    obj->flags = 0;
    obj->window = nullptr;
    obj->methods = nullptr;
    obj->fields = nullptr;
}

// ---------------------------------------------------------------------------
// Member reports: a template per type, copied into each object's tables.

void STDCALL DotNetCreate(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL DotNetConstructor(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL InvokeMember(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);

}  // namespace

// What every object of one .NET type gets in its tables, made once per
// type from its member report and kept for the process, with the member
// infos (shared by the type's objects, never freed). An object's tables
// have the report's n members and p properties plus the spare records
// (n + 54 method records, p + 51 field records) and the class name field;
// its texts are a copy of `texts` in one block. The blocks are the
// process's (no owner): an ended object's tables, as filled, wait in the
// type's pool for its next object (a few per type), or are freed.
struct TypeTemplate {
    struct Tables {
        _hobject::dynamic_functions_t* methods;
        _hobject::Data* fields;
        wchar16* texts;
    };
    static constexpr size_t kPooled = 8;
    std::mutex poolMutex;
    std::vector<Tables> pool;

    struct Member {
        size_t name, params;  // offsets into texts
        NativeMethodFn body;
        CMObject* info;
    };
    struct Property {
        size_t name, type;
        CMPropertyInfo* info;
    };
    int methodRoom = 0;
    int fieldRoom = 0;
    std::vector<Member> members;  // in report order, after the four fixed records
    std::vector<Property> properties;
    std::u16string texts;  // each text with its terminator; the fixed records' type text first
    std::vector<bool> events;   // by method record index
    std::vector<bool> results;  // by method record index: returns a value (not void)
    std::vector<uint8_t> generics;  // by method record index: a generic method's number of type parameters
    // Why a script may not make objects of the type ("it is an interface");
    // empty when it may.
    std::u16string refusal;

    // A text of a member, cut to 255 characters as a member's text block is.
    size_t Keep(const wchar16* text) {
        const size_t at = texts.size();
        for (size_t i = 0; text && text[i] && i < 255; ++i) texts += text[i];
        texts += u'\0';
        return at;
    }
    void Add(const wchar16* name, const wchar16* params, NativeMethodFn body, CMObject* info, bool event, bool result,
             int generic = 0) {
        members.push_back({Keep(name), Keep(params), body, info});
        events.push_back(event);
        results.push_back(result);
        generics.push_back(uint8_t(generic < 255 ? generic : 255));
    }
    int MethodCount() const { return kFixedMethods + int(members.size()); }
    int FieldCount() const { return int(properties.size()) + 1; }  // and the class name
};

namespace {

void STDCALL OnMemberCount(void* context, int32_t n) {
    static_cast<TypeTemplate*>(context)->methodRoom = (n > 0 ? n : 0) + kSpareMethods;
}

void STDCALL OnPropertyCount(void* context, int32_t p) {
    static_cast<TypeTemplate*>(context)->fieldRoom = (p > 0 ? p : 0) + kSpareFields;
}

void STDCALL OnConstructor(void* context, CMObject* info, wchar16*, wchar16* params, wchar16*) {
    static_cast<TypeTemplate*>(context)->Add(u"_Constructor", params, DotNetConstructor, info, false, false);
}

void STDCALL OnMethod(void* context, CMObject* info, wchar16* name, wchar16* params, wchar16* text) {
    // Events are reported with their own text as both parameter list and
    // text; a method's text names it, its parameter list does not. A
    // method's text begins with its return type ("Void Clear()").
    const bool event = params && text && std::u16string_view(params) == std::u16string_view(text);
    constexpr std::u16string_view kVoid = u"Void ";
    const bool result = !event && text && std::u16string_view(text).substr(0, kVoid.size()) != kVoid;
    static_cast<TypeTemplate*>(context)->Add(name, params, InvokeMember, info, event, result,
                                             event ? 0 : GenericArity(name, text));
}

void STDCALL OnProperty(void* context, CMPropertyInfo* info, wchar16* name, wchar16* typeName) {
    auto* t = static_cast<TypeTemplate*>(context);
    t->properties.push_back({t->Keep(name), t->Keep(typeName), info});
}

// Blocks in the pools of every type: three per pooled set of tables.
std::atomic<int32_t> g_pooledBlocks{0};

// The template of the peer's type, made from its member report on first
// use; null when the report cannot be had.
TypeTemplate* TemplateOf(CMType* peer) {
    static std::mutex mutex;
    static auto& templates = *new std::unordered_map<void*, std::unique_ptr<TypeTemplate>>();
    void* key = peer->_TypeKey();
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = templates[key];
    if (slot) return slot.get();
    auto t = std::make_unique<TypeTemplate>();
    t->Keep(kTypeText);
    for (int i = 0; i < kFixedMethods; ++i) {
        t->events.push_back(false);
        t->results.push_back(false);
        t->generics.push_back(0);
    }
    peer->_RecvObjectFieldCount(t.get(), OnMemberCount, OnPropertyCount);
    if (t->methodRoom == 0 || t->fieldRoom == 0) {
        templates.erase(key);
        return nullptr;
    }
    peer->_RecvObjectFields(t.get(), OnConstructor, OnMethod, OnProperty);
    // A type whose objects a script may not make (an interface, an abstract
    // class) has a constructor record all the same, so that making one
    // reaches DotNetConstructor, which refuses it with the reason.
    {
        const LWideString refusal = peer->_CreationRefusal();
        if (refusal.buffer && refusal.length > 0) t->refusal.assign(refusal.buffer, size_t(refusal.length));
        bool constructor = false;
        for (const auto& m : t->members) constructor = constructor || m.body == DotNetConstructor;
        if (!t->refusal.empty() && !constructor) t->Add(u"_Constructor", u"", DotNetConstructor, nullptr, false, false);
    }
    // The records each object has room for: the report's, the fixed ones
    // and the spare (a report longer than its count keeps what fits).
    const size_t room = size_t(t->methodRoom);
    if (t->members.size() + kFixedMethods > room) t->members.resize(room - kFixedMethods);
    if (t->properties.size() + 1 > size_t(t->fieldRoom)) t->properties.resize(size_t(t->fieldRoom) - 1);
    t->events.resize(room, false);
    t->results.resize(room, false);
    t->generics.resize(room, 0);
    slot = std::move(t);
    return slot.get();
}

// The object's tables from its type's template: an ended object's from the
// pool, or new ones with their records filled through the factory's slots
// and their texts in one block. The class name field's value is set by the
// caller.
bool FillTables(_hobject* self, TypeTemplate& t) {
    TypeTemplate::Tables pooled{};
    {
        std::lock_guard<std::mutex> lock(t.poolMutex);
        if (!t.pool.empty()) {
            pooled = t.pool.back();
            t.pool.pop_back();
            g_pooledBlocks -= 3;
        }
    }
    Room* room = RoomOf(self);
    room->methods = t.methodRoom;
    room->fields = t.fieldRoom;
    room->shape = &t;
    room->events = &t.events;
    room->results = &t.results;
    room->generics = &t.generics;
    if (pooled.methods) {
        self->methods = pooled.methods;
        self->fields = pooled.fields;
        room->texts = pooled.texts;
        return true;
    }
    hVM* vm = g_state.vm;
    const size_t methodBytes = _hobject::dynamic_functions_t::BytesFor(t.methodRoom);
    const size_t fieldBytes = _hobject::Data::BytesFor(t.fieldRoom);
    self->methods = static_cast<_hobject::dynamic_functions_t*>(vm->table->Alloc(vm, nullptr, methodBytes));
    self->fields = static_cast<_hobject::Data*>(vm->table->Alloc(vm, nullptr, fieldBytes));
    auto* texts = static_cast<wchar16*>(vm->table->Alloc(vm, nullptr, t.texts.size() * sizeof(wchar16)));
    room->texts = texts;
    if (!self->methods || !self->fields || !texts) {  // refused: nothing is kept
        vm->table->Free(vm, nullptr, self->methods);
        vm->table->Free(vm, nullptr, self->fields);
        vm->table->Free(vm, nullptr, texts);
        self->methods = nullptr;
        self->fields = nullptr;
        room->texts = nullptr;
        return false;
    }
    std::memset(static_cast<void*>(self->methods), 0, methodBytes);
    std::memset(static_cast<void*>(self->fields), 0, fieldBytes);
    std::memcpy(texts, t.texts.data(), t.texts.size() * sizeof(wchar16));
    wchar16* type = texts;  // the template's first text
    AddMethod(self, u"_Create", reinterpret_cast<void*>(DotNetCreate), type, t.methodRoom);
    AddMethod(self, u"_Release", reinterpret_cast<void*>(DotNetRelease), type, t.methodRoom);
    AddMethod(self, u"DotNETGetFieldMethod", reinterpret_cast<void*>(GetProperty), type, t.methodRoom);
    AddMethod(self, u"DotNETSetFieldMethod", reinterpret_cast<void*>(SetProperty), type, t.methodRoom);
    for (const auto& m : t.members) {
        hMethod* r = AddMethod(self, texts + m.name, reinterpret_cast<void*>(m.body), texts + m.params, t.methodRoom);
        if (!r) break;
        r->pluginData = m.info;
        r->resultKind = HVK_OBJECT;
    }
    hMethod* getter = self->methods->at(kGetterRecord);
    hMethod* setter = self->methods->at(kSetterRecord);
    for (const auto& p : t.properties) {
        hField* f = AddField(self, texts + p.name, getter, setter, texts + p.type, HVK_OBJECT, t.fieldRoom);
        if (!f) break;
        f->pluginData = p.info;
    }
    AddField(self, u"_DotNETClassName", nullptr, nullptr, nullptr, HVK_WSTRING, t.fieldRoom);
    return true;
}

// An ended object's tables (the process's blocks, as FillTables made
// them): to its type's pool when they are as the template made them (the
// strings its field values hold freed, the values emptied), else freed.
void GiveTables(_hobject* self, Room* room) {
    hVM* vm = g_state.vm;
    TypeTemplate* t = room->shape;
    auto* mt = self->methods;
    auto* ft = self->fields;
    bool keep = t && mt && ft && room->texts && mt->count == t->MethodCount() && ft->count == t->FieldCount();
    if (keep) {
        for (int i = 0; i < ft->count; ++i) {
            hValue& v = ft->at(i)->value;
            if (v.string) vm->table->FreeString(vm, nullptr, v.string);
            v.string = nullptr;
            v.kind = i + 1 == ft->count ? HVK_WSTRING : HVK_OBJECT;
            std::memset(v.data, 0, sizeof v.data);
            v.object = nullptr;
        }
        for (int i = 0; i < mt->count; ++i) mt->at(i)->next = nullptr;
        std::lock_guard<std::mutex> lock(t->poolMutex);
        keep = t->pool.size() < TypeTemplate::kPooled;
        if (keep) {
            t->pool.push_back({mt, ft, room->texts});
            g_pooledBlocks += 3;
        }
    }
    if (!keep) {
        vm->table->Free(vm, nullptr, mt);
        vm->table->Free(vm, nullptr, ft);
        vm->table->Free(vm, nullptr, room->texts);
    }
    self->methods = nullptr;
    self->fields = nullptr;
}

// ---------------------------------------------------------------------------
// Method bodies.

// The arguments as teasel takes them: a narrow text (which a host may lend)
// becomes a string value, as every text is one to .NET; other values pass
// as they are. The string values lend UTF-16 copies kept in per-thread
// storage (no host string objects; a nested call on the thread gets storage
// of its own). Lives as long as the call.
class Arguments {
public:
    explicit Arguments(hAutoArg* args) : given_(args) {
        const int n = args ? args->count : 0;
        for (int i = 0; i < n; ++i)
            if (args->items[i] && args->items[i]->kind == HVK_ASTRING) {
                Widen(n);
                return;
            }
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() {
        if (scratch_) scratch_->Release();
    }
    hAutoArg* get() { return scratch_ ? &scratch_->list : given_; }

private:
    struct Scratch {
        hAutoArg list;
        hValue values[kMaxArgs];
        LWideString strings[kMaxArgs];  // lend `texts`: never freed through the host
        std::u16string texts[kMaxArgs];
        bool busy = false;
        void Release() {
            for (int i = 0; i < kMaxArgs; ++i)
                if (values[i].string == &strings[i]) {
                    values[i].string = nullptr;
                    values[i].kind = 0;
                    strings[i].buffer = nullptr;
                }
            list.Clear();
            busy = false;
        }
        ~Scratch() { Release(); }
    };

    void Widen(int n) {
        thread_local Scratch storage;
        if (!storage.busy) {
            scratch_ = &storage;
        } else {
            own_ = std::make_unique<Scratch>();
            scratch_ = own_.get();
        }
        scratch_->busy = true;
        for (int i = 0; i < n; ++i) {
            hValue* v = given_->items[i];
            if (v && v->kind == HVK_ASTRING) {
                std::u16string& text = scratch_->texts[size_t(i)];
                if (v->string && v->string->buffer) {
                    text.assign(v->string->buffer, size_t(v->string->length));
                } else if (const char* t = v->AStringPointer()) {
                    const size_t len = std::strlen(t);
                    bool ascii = true;
                    for (size_t k = 0; k < len && ascii; ++k) ascii = static_cast<unsigned char>(t[k]) < 0x80;
                    if (ascii) text.assign(t, t + len);  // the buffer of the last call is reused
                    else text = holm::wtext::FromUtf8(t, len);
                } else {
                    text.clear();
                }
                LWideString& s = scratch_->strings[size_t(i)];
                s.buffer = text.data();
                s.length = int32_t(text.size());
                s.capacity = int32_t(text.size());
                hValue& w = scratch_->values[size_t(i)];
                w.kind = HVK_WSTRING;
                w.string = &s;
                scratch_->list.Append(&w);
            } else {
                scratch_->list.Append(v);
            }
        }
    }
    hAutoArg* given_;
    Scratch* scratch_ = nullptr;
    std::unique_ptr<Scratch> own_;
};

}  // namespace

// The class name a record was made for ("" for a wrapped object).
std::u16string ClassNameOf(_hobject* self) {
    hFactory* fac = g_state.factory;
    hField* f = fac->table->LookupField(fac, self, u"_DotNETClassName");
    const LWideString* s = f ? f->value.string : nullptr;
    return s && s->buffer ? std::u16string(s->buffer, size_t(s->length)) : std::u16string();
}

namespace {

// Makes the instance of a record whose constructor has not run, with the
// type's parameterless constructor, before an instance member is used.
// Tried once; a type that has none keeps no instance (static members work).
void EnsureInstance(_hobject* self, CMType* peer) {
    if (!(self->flags & kObjectUnmade)) return;
    self->flags &= ~kObjectUnmade;
    if (!peer->_Construct(nullptr, nullptr)) ClearError();
}

void STDCALL DotNetCreate(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result) {
    // A fresh record (no peer yet) gets its whole header here: the host
    // promises only that offset 0 is zero.
    if (!self->peer) InitRecord(self, g_state.factory);
    self->size = int32_t(sizeof(_hobject));
    std::u16string className;
    auto fail = [&] {
        if (result) {
            result->Reset();
            *result = 0;
            result->object = nullptr;
        }
    };
    if (!self->peer) {
        hValue* first = args && args->count > 0 ? args->items[0] : nullptr;
        LWideString* name = first ? first->AsString() : nullptr;
        if (name && name->buffer) className.assign(name->buffer, size_t(name->length));
        auto peer = std::make_unique<CMType>();
        // The type now; the instance when the constructor runs, with the
        // constructor its arguments choose (so that it runs once).
        if (className.empty() || !peer->_CreateType(className.c_str())) {
            self->peer = nullptr;
            return fail();
        }
        self->peer = peer.release();  // the record's
        self->flags |= kObjectUnmade;
    }
    CMType* peer = PeerOf(self);
    // Called again on an object that has its tables (a script may call
    // _Create by name): it keeps them (new ones would strand the old).
    if (self->methods || self->fields) {
        if (result) result->object = self;
        return;
    }
    TypeTemplate* shape = TemplateOf(peer);
    if (!shape || !FillTables(self, *shape)) {
        ReportError("no room for the tables of " + holm::wtext::ToUtf8(className));
        return fail();
    }
    if (hField* f = self->fields->at(shape->FieldCount() - 1)) {
        hVM* vm = g_state.vm;
        if (!f->value.string) f->value.string = vm->table->CreateString(vm, self);
        if (f->value.string) f->value.string->Copy(className.data(), int(className.size()));
        f->value.kind = HVK_WSTRING;
    }
    if (result) result->object = self;
}

}  // namespace

void STDCALL DotNetRelease(_hobject* self, hMethod*, _hobject*, hAutoArg*, hValue*) {
    CMType* peer = PeerOf(self);
    Room* room = RoomOf(self);
    // Its .NET object may live on: the handlers bound for its methods go.
    if (peer && room->bound.load(std::memory_order_relaxed)) peer->_UnregistAll(self);
    if (peer) peer->_Release();
    // The member infos are the type template's.
    GiveTables(self, room);
    DropRoom(self);
    // The record owns its peer (every maker hands it over on success).
    delete peer;
    self->peer = nullptr;
}

// The field read or written is the one the host puts into the accessor's
// record for the call.
void STDCALL GetProperty(_hobject* self, hMethod* method, _hobject*, hAutoArg*, hValue* result) {
    hField* field = method ? method->field : nullptr;
    CMType* peer = PeerOf(self);
    if (!field || !peer || !field->pluginData) return;
    EnsureInstance(self, peer);
    peer->_GetField(static_cast<CMPropertyInfo*>(field->pluginData), result);
}

void STDCALL SetProperty(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* value) {
    hField* field = method ? method->field : nullptr;
    CMType* peer = PeerOf(self);
    if (!field || !peer || !field->pluginData) return;
    // The host's WriteField passes the new value as the call's result; a
    // direct call passes it as the first argument.
    hValue* v = args && args->count > 0 ? args->items[0] : value;
    if (!v) return;
    EnsureInstance(self, peer);
    hAutoArg one;
    one.Append(v);
    Arguments widened(&one);
    peer->_SetField(static_cast<CMPropertyInfo*>(field->pluginData), widened.get()->items[0]);
    one.Clear();
}

namespace {

void STDCALL InvokeMember(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* result) {
    CMType* peer = PeerOf(self);
    if (!peer || !method || !method->pluginData) return;
    EnsureInstance(self, peer);
    Arguments widened(args);
    peer->_Invoke(static_cast<CMObject*>(method->pluginData), widened.get(), result);
    // A method that returned null leaves the result as it was: it is given
    // as no object (nil to a script), while a void method gives nothing.
    if (!result || (result->kind != 0 && result->kind != HVK_VOID) || !self->methods) return;
    const auto hasError = holm::host::Host().hasError;
    if (!hasError || hasError()) return;  // failed (or cannot tell): as it was
    if (ReturnsValue(self, method)) {
        result->Reset();
        result->kind = HVK_OBJECT;
        result->object = nullptr;
    }
}

// With arguments, the public constructor they fit makes the instance (the
// host chose the record by them); without, the parameterless one, as the
// object's creation would have. A wrapped object, or one made already, is
// left as it is. The result is the object, or no object when the
// constructor failed.
void STDCALL DotNetConstructor(_hobject* self, hMethod* method, _hobject*, hAutoArg* args, hValue* result) {
    CMType* peer = PeerOf(self);
    const int argc = args ? args->count : 0;
    bool ok = true;
    const bool unmade = peer && (self->flags & kObjectUnmade);
    const TypeTemplate* shape = unmade ? RoomOf(self)->shape : nullptr;
    if (shape && !shape->refusal.empty()) {
        // As C#'s new refuses it: no object without an instance.
        self->flags &= ~kObjectUnmade;
        ok = false;
        ReportError("cannot make an object of " + holm::wtext::ToUtf8(ClassNameOf(self)) + ": " +
                    holm::wtext::ToUtf8(shape->refusal));
    } else if (peer && (self->flags & kObjectUnmade)) {
        self->flags &= ~kObjectUnmade;
        // Whether a constructor record takes the arguments (some of its
        // parameters may be left off).
        auto takes = [argc](const hMethod* r) {
            std::u16string_view types[32];
            const int params = r && r->pluginData ? ParameterTypes(r->signature, types, 32) : -1;
            return params >= 0 && params <= 32 && ArityOf(r, types, params, argc).takes;
        };
        // Without arguments, the constructor the host chose when it takes
        // none by leaving its parameters off, else the parameterless one.
        if (argc == 0 && !(method && method->signature && *method->signature && takes(method))) {
            ok = peer->_Construct(nullptr, nullptr);
        } else {
            if (!method || !method->pluginData) method = ResolveOverload(g_state.factory, self, u"_Constructor", args);
            if (takes(method)) {
                Arguments widened(args);
                ok = peer->_Construct(static_cast<CMObject*>(method->pluginData), widened.get());
            } else {
                ok = false;
                ReportError("no constructor of " + holm::wtext::ToUtf8(ClassNameOf(self)) + " takes " +
                            std::to_string(argc) + " arguments");
            }
        }
    }
    if (!result) return;
    if (result->kind == HVK_WSTRING && result->string) result->Reset();
    result->kind = HVK_OBJECT;
    result->object = ok ? self : nullptr;
}

}  // namespace

int32_t PooledBlocks() { return g_pooledBlocks.load(); }

bool LiveDotNetRecord(_hobject* obj) {
    hEnv* env = g_state.env;
    return obj && env && g_state.factory && env->table->ObjectId(env, obj) != 0 && obj->factory == g_state.factory;
}

// An object around a .NET peer that teasel made for a value: tables from
// its type, flagged as wrapped, no class name.
_hobject* WrapDotNETPeer(hFactory* fac, CMType* peer) {
    hVM* vm = g_state.vm;
    _hobject* obj = vm->table->NewObjectRecord(vm, fac, int32_t(sizeof(_hobject)));
    if (!obj) return nullptr;
    InitRecord(obj, fac);
    obj->peer = peer;
    hAutoArg none;
    hValue result;
    DotNetCreate(obj, nullptr, reinterpret_cast<_hobject*>(fac), &none, &result);
    if (!result.object) {
        obj->peer = nullptr;  // the caller keeps the peer it offered
        DropRoom(obj);
        vm->table->ReleaseObject(vm, nullptr, obj);
        return nullptr;
    }
    _hobject* made = result.object;
    made->factory = fac;
    hValue shared;
    hAutoArg four;
    for (int i = 0; i < 4; ++i) four.Append(&shared);
    DotNetConstructor(made, nullptr, reinterpret_cast<_hobject*>(fac), &four, &result);
    made->flags |= kObjectWrapped;
    four.Clear();
    return made;
}

_hobject* STDCALL CreateClassByName(hFactory* fac, const wchar16* name) {
    if (!fac || !name || !*name) return nullptr;
    if (_hobject* known = fac->table->LookupClass(fac, name)) return known;
    const bool root = std::u16string_view(name) == u"teasel";
    if (!root && !CMType::TestTypeHandle(nullptr, name)) return nullptr;
    hVM* vm = g_state.vm;
    _hobject* obj = vm->table->NewObjectRecord(vm, fac, int32_t(sizeof(_hobject)));
    if (!obj) return nullptr;
    InitRecord(obj, fac);
    hValue nameValue(name);
    hAutoArg args;
    args.Append(&nameValue);
    hValue result;
    if (root) RootCreate(obj, nullptr, reinterpret_cast<_hobject*>(fac), &args, &result);
    else DotNetCreate(obj, nullptr, reinterpret_cast<_hobject*>(fac), &args, &result);
    args.Clear();
    if (!result.object) {
        DropRoom(obj);
        vm->table->DeleteObject(vm, nullptr, obj);
        return nullptr;
    }
    _hobject* cls = result.object;
    cls->factory = fac;
    // A class object has an instance as the type's parameterless constructor
    // makes it; a type without one (a static class, System.Uri) keeps none
    // and its static members serve.
    if (!root) EnsureInstance(cls, PeerOf(cls));
    {
        // Two threads asking for a new class at once both make a class
        // object; the first registered is the class object and the other is
        // given back (registering it too would end the first one while the
        // other thread uses it).
        static std::mutex registering;
        std::lock_guard<std::mutex> lock(registering);
        if (_hobject* first = fac->table->LookupClass(fac, name)) {
            if (first != cls) {
                DotNetRelease(cls, nullptr, nullptr, nullptr, nullptr);
                vm->table->ReleaseObject(vm, fac, cls);
            }
            return first;
        }
        cls->flags |= kObjectClassObject;  // where a System.Type is taken, its type
        fac->table->RegisterClass(fac, name, cls);
    }
    return cls;
}

_hobject* STDCALL CreateObjectFromHandle(hFactory* fac, const wchar16* typeName, void* handle) {
    if (!handle || !CMType::TestTypeHandle(handle, typeName)) return nullptr;
    return WrapDotNETPeer(fac, static_cast<CMType*>(handle));
}

// Every registration goes to the host's base factory first. One that
// attaches a method to an object under the name of one of its .NET events
// also binds the event, so that raising it runs that method (once: what an
// earlier registration of the name bound is detached first, as the host's
// method of the name is replaced); one that removes it (no code) detaches
// what was bound; under any other name (a .NET method's too) the method is
// a script method and nothing is bound.
void STDCALL RegisterMethodHook(hFactory* fac, _hobject* target, _hobject* owner, hMethod* record, int32_t kind,
                                void* code, const wchar16* name, const wchar16* signature, int32_t returnKind,
                                int32_t reserved) {
    hFactory* base = fac && fac->env && fac->env->base ? fac->env->base->baseFactory : nullptr;
    if (base && base->table->RegisterMethod)
        base->table->RegisterMethod(base, target, owner, record, kind, code, name, signature, returnKind, reserved);
    if (!target || !name || !LiveDotNetRecord(target) || !target->methods) return;
    CMType* peer = PeerOf(target);
    Room* room = RoomOf(target);
    auto* t = target->methods;
    for (int i = kFixedMethods; i < t->count; ++i) {
        hMethod* m = t->at(i);
        if (!m->name || !holm::wtext::Equal(m->name, name)) continue;
        if (!room->Event(i)) continue;
        if (!peer || !m->pluginData) return;
        peer->_UnregistMethod(static_cast<CMEventInfo*>(m->pluginData), name, owner ? owner : target);
        if (!code) return;
        EnsureInstance(target, peer);
        if (!owner || owner == target) room->bound.store(true, std::memory_order_relaxed);
        // The handler calls the method by name on the receiver: the object
        // that owns it, or the target itself.
        peer->_RegistMethod(target, static_cast<CMEventInfo*>(m->pluginData), const_cast<wchar16*>(name),
                            owner ? owner : target, m, fac);
        return;
    }
}

}  // namespace sedge

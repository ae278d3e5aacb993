// libHolm's factory slots: the host's side of every factory (classes by
// name, method and field records, field reads and writes), and new factories.
#include <cstdlib>
#include <cstring>
#include <optional>

#include "store.h"

namespace holm::store {
namespace {

using holm::wtext::Equal;

// The host's bytes of an hField hold the field's getter and setter.
struct FieldAccessors {
    hMethod* getter;
    hMethod* setter;
};
static_assert(sizeof(FieldAccessors) <= sizeof(hField::host56));

FactoryInfo* FactoryLocked(hFactory* f) {
    auto it = g_factories.find(f);
    return it == g_factories.end() ? nullptr : it->second.get();
}

void STDCALL SlotRegisterClass(hFactory* f, const wchar16* name, _hobject* cls) {
    if (!name || !cls) return;
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        FactoryInfo* fi = FactoryLocked(f);
        ObjectInfo* info = InfoLocked(cls);
        if (!fi || !info) return;
        _hobject*& slot = fi->classes[name];
        if (slot == cls) return;
        if (slot) ReleaseRefLocked(slot, &dead);
        slot = cls;
        ++info->refs;
        if (!info->className) info->className = InternClassNameLocked(name);
    }
    DestroyAll(dead);
}

_hobject* STDCALL SlotLookupClass(hFactory* f, const wchar16* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_storeLock);
    FactoryInfo* fi = FactoryLocked(f);
    if (!fi) return nullptr;
    auto it = fi->classes.find(std::u16string_view(name));
    return it != fi->classes.end() && InfoLocked(it->second) ? it->second : nullptr;
}

void STDCALL SlotRegisterMethod(hFactory*, _hobject* target, _hobject* owner, hMethod* record, int32_t kind,
                                void* code, const wchar16* name, const wchar16* signature, int32_t returnKind,
                                int32_t) {
    if (!name) return;
    if (!target) {
        // A plug-in filling a record of its own table; it keeps the texts alive.
        if (!record) return;
        record->next = nullptr;
        record->name = name;
        record->signature = signature;
        record->kind = kind;
        record->resultKind = returnKind;
        record->code = code;
        return;
    }
    std::vector<_hobject*> dead;
    {
        std::lock_guard<std::mutex> lock(g_storeLock);
        ObjectInfo* info = InfoLocked(target);
        if (!info || (owner && !InfoLocked(owner))) {
            SetErrorText("RegisterMethod: target is not a live object");
            return;
        }
        auto& slot = info->scriptMethods[name];
        if (slot) {  // replaced: let go of the previous one
            if (slot->hostRecord) std::free(slot->record);
            if (slot->owner && slot->owner != target) ReleaseRefLocked(slot->owner, &dead);
            slot.reset();
        }
        if (!code) {  // registering no code removes the method
            info->scriptMethods.erase(name);
        } else {
            auto sm = std::make_unique<ScriptMethod>();
            sm->name = name;
            sm->signature = signature ? signature : u"";
            sm->owner = owner ? owner : target;
            if (sm->owner != target) RetainLocked(sm->owner);
            sm->hostRecord = record == nullptr;
            sm->record = record ? record : static_cast<hMethod*>(std::calloc(1, sizeof(hMethod)));
            // The host keeps its own copies of the texts for as long as the target lives.
            sm->record->next = nullptr;
            sm->record->name = sm->name.c_str();
            sm->record->signature = sm->signature.c_str();
            sm->record->kind = kind;
            sm->record->resultKind = returnKind;
            sm->record->code = code;
            sm->record->receiver = sm->owner;
            slot = std::move(sm);
        }
    }
    DestroyAll(dead);
}

hMethod* STDCALL SlotLookupMethod(hFactory*, _hobject* obj, const wchar16* name, const wchar16* signature) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_storeLock);
    hMethod* found = WalkMethodsLocked(obj, [&](hMethod* m) {
        return Equal(m->name, name) && (!signature || Equal(m->signature ? m->signature : u"", signature));
    });
    if (found) return found;
    // Then the methods the host keeps for the object (script methods).
    ObjectInfo* info = InfoLocked(obj);
    if (!info || info->scriptMethods.empty()) return nullptr;
    auto it = info->scriptMethods.find(name);
    if (it == info->scriptMethods.end()) return nullptr;
    hMethod* m = it->second->record;
    return !signature || Equal(m->signature ? m->signature : u"", signature) ? m : nullptr;
}

hMethod* STDCALL SlotResolveMethod(hFactory*, _hobject* obj, const wchar16* name, hAutoArg*) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(g_storeLock);
    hMethod* head = nullptr;
    hMethod* tail = nullptr;
    WalkMethodsLocked(obj, [&](hMethod* m) {
        if (Equal(m->name, name)) {
            m->next = nullptr;
            (tail ? tail->next : head) = m;
            tail = m;
        }
        return false;
    });
    return head;
}

void STDCALL SlotRegisterField(hFactory*, _hobject*, hField* record, hMethod* getter, hMethod* setter,
                               const wchar16* name, const wchar16* typeText, int32_t kind) {
    if (!record) return;
    record->name = name;
    record->typeText = typeText;
    record->value.kind = kind;
    FieldAccessors acc{getter, setter};
    std::memcpy(record->host56, &acc, sizeof acc);
}

hField* LookupFieldLocked(_hobject* obj, const wchar16* name) {
    if (!name || !InfoLocked(obj)) return nullptr;
    auto* table = obj->fields;
    if (!table || !g_blocks.count(table)) return nullptr;
    for (int i = 0; i < table->count; ++i) {
        hField* f = table->at(i);
        if (f->name && Equal(f->name, name)) return f;
    }
    return nullptr;
}

hField* STDCALL SlotLookupField(hFactory*, _hobject* obj, const wchar16* name) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    return LookupFieldLocked(obj, name);
}

// Copies a value, giving the destination its own string object. A field's
// value (owner: the field's object) gets a string of the object's, which
// ends with it: a text left in a field when its object ends is freed then.
// A value copied out (no owner) is the caller's to release.
void CopyValue(hValue* dst, const hValue* src, _hobject* owner) {
    const bool text = src->kind == HVK_WSTRING || src->kind == HVK_ASTRING;
    if (text && !dst->string && owner) {
        hVM* vm = HolmVM();
        dst->string = vm->table->CreateString(vm, owner);
    }
    if (src->kind == HVK_ASTRING && !src->string) {
        // A narrow text is only lent for the call: the field keeps its own copy.
        const char* t = src->AStringPointer();
        *dst = holm::wtext::FromUtf8(t ? t : "", t ? std::strlen(t) : 0).c_str();
        return;
    }
    if (src->kind == HVK_WSTRING || (src->kind == HVK_ASTRING && src->string)) {
        const wchar16* t = src->string ? src->string->buffer : nullptr;
        std::u16string copy = t ? std::u16string(t, size_t(src->string->length)) : std::u16string();
        *dst = copy.c_str();
        return;
    }
    LWideString* keep = dst->kind == HVK_WSTRING ? nullptr : dst->string;
    if (dst->kind == HVK_WSTRING && dst->string) {
        hVM* vm = HolmVM();
        vm->table->FreeString(vm, nullptr, dst->string);
    }
    dst->kind = src->kind;
    std::memcpy(dst->data, src->data, sizeof dst->data);
    dst->object = src->object;
    dst->string = keep;
}

// Finds the field and its accessor for a read or write; pins obj on success.
hField* PrepareFieldAccess(_hobject* obj, hField* field, const wchar16* name, bool write, hMethod** accessor,
                           PinGuard* pin) {
    std::lock_guard<std::mutex> lock(g_storeLock);
    ObjectInfo* info = InfoLocked(obj);
    if (!info) return nullptr;
    if (!field) field = LookupFieldLocked(obj, name);
    if (!field) {
        SetErrorText("no field '" + U8(name) + "'");
        return nullptr;
    }
    FieldAccessors acc;
    std::memcpy(&acc, field->host56, sizeof acc);
    *accessor = write ? acc.setter : acc.getter;
    pin->Hold(obj, PinLocked(info));
    return field;
}

void STDCALL SlotWriteField(hFactory*, _hobject* obj, hField* field, const wchar16* name, hValue* value) {
    if (!value) return;
    hMethod* setter = nullptr;
    PinGuard pin;
    field = PrepareFieldAccess(obj, field, name, true, &setter, &pin);
    if (!field) return;
    if (setter && setter->code) {
        hAutoArg args;
        hField* saved = setter->field;
        setter->field = field;
        CallBody(setter->code, obj, setter, obj, &args, value);  // the new value travels as the result
        setter->field = saved;
    } else {
        CopyValue(&field->value, value, obj);
    }
}

void STDCALL SlotFetchField(hFactory*, _hobject* obj, hField* field, const wchar16* name, hValue* out) {
    if (!out) return;
    hMethod* getter = nullptr;
    PinGuard pin;
    field = PrepareFieldAccess(obj, field, name, false, &getter, &pin);
    if (!field) return;
    if (getter && getter->code) {
        hAutoArg args;
        hField* saved = getter->field;
        getter->field = field;
        CallBody(getter->code, obj, getter, obj, &args, out);
        getter->field = saved;
    } else {
        CopyValue(out, &field->value, nullptr);
    }
}

}  // namespace

hFactory* STDCALL NewFactory(hEnv* env) {
    auto* f = static_cast<hFactory*>(std::calloc(1, sizeof(hFactory)));
    auto* table = static_cast<hFactoryTable*>(std::calloc(1, sizeof(hFactoryTable)));
    if (!f || !table) {
        std::free(f);
        std::free(table);
        return nullptr;
    }
    *table = g_defaultFactoryTable;
    f->table = table;
    f->env = env ? env : &g_env;
    std::lock_guard<std::mutex> lock(g_storeLock);
    g_factories[f] = std::make_unique<FactoryInfo>();
    if (g_baseFactory) g_factoryOrder.push_back(f);  // the base factory makes no classes
    return f;
}

void SetFactorySlots(hFactoryTable* t) {
    t->RegisterClass = SlotRegisterClass;
    t->LookupClass = SlotLookupClass;
    t->RegisterMethod = SlotRegisterMethod;
    t->LookupMethod = SlotLookupMethod;
    t->ResolveMethod = SlotResolveMethod;
    t->RegisterField = SlotRegisterField;
    t->WriteField = SlotWriteField;
    t->FetchField = SlotFetchField;
    t->LookupField = SlotLookupField;
}

}  // namespace holm::store

// Conversion of values between the host and .NET: host values to .NET
// objects (a script's table to an object[], a host object to its peer's
// instance, a script function's id beside a call's arguments), .NET objects
// to host values (numbers and texts as they are, any other object wrapped
// in a new host object), and a peer's instance as a plain host value.
#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

#include <atomic>
#include <memory>
#include <string>

#include "holm/host/object_flags.h"
#include "holm/host/wtext.h"
#include "mono_runtime.h"
#include "runtime_vars.h"
#include "teasel/teasel.h"

using namespace teasel;

namespace {

template <typename T>
MonoObject* Box(MonoClass* cls, T x) {
    return mono_value_box(Domain(), cls, &x);
}

// The .NET peer behind a host object: the CMType at offset 0 of a live
// record of the .NET factory; null for any other object.
CMType* PeerOf(_hobject* obj) {
    if (!obj) return nullptr;
    hEnv* env = g_RuntimeVars.env;
    hFactory* factory = g_RuntimeVars.factory;
    if (!env || !factory || env->table->ObjectId(env, obj) == 0) return nullptr;
    if (obj->factory != factory) return nullptr;
    return static_cast<CMType*>(obj->peer);
}

// What another bridge's object is, for a refusal ("a java.util.ArrayList
// object"); empty for the script's own objects (a function).
std::u16string ForeignObject(_hobject* obj) {
    hFactory* factory = g_RuntimeVars.factory;
    const hField* f = nullptr;
    if (factory && factory->table->LookupField) {
        Native host;  // the host's lock is taken outside managed time
        f = factory->table->LookupField(factory, obj, u"JavaClassName");
    }
    if (!f) return {};
    const LWideString* name = f->value.kind == HVK_WSTRING ? f->value.string : nullptr;
    if (!name || !name->buffer || name->length <= 0) return u"a Java object";
    std::u16string text(name->buffer, size_t(name->length));
    for (char16_t& c : text)
        if (c == u'/') c = u'.';  // a class named as JNI names it
    return u"a " + text + u" object";
}

std::atomic<bool> g_scriptRules{false};

// The first element of a table that has no .NET form, as its refusal
// ("element 2 of {0}: a java.util.ArrayList object is not a .NET object",
// {0} the place of the table), for the caller of Translate1Arg2DotNET.
thread_local std::string t_tableRefusal;

}  // namespace

std::string TakeTableRefusal() {
    std::string r;
    r.swap(t_tableRefusal);
    return r;
}

void teasel::UseScriptRules(bool on) { g_scriptRules.store(on, std::memory_order_relaxed); }
bool teasel::ScriptRules() { return g_scriptRules.load(std::memory_order_relaxed); }
MonoBoolean teasel::ScriptRulesCall() { return teasel::ScriptRules() ? 1 : 0; }

// Host value to .NET object. For a host object, *peerType gets its peer's
// System.Type (which the call passes where the parameter is a Type).
MonoObject* Translate1Arg2DotNET(const hValue* v, MonoObject** peerType) {
    if (peerType) *peerType = nullptr;
    switch (v->kind) {
        case HVK_LIST: {
            // A script's table: an object[] of its elements (tables in it
            // too), which the call makes an array of the parameter's type.
            thread_local int depth = 0;
            const auto* list = reinterpret_cast<const hValueList*>(v->object);
            const int n = list && list->count > 0 ? list->count : 0;
            MonoArray* a = mono_array_new(Domain(), mono_get_object_class(), uintptr_t(n));
            if (depth >= 32) return reinterpret_cast<MonoObject*>(a);  // nested too deep: left empty
            if (depth == 0) t_tableRefusal.clear();
            ++depth;
            for (int i = 0; i < n; ++i) {
                // A class object in a table is its System.Type (a Type[]
                // of classes, as GetMethod takes), not the instance some
                // class objects hold.
                MonoObject* type = nullptr;
                const bool refused = !t_tableRefusal.empty();
                MonoObject* item = Translate1Arg2DotNET(&list->items[i], &type);
                const hValue& e = list->items[i];
                const std::string element = "element " + std::to_string(i + 1) + " of {0}";
                if (!refused && !t_tableRefusal.empty()) {  // in a table in this one
                    const size_t at = t_tableRefusal.find("{0}");
                    if (at != std::string::npos) t_tableRefusal.replace(at, 3, element);
                } else if (!refused && !item) {
                    if (const std::string what = NoDotNetForm(&e); !what.empty())
                        t_tableRefusal = element + ": " + what + " is not a .NET object";
                }
                if (type && e.kind == HVK_OBJECT && e.object && (e.object->flags & kObjectClassObject)) item = type;
                mono_array_setref(a, i, item);
            }
            --depth;
            return reinterpret_cast<MonoObject*>(a);
        }
        case HVK_UINT:
            // A script's boolean is a Boolean wherever it goes (for an
            // Object too: String.Format("{0}", true) says "True").
            if (ScriptRules()) return Box(mono_get_boolean_class(), MonoBoolean(v->Payload<uint32_t>() != 0));
            return Box(mono_get_uint32_class(), v->Payload<uint32_t>());
        case HVK_BYTE: return Box(mono_get_byte_class(), v->Payload<uint8_t>());
        case HVK_WCHAR: return Box(mono_get_char_class(), v->Payload<uint16_t>());
        case HVK_SHORT: return Box(mono_get_int16_class(), v->Payload<int16_t>());
        case HVK_FLOAT: return Box(mono_get_single_class(), v->Payload<float>());
        case HVK_DOUBLE:
        case HVK_LDOUBLE: return Box(mono_get_double_class(), v->Payload<double>());
        case HVK_INT: return Box(mono_get_int32_class(), v->Payload<int32_t>());
        case HVK_INT64: return Box(mono_get_uint64_class(), v->Payload<uint64_t>());
        case HVK_WSTRING: {
            // Every text arrives as it is ("0", "0.5" and "0123" too).
            const LWideString* s = v->string;
            if (!s || !s->buffer || s->length <= 0)
                return reinterpret_cast<MonoObject*>(mono_string_new_utf16(Domain(), nullptr, 0));
            return reinterpret_cast<MonoObject*>(
                mono_string_new_utf16(Domain(), reinterpret_cast<const mono_unichar2*>(s->buffer), s->length));
        }
        case HVK_OBJECT: {
            // The peer's instance (its System.Type goes only where a Type is
            // taken, see Invoke); an object of no .NET peer: null.
            CMType* peer = PeerOf(v->object);
            if (!peer) return nullptr;
            if (peerType) *peerType = Target(peer->handle);
            return peer->instance ? peer->instance->ThisObject() : nullptr;
        }
        case HVK_HANDLE: {
            auto* held = reinterpret_cast<CMObject*>(v->object);
            return held ? Target(held->handle) : nullptr;
        }
        // No value (a script's nil) is null: a new object in its place made
        // String.IsNullOrEmpty(nil) fail and list:Add(nil) add an object.
        case 0:
        case HVK_VOID: return nullptr;
        default: return mono_object_new(Domain(), mono_get_object_class());
    }
}

// .NET object to host value (obj not null).
void Translate1DotNET2Arg(hValue* v, MonoObject* obj) {
    MonoClass* cls = mono_object_get_class(obj);
    if (cls == mono_get_string_class()) {
        const std::u16string text = Chars(reinterpret_cast<MonoString*>(obj));
        // The value's string object is kept when it has one, else made.
        if (v->kind != HVK_WSTRING || !v->string) *v = u"";
        if (LWideString* s = v->AsString()) s->Copy(text.data(), int(text.size()));
        return;
    }
    v->Reset();  // a string it held is released before a number or object goes in
    const bool number = cls == mono_get_int32_class() || cls == mono_get_int16_class() ||
                        cls == mono_get_char_class() || cls == mono_get_single_class() || cls == mono_get_double_class();
    if (number) {
        void* raw = mono_object_unbox(obj);  // value types only
        if (cls == mono_get_int32_class()) {
            *v = int(*static_cast<int32_t*>(raw));
        } else if (cls == mono_get_int16_class()) {
            *v = short(*static_cast<int16_t*>(raw));
        } else if (cls == mono_get_char_class()) {
            // The character's code, 0 to 65535 (as a signed 16-bit number
            // U+FFFF would read -1).
            *v = int(*static_cast<uint16_t*>(raw));
        } else if (cls == mono_get_single_class()) {
            *v = *static_cast<float*>(raw);
        } else {
            *v = *static_cast<double*>(raw);
        }
    } else {
        // Any other object: a host object around a new peer, from the
        // factory's WrapNative slot with the type's full name.
        wchar16 name[300];
        CopyText(Call(T().fullName, obj), name, 300);
        auto peer = std::make_unique<CMType>(nullptr);
        peer->_Create(obj);
        _hobject* wrapped = nullptr;
        hFactory* factory = g_RuntimeVars.factory;
        if (factory && factory->table->WrapNative) {
            Native host;
            wrapped = factory->table->WrapNative(factory, name, peer.get());
        }
        if (wrapped) peer.release();  // the host object's now (else freed: nobody took it)
        v->kind = HVK_OBJECT;
        v->object = wrapped;
    }
}

// The arguments of a call as .NET objects (null for none); *types gets the
// System.Type of each host object's peer (null when there is none).
MonoArray* ConvertArguments(hAutoArg* args, MonoArray** types) {
    *types = nullptr;
    const int argc = args ? args->count : 0;
    if (argc <= 0) return nullptr;  // no array for a call without arguments
    MonoArray* values = mono_array_new(Domain(), mono_get_object_class(), uintptr_t(argc));
    for (int i = 0; i < argc; ++i) {
        MonoObject* type = nullptr;
        const hValue* v = args->items[i];
        TakeTableRefusal();
        mono_array_setref(values, i, v ? Translate1Arg2DotNET(v, &type) : nullptr);
        // A host object of another kind arrives as null with a note beside
        // it: a script function its host id, which becomes a delegate that
        // runs it where the parameter is a delegate type; another bridge's
        // object (a Java object), or a table holding something of no .NET
        // form, the call's refusal ({0} the argument's place).
        std::string refusal = TakeTableRefusal();
        if (!type && v && v->kind == HVK_OBJECT && v->object && !PeerOf(v->object)) {
            hEnv* env = g_RuntimeVars.env;
            const uint64_t id = env ? env->table->ObjectId(env, v->object) : 0;
            const std::u16string foreign = id ? ForeignObject(v->object) : std::u16string();
            if (!foreign.empty()) refusal = "{0}: " + holm::wtext::ToUtf8(foreign.c_str()) + " is not a .NET object";
            else if (id) type = Box(mono_get_int64_class(), int64_t(id));
        }
        if (!refusal.empty()) type = reinterpret_cast<MonoObject*>(NewString(holm::wtext::FromUtf8(refusal).c_str()));
        if (type && !*types) *types = mono_array_new(Domain(), mono_get_object_class(), uintptr_t(argc));
        if (type) mono_array_setref(*types, i, type);
    }
    return values;
}

std::string NoDotNetForm(const hValue* v) {
    if (!v || v->kind != HVK_OBJECT || !v->object || PeerOf(v->object)) return {};
    const std::u16string foreign = ForeignObject(v->object);
    if (!foreign.empty()) return holm::wtext::ToUtf8(foreign.c_str());
    hEnv* env = g_RuntimeVars.env;
    const uint64_t id = env ? env->table->ObjectId(env, v->object) : 0;
    return id && ScriptFunctionParameters(int64_t(id)) >= 0 ? "a function" : "a script object";
}

std::string ValueRefusal(const hValue* v, const std::string& place) {
    std::string table = TakeTableRefusal();
    if (!v || v->kind != HVK_LIST) table.clear();
    if (const std::string what = NoDotNetForm(v); !what.empty()) return place + ": " + what + " is not a .NET object";
    const size_t at = table.find("{0}");
    if (at != std::string::npos) table.replace(at, 3, place);
    return table;
}

int32_t CMType::_ValueOf(hValue* out) const {
    if (!out || !instance) return 0;
    Managed managed;
    if (!managed) return 0;
    MonoObject* obj = Target(instance->handle);
    if (!obj) return 0;
    MonoClass* cls = mono_object_get_class(obj);
    const void* raw = nullptr;
    if (cls == mono_get_boolean_class()) {
        out->Reset();
        out->SetUInt(*static_cast<const MonoBoolean*>(mono_object_unbox(obj)) ? 1 : 0);
        return 2;
    }
    if (!mono_class_is_valuetype(cls)) return 0;
    raw = mono_object_unbox(obj);
    if (cls == mono_get_int64_class()) {
        out->Reset();
        out->SetInt64(*static_cast<const int64_t*>(raw));
    } else if (cls == mono_get_uint64_class()) {
        // Beyond the signed range no script number holds it exactly: it
        // stays the .NET value (its text, its comparisons, passed back as
        // it is), never a nearby double.
        const uint64_t u = *static_cast<const uint64_t*>(raw);
        if (u > uint64_t(INT64_MAX)) return 0;
        out->Reset();
        out->SetInt64(int64_t(u));
    } else if (cls == mono_get_uint32_class()) {
        out->Reset();
        out->SetInt64(*static_cast<const uint32_t*>(raw));
    } else if (cls == mono_get_uint16_class()) {
        out->Reset();
        *out = int(*static_cast<const uint16_t*>(raw));
    } else if (cls == mono_get_byte_class()) {
        out->Reset();
        *out = int(*static_cast<const uint8_t*>(raw));
    } else if (cls == mono_get_sbyte_class()) {
        out->Reset();
        *out = int(*static_cast<const int8_t*>(raw));
    } else {
        return 0;
    }
    return 1;
}

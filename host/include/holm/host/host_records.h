// Binary records and service tables shared between the host and its plug-ins.
//
// Every record is byte-packed. Fields with a known offset are listed in offset
// order; the bytes between them belong to the host and are kept as opaque
// arrays so that a 32-bit build reproduces the documented offsets exactly and
// a 64-bit build moves each later offset only by the wider pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "holm/host/host_values.h"
#include "holm/host/object_flags.h"
#include "holm/host/wchar16.h"

#if defined(__i386__)
#define STDCALL __attribute__((stdcall))
#else
#define STDCALL
#endif

#define HOLM_EXPORT __attribute__((visibility("default")))

struct hVM;
struct hEnv;
struct hFactory;
struct _hobject;
struct hMethod;
struct hField;
struct hValue;
struct hAutoArg;
class LWideString;

// ---------------------------------------------------------------------------
// Callback and service signatures.

// Body of every method a plug-in registers.
using NativeMethodFn = void(STDCALL*)(_hobject* self, hMethod* method, _hobject* caller,
                                      hAutoArg* args, hValue* result);

// Contracts of the services, as plug-ins may rely on them. Unless a line
// says otherwise: every service may be called from any thread; texts passed
// in are read during the call only; nothing a plug-in passes in is freed by
// the host.

// hVM services.
// LoadBridge: loads another bridge by file name and starts it with text b;
// the result is handed on unchanged (non-null: started).
using LoadBridgeFn = void*(STDCALL*)(hVM*, const wchar16* a, const wchar16* b);
// Alloc: a writable block of `size` bytes, not cleared, alive until Free or
// the end of `owner` (null owner: until Free). Null when refused.
using AllocFn = void*(STDCALL*)(hVM*, _hobject* owner, uint64_t size);
// Free: releases a block Alloc gave; null, a block freed already or one the
// host never gave do nothing.
using FreeFn = void(STDCALL*)(hVM*, _hobject* owner, void* block);
// DeleteObject, ReleaseObject: take back a record whose set-up failed (its
// _Release does not run); the plug-in does not touch it again.
using DeleteObjectFn = void(STDCALL*)(hVM*, hFactory*, _hobject*);
// NewObjectRecord: a record of `size` bytes whose offset 0 is zero; nothing
// else of it is promised (the plug-in sets its header). Owned by the host.
using NewObjectRecordFn = _hobject*(STDCALL*)(hVM*, hFactory*, int32_t size);
using ReleaseObjectFn = void(STDCALL*)(hVM*, hFactory*, _hobject*);
// CreateString: an empty string object, owned by the caller (FreeString);
// with an owner it also ends with the owner.
using CreateStringFn = LWideString*(STDCALL*)(hVM*, _hobject* owner);
// AllocText: a buffer of `count` UTF-16 units for `s`, owned by the string.
using AllocTextFn = wchar16*(STDCALL*)(hVM*, LWideString* s, int32_t count);
// FreeString: releases a string object and its buffer; a string the host
// does not know is left alone.
using FreeStringFn = void(STDCALL*)(hVM*, _hobject* owner, LWideString* s);

// hEnv services.
// NewFactory: a new factory with the host's slots filled and offset 232
// holding the environment; owned by the host for the process.
using NewFactoryFn = hFactory*(STDCALL*)(hEnv*);
// Invoke: runs `method` (or the method named `name` of the target: script
// methods first, then the target factory's ResolveMethod) on the calling
// thread and leaves its return value in `result`; the caller releases the
// result's string object. The records passed in must live for the call;
// a failure leaves the result as it was (and the error slot set).
using InvokeFn = void(STDCALL*)(hEnv*, hFactory* factory, _hobject* target, _hobject* caller,
                                hMethod* method, int32_t flags, const wchar16* name,
                                hAutoArg* args, hValue* result);
// CreateObject: a new, unreferenced object of the named class, or null.
using CreateObjectFn = _hobject*(STDCALL*)(hEnv*, _hobject* owner, const wchar16* className,
                                           hAutoArg* args);
// ObjectId: the object's stable id, never reused (0 for no live object);
// ObjectById: the live object of an id, or null.
using ObjectIdFn = uint64_t(STDCALL*)(hEnv*, void* obj);
using ObjectByIdFn = _hobject*(STDCALL*)(hEnv*, uint64_t id);
// SharedObject: the object published under the name, or null; valid while
// the name holds it.
using SharedObjectFn = _hobject*(STDCALL*)(hEnv*, const wchar16* name);

// Factory table slots. The host's own slots (RegisterClass, LookupClass,
// RegisterMethod, LookupMethod, RegisterField, WriteField, FetchField,
// LookupField, ShareObject) and the plug-in's (CreateClass, WrapNative,
// ResolveMethod: called by the host on any thread that uses the object).
// RegisterClass: the name finds classObject from now on (a later
// registration of the name replaces it); the host keeps a reference.
using RegisterClassFn = void(STDCALL*)(hFactory*, const wchar16* name, _hobject* classObject);
using LookupClassFn = _hobject*(STDCALL*)(hFactory*, const wchar16* name);
// CreateClass (plug-in): the class object of a name, or null when the
// plug-in does not know it.
using CreateClassFn = _hobject*(STDCALL*)(hFactory*, const wchar16* className);
// WrapNative (plug-in): a host object around a native object of the
// plug-in's, or null.
using WrapNativeFn = _hobject*(STDCALL*)(hFactory*, const wchar16* className, void* native);
// RegisterMethod: with a target, sets a script method of the target (the
// host copies the texts; null code removes it); without one, fills
// `record` (name and signature stored as passed: the plug-in keeps those
// texts alive as long as the record).
using RegisterMethodFn = void(STDCALL*)(hFactory*, _hobject* target, _hobject* owner,
                                        hMethod* record, int32_t kind, void* code,
                                        const wchar16* name, const wchar16* signature,
                                        int32_t returnKind, int32_t reserved);
// LookupMethod: the record of obj's table with that name (and signature,
// when given), else the host's own record of a method registered for obj
// under that name (a script method), or null; valid while obj's table lives
// (a script method's: until it is replaced or obj ends).
using LookupMethodFn = hMethod*(STDCALL*)(hFactory*, _hobject* obj, const wchar16* name,
                                          const wchar16* signature);
// ResolveMethod: the record to run for a name and arguments, or null. The
// host's own links the candidates (records of obj's table) through offset 0
// (`next`): the list holds until the next ResolveMethod on the same object,
// which links them anew, and the records live as long as obj's table.
using ResolveMethodFn = hMethod*(STDCALL*)(hFactory*, _hobject* obj, const wchar16* name,
                                           hAutoArg* args);
// RegisterField: fills `record` (texts stored as passed, kept alive by the
// plug-in); reads and writes of the field then call getter and setter.
using RegisterFieldFn = void(STDCALL*)(hFactory*, _hobject* owner, hField* record,
                                       hMethod* getter, hMethod* setter, const wchar16* name,
                                       const wchar16* typeText, int32_t kind);
// WriteField, FetchField: write or read the field (by record or name); a
// string read into `out` belongs to `out`.
using WriteFieldFn = void(STDCALL*)(hFactory*, _hobject* obj, hField* field,
                                    const wchar16* name, hValue* value);
using FetchFieldFn = void(STDCALL*)(hFactory*, _hobject* obj, hField* field,
                                    const wchar16* name, hValue* out);
// LookupField: the field record of obj with that name, or null.
using LookupFieldFn = hField*(STDCALL*)(hFactory*, _hobject* obj, const wchar16* name);
// ShareObject: publishes obj under the name (null unpublishes); the name
// holds a reference to it.
using ShareObjectFn = void(STDCALL*)(hFactory*, _hobject* owner, _hobject* obj,
                                     const wchar16* name);

// Entry point every plug-in exports.
using SetDefaultVMFn = int32_t(STDCALL*)(hVM*, hEnv*, hFactory*, const wchar16* text);
// Export of the host library, plain C convention. The spelling is the one
// peers call: it stays.
using SetJREVersonFn = int (*)(int32_t version);

// Method kind stored by RegisterMethod for native callbacks.
constexpr int32_t kNativeMethodKind = 2;

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Service tables: arrays of pointer-wide slots; the slot documented at byte
// offset k is slot k/4 on both widths.

struct hVMTable {
    void* slot0;
    LoadBridgeFn LoadBridge;            // +4
    AllocFn Alloc;                      // +8
    FreeFn Free;                        // +12
    DeleteObjectFn DeleteObject;        // +16
    NewObjectRecordFn NewObjectRecord;  // +20
    void* slot24;
    ReleaseObjectFn ReleaseObject;      // +28
    CreateStringFn CreateString;        // +32
    AllocTextFn AllocText;              // +36
    FreeStringFn FreeString;            // +40
};

struct hEnvTable {
    NewFactoryFn NewFactory;  // +0
    void* slot4;
    void* slot8;
    InvokeFn Invoke;              // +12
    CreateObjectFn CreateObject;  // +16
    void* slot20;
    void* slot24;
    void* slot28;
    ObjectIdFn ObjectId;  // +32
    void* slot36;
    ObjectByIdFn ObjectById;  // +40
    void* slots44to92[13];
    SharedObjectFn SharedObject;  // +96
};

struct hFactoryTable {
    RegisterClassFn RegisterClass;  // +0
    LookupClassFn LookupClass;      // +4
    CreateClassFn CreateClass;      // +8
    void* slot12;
    WrapNativeFn WrapNative;  // +16
    void* slot20;
    void* slot24;
    RegisterMethodFn RegisterMethod;  // +28
    LookupMethodFn LookupMethod;      // +32
    ResolveMethodFn ResolveMethod;    // +36
    RegisterFieldFn RegisterField;    // +40
    WriteFieldFn WriteField;          // +44
    FetchFieldFn FetchField;          // +48
    LookupFieldFn LookupField;        // +52
    void* slot56;
    void* slot60;
    ShareObjectFn ShareObject;  // +64
};

// ---------------------------------------------------------------------------
// Records.

struct hVM {
    uint8_t host0[16];
    hVMTable* table;  // 16
    uint8_t host20[4];
    hEnv* env;  // 24: the environment the .NET core creates objects in
    uint8_t host28[128];
};

// The record that hEnv offset 24 points at; its offset 28 is the host's base factory.
struct hEnvBase {
    uint8_t host0[28];
    hFactory* baseFactory;  // 28
    uint8_t host32[32];
};

struct hEnv {
    uint8_t host0[20];
    hEnvTable* table;  // 20
    hEnvBase* base;    // 24
    uint8_t host28[108];
};

struct hFactory {
    uint8_t host0[32];
    wchar16 name[96];  // 32 .. 224
    hFactoryTable* table;  // 224
    uint8_t host228[4];
    hEnv* env;  // 232
    uint8_t host236[92];
};

struct hMethod {
    hMethod* next;             // 0: next candidate in a ResolveMethod list
    const wchar16* name;       // 4
    const wchar16* signature;  // 8
    int32_t resultKind;        // 12
    int32_t kind;              // 16
    void* pluginData;          // 20
    uint8_t host24[28];
    void* code;           // 52
    _hobject* receiver;   // 56: the object the method runs on, when bound to another
    hField* field;        // 60: the field being read or written, during a getter or setter call
    uint8_t host64[28];
};

struct hField {
    const wchar16* name;      // 0
    const wchar16* typeText;  // 4
    hValue value;             // 8
    uint8_t host56[188];
    void* pluginData;  // 244
    uint8_t host248[68];
};

// The header every object record starts with (offsets 0 .. 232). Offset 24 is
// pointer-wide so that the generic record and the Java record share it.
#define HOLM_OBJECT_HEADER_FIELDS                                            \
    void* peer; /* 0: the plug-in's native peer */                           \
    uint8_t host4[4];                                                        \
    hFactory* factory; /* 8 */                                               \
    uint8_t host12[4];                                                       \
    int32_t size;  /* 16: record size, written by the plug-in's _Create */   \
    int32_t flags; /* 20 */                                                  \
    void* window;  /* 24: native window of a Java frame */                   \
    uint8_t host28[196];                                                     \
    _hobject::dynamic_functions_t* methods; /* 224 */                        \
    _hobject::Data* fields;                 /* 228 */

struct _hobject {
    struct dynamic_functions_t;
    struct Data;
    HOLM_OBJECT_HEADER_FIELDS
    uint8_t host232[96];
};

// An object's method table: a count, then records packed from offset 4.
struct _hobject::dynamic_functions_t {
    int32_t count;
    hMethod records[1];

    hMethod* at(int i) {
        return reinterpret_cast<hMethod*>(reinterpret_cast<uint8_t*>(this) + 4 +
                                          static_cast<size_t>(i) * sizeof(hMethod));
    }
    // Bytes of a table with room for n records.
    static constexpr size_t BytesFor(int n) { return 4 + static_cast<size_t>(n) * sizeof(hMethod); }
};

// An object's field table: a count, then records packed from offset 4.
struct _hobject::Data {
    int32_t count;
    hField records[1];

    hField* at(int i) {
        return reinterpret_cast<hField*>(reinterpret_cast<uint8_t*>(this) + 4 +
                                         static_cast<size_t>(i) * sizeof(hField));
    }
    static constexpr size_t BytesFor(int n) { return 4 + static_cast<size_t>(n) * sizeof(hField); }
};

struct hobject_ptr {
    uint8_t host0[8];
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Layout checks.

#define HOLM_CHECK_OFFSET(T, f, o32, o64) \
    static_assert(offsetof(T, f) == (sizeof(void*) == 4 ? (o32) : (o64)), #T "::" #f " offset")
#define HOLM_CHECK_SIZE(T, s32, s64) \
    static_assert(sizeof(T) == (sizeof(void*) == 4 ? (s32) : (s64)), #T " size")
#define HOLM_CHECK_SLOT(T, f, k) \
    static_assert(offsetof(T, f) == ((k) / 4) * sizeof(void*), #T "::" #f " slot")

HOLM_CHECK_SIZE(hVM, 156, 164);
HOLM_CHECK_OFFSET(hVM, table, 16, 16);
HOLM_CHECK_OFFSET(hVM, env, 24, 28);

HOLM_CHECK_SIZE(hEnv, 136, 144);
HOLM_CHECK_OFFSET(hEnv, table, 20, 20);
HOLM_CHECK_OFFSET(hEnv, base, 24, 28);
HOLM_CHECK_OFFSET(hEnvBase, baseFactory, 28, 28);

HOLM_CHECK_SIZE(hFactory, 328, 336);
HOLM_CHECK_OFFSET(hFactory, name, 32, 32);
HOLM_CHECK_OFFSET(hFactory, table, 224, 224);
HOLM_CHECK_OFFSET(hFactory, env, 232, 236);

HOLM_CHECK_SIZE(_hobject, 328, 348);
HOLM_CHECK_OFFSET(_hobject, peer, 0, 0);
HOLM_CHECK_OFFSET(_hobject, factory, 8, 12);
HOLM_CHECK_OFFSET(_hobject, size, 16, 24);
HOLM_CHECK_OFFSET(_hobject, flags, 20, 28);
HOLM_CHECK_OFFSET(_hobject, window, 24, 32);
HOLM_CHECK_OFFSET(_hobject, methods, 224, 236);
HOLM_CHECK_OFFSET(_hobject, fields, 228, 244);

HOLM_CHECK_SIZE(hMethod, 92, 120);
HOLM_CHECK_OFFSET(hMethod, next, 0, 0);
HOLM_CHECK_OFFSET(hMethod, name, 4, 8);
HOLM_CHECK_OFFSET(hMethod, signature, 8, 16);
HOLM_CHECK_OFFSET(hMethod, resultKind, 12, 24);
HOLM_CHECK_OFFSET(hMethod, kind, 16, 28);
HOLM_CHECK_OFFSET(hMethod, pluginData, 20, 32);
HOLM_CHECK_OFFSET(hMethod, code, 52, 68);
HOLM_CHECK_OFFSET(hMethod, receiver, 56, 76);
HOLM_CHECK_OFFSET(hMethod, field, 60, 84);

HOLM_CHECK_SIZE(hField, 316, 336);
HOLM_CHECK_OFFSET(hField, name, 0, 0);
HOLM_CHECK_OFFSET(hField, typeText, 4, 8);
HOLM_CHECK_OFFSET(hField, value, 8, 16);
HOLM_CHECK_OFFSET(hField, pluginData, 244, 260);

HOLM_CHECK_SIZE(_hobject::dynamic_functions_t, 96, 124);
HOLM_CHECK_SIZE(_hobject::Data, 320, 340);
HOLM_CHECK_SIZE(hobject_ptr, 8, 8);

HOLM_CHECK_SLOT(hVMTable, LoadBridge, 4);
HOLM_CHECK_SLOT(hVMTable, Alloc, 8);
HOLM_CHECK_SLOT(hVMTable, Free, 12);
HOLM_CHECK_SLOT(hVMTable, DeleteObject, 16);
HOLM_CHECK_SLOT(hVMTable, NewObjectRecord, 20);
HOLM_CHECK_SLOT(hVMTable, ReleaseObject, 28);
HOLM_CHECK_SLOT(hVMTable, CreateString, 32);
HOLM_CHECK_SLOT(hVMTable, AllocText, 36);
HOLM_CHECK_SLOT(hVMTable, FreeString, 40);

HOLM_CHECK_SLOT(hEnvTable, NewFactory, 0);
HOLM_CHECK_SLOT(hEnvTable, Invoke, 12);
HOLM_CHECK_SLOT(hEnvTable, CreateObject, 16);
HOLM_CHECK_SLOT(hEnvTable, ObjectId, 32);
HOLM_CHECK_SLOT(hEnvTable, ObjectById, 40);
HOLM_CHECK_SLOT(hEnvTable, SharedObject, 96);

HOLM_CHECK_SLOT(hFactoryTable, RegisterClass, 0);
HOLM_CHECK_SLOT(hFactoryTable, LookupClass, 4);
HOLM_CHECK_SLOT(hFactoryTable, CreateClass, 8);
HOLM_CHECK_SLOT(hFactoryTable, WrapNative, 16);
HOLM_CHECK_SLOT(hFactoryTable, RegisterMethod, 28);
HOLM_CHECK_SLOT(hFactoryTable, LookupMethod, 32);
HOLM_CHECK_SLOT(hFactoryTable, ResolveMethod, 36);
HOLM_CHECK_SLOT(hFactoryTable, RegisterField, 40);
HOLM_CHECK_SLOT(hFactoryTable, WriteField, 44);
HOLM_CHECK_SLOT(hFactoryTable, FetchField, 48);
HOLM_CHECK_SLOT(hFactoryTable, LookupField, 52);
HOLM_CHECK_SLOT(hFactoryTable, ShareObject, 64);

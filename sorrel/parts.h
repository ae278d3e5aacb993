// What the parts of the Java bridge offer each other: start-up and errors,
// the factory and its method bodies, conversions, classes, kept
// descriptions and events. Every function may be called on any thread with
// that thread's JNI environment (CurrentEnv) unless its note says otherwise.
#pragma once

#include <jni.h>

#include <atomic>
#include <string>
#include <string_view>

#include "globals.h"
#include "sorrel/sorrel.h"
#include "jni/layer.h"
#include "peer_numbers.h"

namespace sorrel {

// True when the bridge is bound (the seven fields of the bound test are set).
bool Bound();

// Reports a failure through the host's error slot (UTF-8).
void ReportError(const std::string& text);

// Narrows a wide text into a buffer of `size` bytes; false when it does not fit.
bool NarrowInto(char* out, size_t size, const wchar16* in);

int32_t StartJava(hVM* vm, hEnv* env, hFactory* factory);
int32_t ReadJavaHome(char* out, int32_t size);
int32_t ReadRegistryText(holm::platform::HKEY key, const char* name, char* out, int32_t size);
int32_t JavaClassExists(const wchar16* slashName);
// After a look-up of a class by name failed (its exception pending): false,
// the exception dropped, when the class is not there at all; true when it
// is there but cannot be loaded or initialised (a static initializer that
// threw, a class it needs missing), reported as the Java error. The first
// failure of a static initializer is named again by later look-ups, which
// Java answers only with "Could not initialize class".
bool ReportClassFailure(JNIEnv* env, std::string_view slashName);
// Adds the entries of a class path text (taken as the VM's start takes
// them) that the running VM's class path lacks, after its own; false
// (reported) when the VM takes none.
bool AddToClassPath(JNIEnv* env, const std::string& text);

// The bodies of the library's exports (exports.cpp; sorrel/sorrel.h has
// their contracts).
int32_t SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* classPath);
int32_t AskedVersions(int32_t* out, int32_t capacity);
int32_t TakeReference(void* ref, hValue* out);
void ReleaseReference(void* ref);
int32_t SameObject(_hobject* a, _hobject* b);
int32_t ArrayLength(_hobject* obj);
int32_t ArrayGet(_hobject* obj, int32_t index, hValue* out);
int32_t ArraySet(_hobject* obj, int32_t index, hValue* value);
int32_t ArrayBytes(_hobject* obj, char* out, int32_t size);
int32_t NewArrayOf(const char* typeName, int32_t length, hValue* items, hValue* out);
int32_t MakeProxy(_hobject* target, const char* interfaceName, hValue* out);
// The peer's object table: the object behind a handle (a local reference;
// the VM in *vmOut), and a new handle for an object (0 when none).
jobject ObjectOfHandle(int32_t handle, JavaVM** vmOut);
int32_t HandleOfObject(jobject obj);

// Factory callbacks and method bodies.
_hobject* STDCALL CreateClass(hFactory* factory, const wchar16* className);
_hobject* STDCALL WrapNative(hFactory* factory, const wchar16* className, void* native);
hMethod* STDCALL ResolveMethod(hFactory* factory, _hobject* obj, const wchar16* name, hAutoArg* args);
void STDCALL Create(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL Release(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL Constructor(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL CallJavaMethod(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL GetFieldBody(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
void STDCALL SetFieldBody(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);

// Converts host values into JNI arguments by a method descriptor. Returns the
// number of parameters, or -1 (with the error reported) when the arguments do
// not match or a parameter cannot be converted. Strings, boxes, arrays and
// proxies it makes are local references of the current frame; with `made`,
// bit i is set for each out[i] it made (i < 64), which the caller then
// deletes, even after -1. A variable-arity method (`varargs`) takes its
// trailing arguments as the elements of its last parameter's array, unless
// exactly one is given there and it is an array or a list already. A
// method of the peer's own (`peer`) takes a script object where it takes
// Object, for its reflection to make it the interface it meets.
int ConvertArguments(JNIEnv* env, hAutoArg* args, jvalue* out, int outSlots, const char* descriptor,
                     uint64_t* made = nullptr, bool varargs = false, bool peer = false);

// The reference types a host value arrives as, by its kind: a text as a
// java.lang.String (String and its supertypes), a script's list as an
// Object[] or as a new java.util.ArrayList.
bool TakesString(std::string_view type);
bool TakesObjectArray(std::string_view type);
bool TakesList(std::string_view type);

// Whether values come from a script (UseScriptRules, set once by a front
// end): Java's rules then keep booleans and numbers apart for every value;
// otherwise a host caller's values are converted by the host's rules
// (AsBool of a number, AsInt of a boolean), as it may rely on.
void UseScriptRules(bool on);
bool ScriptRules();

// One host value as a Java primitive of a descriptor letter. A number must
// fit the type (a fraction is cut off), a text is a char only (one of at
// least one character), and booleans and numbers stay apart by the rules
// above. `strict` (the elements of lists, boxes) takes only whole numbers,
// one-character texts, and booleans and numbers apart whatever the rules.
// Messages name the type as `typeName` when given ("java.lang.Byte").
bool ToJavaPrimitive(hValue* v, char letter, jvalue* out, std::string* why, bool strict,
                     const char* typeName = nullptr);
// One host value as a Java reference for a whole type descriptor ("Ljava/lang/String;",
// "[I"): null for no value, objects checked against the type, texts as
// strings (or byte[]/char[]), numbers and booleans boxed, lists as new
// arrays (an Object[] for Object, a java.util.ArrayList for List,
// Collection or Iterable), other host objects as proxies of an interface
// (of no class: Object included). *made when it is a new local reference.
// False with *why set when the value does not fit.
bool ToJavaReference(JNIEnv* env, hValue* v, std::string_view type, jobject* out, bool* made, std::string* why);
// The Java object an object value (HVK_OBJECT of this bridge, HVK_HANDLE)
// stands for; null for anything else.
jobject ReferenceOf(JNIEnv* env, hValue* v);
// Stores a value as element i of an array whose element type is
// `component` (its letter first). False with *why set when the value does
// not fit, or with *why empty when the VM refused it (reported already).
bool StoreElement(JNIEnv* env, jarray array, jsize i, std::string_view component, hValue* v, std::string* why);
// "int", "java.lang.String", "int[][]" for a type descriptor, for messages.
std::string JavaTypeName(std::string_view type);
// A Java object implementing the interface `type` names whose calls run the
// host object's methods of the same names (or its "__call" method); a new
// local reference, or null with *why set when the type is no interface.
jobject ProxyFor(JNIEnv* env, _hobject* target, std::string_view type, std::string* why);

// The Java object behind a record, refreshed from its handle when it has one.
jobject FetchObject(JNIEnv* env, JavaObject* self);
inline jobject ObjectOf(JNIEnv* env, JavaObject* self) {
    return self->peer && self->clazz ? PeerOf(self) : FetchObject(env, self);
}

// A class found by its slash name, kept (a global reference) for the process,
// with the id of its constructor without arguments and the peer's number for
// it once those were asked.
struct KnownClass {
    std::string name;        // slash form, as looked up
    std::u16string wideName;  // the same, for records' class-name fields
    jclass cls = nullptr;
    std::atomic<jmethodID> emptyInit{nullptr};
    std::atomic<int> classId{0};  // the peer's number for the class; 0 until asked
    std::atomic<int> interfaceKind{-1};  // InterfaceKind's answer; -1 until asked
};
// Sets v to the text of a Java string, every unit (zeros included); false
// when the host has no room for it.
bool StoreJavaText(JNIEnv* env, jstring s, hValue* v);
// Null when the class is not found; the VM's exception is left pending.
KnownClass* KnownClassNamed(JNIEnv* env, std::string_view slashName);
// The class a reference type descriptor names ("Ljava/awt/Component", no
// ';'), as a global reference kept for the process; null when not found.
jclass DescriptorClass(JNIEnv* env, std::string_view type);
// The class a whole type descriptor names ("[I", "Ljava/lang/String;"), kept
// for the process; null when it cannot be found.
jclass TypeClass(JNIEnv* env, std::string_view type);
// Whether a class is an interface.
bool IsInterface(JNIEnv* env, jclass c);
// What the class a reference type descriptor names ("Ljava/util/Comparator",
// no ';') is: kFunctionalInterface for an interface with one abstract
// method (what a lambda implements), kInterface for another interface,
// kNoInterface for a class or a type not found. Asked of the peer once per class.
enum InterfaceSort : int {
    kNoInterface = k_NO_INTERFACE,
    kInterface = k_INTERFACE,
    kFunctionalInterface = k_FUNCTIONAL_INTERFACE,
};
InterfaceSort InterfaceKind(JNIEnv* env, std::string_view type);
// For a functional interface: whether its method gives a result (Callable,
// Supplier) rather than returning void (Runnable, Consumer).
bool FunctionalGivesResult(JNIEnv* env, std::string_view type);
// For a functional interface: how many parameters its method takes (asked
// with InterfaceKind, once per class); -1 for any other type.
int FunctionalParameters(JNIEnv* env, std::string_view type);
// Whether a script object is a function whose declared parameters take
// that many arguments, as a lambda's must: the same number, or at least its
// fixed ones for a vararg function; true for an object that declares none.
bool FunctionTakes(_hobject* function, int parameters);
// The name of a Java class ("java.io.File"), for messages; "" when it
// cannot be had.
std::string ClassName(JNIEnv* env, jclass c);
// The name of a record's Java class ("java.io.File"), for messages.
std::string RecordClassName(JavaObject* jo);
// The reference an object argument gives for a parameter type: a class
// object is its class where a java.lang.Class is taken (and wherever it has
// no object of its own); anything else as ReferenceOf gives it.
jobject ArgumentReference(JNIEnv* env, hValue* v, std::string_view type);
// Whether an object argument is an instance of a reference type: 1 yes, 0 no,
// -1 unknown (no object, or the class cannot be found).
int ObjectFits(JNIEnv* env, hValue* v, std::string_view type);
// The same for a Java reference.
int ReferenceFits(JNIEnv* env, jobject ref, std::string_view type);

// True when obj is a live object record of this bridge: the host knows it
// (its ObjectId service) and it is a Java record. The natives to which the
// peer hands a record address check it first.
bool LiveJavaRecord(_hobject* obj);
// The record behind an address the peer hands back; null unless it is a
// live record of this bridge (Java code can pass any number).
inline _hobject* LiveRecordAt(jptr address) {
    auto* o = reinterpret_cast<_hobject*>(intptr_t(address));
    return LiveJavaRecord(o) ? o : nullptr;
}

// Sets every field of a new record but offset 0 (which the host zeroed).
void InitRecord(_hobject* record);

// True for an object record made by this bridge.
bool HolmObjectIsJava(_hobject* obj);

// True when the object's "JavaClassName" field names a JFrame.
bool IsJFrameName(_hobject* self);

// Gives a handle the record owns back to the peer's table.
void ReleaseHandle(JNIEnv* env, JavaObject* jo);

// Boxed values: binds the wrapper classes; boxes a host number or boolean
// for a parameter of class descriptor `type` ("Ljava/lang/Object"), or
// returns null when the type takes no box, or (with *why set) when the
// value does not fit the box's primitive.
bool BindBoxes(JNIEnv* env);
jobject Box(JNIEnv* env, hValue* v, const char* type, size_t typeLength, std::string* why = nullptr);
// A host number or boolean (or, for a char, a text of one character) as the
// primitive of descriptor letter `letter`, as its box takes it (strictly,
// in range); false (with *why set) for anything else.
bool BoxedValue(hValue* v, char letter, jvalue* out, std::string* why = nullptr);
// The primitive inside obj, an instance of the wrapper class of `letter`;
// false when it cannot be read (reported).
bool UnboxedValue(JNIEnv* env, jobject obj, char letter, jvalue* out);
// A Java primitive as the host value a script gets for it (int, short and
// byte as an int, float as a double, char as a text of one character);
// returns 1, or 2 for a boolean (HVK_UINT).
int32_t HostValueOf(char letter, const jvalue& v, hValue* out);

// A record around a Java object that Java handed over, with a new handle in
// the peer's table owned by the record; null when the object cannot be
// described. `adopt`: `object` is
// a global reference the record takes over (deleted if no record is made).
// `cls` and `classId`, when known: the object's class as a reference kept for
// the process (ClassRefOfId) and the peer's number for it.
_hobject* WrapObject(JNIEnv* env, jobject object, bool adopt = false, jclass cls = nullptr, int classId = 0);
// What a Java reference becomes for the host, into out: 1 a text or number,
// 2 a boolean (HVK_UINT), 3 a new record, 0 for null, -1 on failure
// (reported). With tookOver, `obj` is a global reference that the record
// takes over when one is to be made (*tookOver set: it is then the record's,
// or deleted if none could be made); else the record makes its own. With
// keepObjects, Booleans and other objects become an HVK_HANDLE holding a
// new global reference (4) instead of a value or a record.
int32_t TakeValue(JNIEnv* env, jobject obj, hValue* out, bool keepObjects, bool* tookOver = nullptr);
// The peer's number for the class of a Java object (LBridge.classId); 0
// when it has none, -1 when asking failed (reported).
int PeerClassId(JNIEnv* env, jobject object);
// Lets go of the string objects the record's field values hold, but the one
// of field `except` (-1: none).
void FreeFieldStrings(_hobject* self, int except = -1);
// _Create with the peer's class number when the caller knows it (0: asked).
void CreateRecord(_hobject* self, hAutoArg* args, hValue* result, int classIdHint);
// The class numbered classId by the peer as a global reference kept for the
// process, made from `cls` the first time; null when it cannot be made.
jclass ClassRefOfId(JNIEnv* env, int classId, jclass cls);

// Handles for the records this bridge makes: a slot of the peer's object
// table filled from here (no call into Java for each object); 0 when none
// could be had. GiveHandle empties the slot of such a handle, or asks the
// peer to forget any other.
int32_t TakeHandle(JNIEnv* env, jobject object);
void GiveHandle(JNIEnv* env, int32_t handle);

// Finds the peer's proxy support (after its natives are registered).
bool BindProxies(JNIEnv* env, jclass bridge);
// True while a proxy's Java caller waits on this thread for a script
// function, whose failure becomes that caller's exception.
bool CallerTakesError();
// The front end's report of a script function's error that ended a Java
// thread uncaught (any thread; 1 when it took the text).
void OnUncaughtScriptError(int32_t (*report)(const char* utf8));

// Class descriptions kept after the first object of a class was described,
// by the peer's class number. DescribeFromKept allocates the tables of a new
// record as the peer would; AddKeptMembers then registers the members after
// the fixed methods. KeepDescription records what the peer reported for
// `self` (its members after the fixed methods). All false/no-op when nothing
// is kept for the number.
// DescribeFromKept: kNotKept, kFreshTables (to be filled as said), or
// kReusedTables: tables an ended object of the class left, already holding
// the fixed methods, the members and the fixed fields (the caller sets the
// fixed fields' values after ResetPooledFields). GiveTables hands an ending
// record's tables back for that, or says false (the caller frees them).
enum KeptTables { kNotKept = 0, kFreshTables = 1, kReusedTables = 2 };
int DescribeFromKept(_hobject* self, int classId);
void ResetPooledFields(_hobject* self);
bool GiveTables(_hobject* self);
void AddKeptMembers(_hobject* self, int classId);
void KeepDescription(_hobject* self, int classId);
// The records of a name on an object whose members came from a kept
// description, in table order: fills up to `capacity` and returns how many
// there are; -1 when the object's table is not of that shape (scan it).
int KeptCandidates(_hobject* obj, const wchar16* name, hMethod** found, int capacity);
// How many records at the start of the object's method table every object of
// its kept class has alike (the fixed methods and the members), with the kept
// class in *kept; -1 when the table is not of that shape.
int KeptShared(_hobject* obj, const void** kept);
// Whether the peer attaches listeners to objects of a kept class: -1 not
// known (or the object is not of a kept class), 0 no, 1 yes; and noting it.
// True when a description of the class numbered classId is kept.
bool HasKept(int classId);
int KeptEvents(_hobject* obj);
void NoteKeptEvents(_hobject* obj, bool has);

// Detaches the listeners the peer attached for a record that is ending; when
// it returns no event for the record runs or will run.
void DropEvents(JNIEnv* env, JavaObject* jo);

// The type text of the fixed methods' member-function type.
extern const wchar16 kMemberTypeText[];

}  // namespace sorrel

extern "C" {
HOLM_EXPORT int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* classPath);
HOLM_EXPORT jobject STDCALL getObject(int32_t handle, JavaVM** vmOut);
HOLM_EXPORT int32_t STDCALL setObject(jobject obj);
}

// What libsorrel.so exports besides its plug-in entry: the functions a front
// end may use to turn the bridge's values into its own (looked up by name,
// all optional). Every function may be called from any thread once
// SetDefaultVM succeeded; each attaches its thread to the VM as needed.
//
// References: a call, a field read or an array element of a reference type
// gives the host an HVK_HANDLE value whose `object` is a JNI global reference
// owned by whoever received it; it is handed over with SorrelTakeReference or
// given back with SorrelReleaseReference, exactly once.
#pragma once

#include <cstdint>

#include "holm/host/host_values.h"
#include "holm/host/taken.h"

// What SorrelTakeReference and SorrelArrayGet put in `out`: a HolmTaken
// (holm/host/taken.h).

// A class that is there but cannot be loaded or initialised (its static
// initializer threw, a class it needs is missing) gets no class object, and
// the reason its look-up leaves in the host's error slot begins with this
// text, then the Java error ("the class cannot be loaded: java.lang.
// ExceptionInInitializerError (caused by ...)"). Any other class the bridge
// finds but makes no class object for (one without a constructor that takes
// no arguments) has a reason without it.
#define SORREL_UNLOADABLE_CLASS "the class cannot be loaded"

extern "C" {

// The plug-in entry (the host's loader calls it); see the host interface.
HOLM_EXPORT int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* factory, const wchar16* classPath);

// Hands a reference (HVK_HANDLE) to the host as a value in out and releases
// the reference: a string as text, a numeric wrapper or Character as a
// number, a Boolean as a boolean, anything else as a new object record.
// Returns a HolmTaken.
HOLM_EXPORT int32_t SorrelTakeReference(void* ref, hValue* out);
// Releases a reference unused.
HOLM_EXPORT void SorrelReleaseReference(void* ref);
// 1 when two records of this bridge stand for the same Java object.
HOLM_EXPORT int32_t SorrelSameObject(_hobject* a, _hobject* b);

// Arrays. The length of the Java array behind an object of this bridge; -1
// when it is not an array.
HOLM_EXPORT int32_t SorrelArrayLength(_hobject* obj);
// Reads element `index` (from 0) into out: kTakenValue, kTakenBoolean,
// kTakenNull when the index is outside the array (out untouched),
// kTakenFailed when obj is no array. A reference element arrives as an
// HVK_HANDLE owned by the caller.
HOLM_EXPORT int32_t SorrelArrayGet(_hobject* obj, int32_t index, hValue* out);
// Writes element `index` (from 0); 1 when written, 0 when the value does not
// fit or the index is outside (the reason in the host's error slot).
HOLM_EXPORT int32_t SorrelArraySet(_hobject* obj, int32_t index, hValue* value);
// The bytes of a byte[] object: copies up to `size` of them into out and
// returns the array's length; -1 when obj is not a byte[].
HOLM_EXPORT int32_t SorrelArrayBytes(_hobject* obj, char* out, int32_t size);
// A new Java array of the type a Java type name gives ("int",
// "java.lang.String", "int[]" for an array of arrays) with `length` elements
// (or, with a list in `items`, its values): an HVK_HANDLE in out owned by the
// caller. 1 when made, 0 with the reason in the host's error slot.
HOLM_EXPORT int32_t SorrelNewArray(const char* typeName, int32_t length, hValue* items, hValue* out);

// A Java object implementing the interface `interfaceName` (dotted or
// slashed) whose calls run `target`'s methods by name, or its "__call"
// method: an HVK_HANDLE in out owned by the caller. 1 when made, 0 with the
// reason in the host's error slot. The target is retained while Java code
// holds the object.
HOLM_EXPORT int32_t SorrelProxy(_hobject* target, const char* interfaceName, hValue* out);

// Values from now on come from a script whose booleans and numbers are
// values of different kinds (on = 1): a number is then refused where Java
// takes a boolean and a boolean where it takes a number (an argument, a
// field, the result of a script function for an interface method), as Java
// refuses them. Without it (on = 0, the start) a host caller's values are
// converted by the host's rules (AsBool of a number, AsInt of a boolean).
// For the whole process; a front end sets it once after loading the bridge.
HOLM_EXPORT void SorrelUseScriptRules(int32_t on);

// Java exceptions as the script's values. A Java exception that failed a
// call, a field access or a class look-up leaves its text in the host's
// error slot and is kept for the calling thread; SorrelThrown gives it for
// the error the host took (`errorText`, whose end is the bridge's text) as
// an HVK_HANDLE in out owned by the caller, and 1; 0 when the error is no
// Java exception (or another error came since). Asking forgets it.
HOLM_EXPORT int32_t SorrelThrown(const char* errorText, hValue* out);

// Script functions called by Java on the calling thread (through an
// interface the bridge implements): 1 while such a call runs, whose failure
// goes back to its Java caller as a java.lang.RuntimeException; what becomes
// of the error is then Java's to say (a caller that catches it handles it).
HOLM_EXPORT int32_t SorrelCallerTakesError();
// The function that gets the text of such an error when it ends a Java
// thread uncaught (in a VM the bridge made), on that thread; it returns 1
// when it took the report, 0 to leave it to Java's own (the exception's
// stack trace on standard error). Null: Java's own.
HOLM_EXPORT void SorrelOnUncaughtScriptError(int32_t (*report)(const char* utf8));

// The JNI versions the bridge asked JNI_CreateJavaVM for, in order: fills up
// to `capacity` and returns how many there were (0 when it attached to a VM
// that was running already). A diagnostic of start-up.
HOLM_EXPORT int32_t SorrelAskedVersions(int32_t* out, int32_t capacity);

// Help texts in Java's terms: a method record's parameters and result
// ("(int, java.lang.String): boolean"), a field record's type
// ("java.lang.String[]"), written into out (cut to size bytes with the
// terminator). Returns the text's length; 0 for a record that is not one of
// the bridge's Java members (no Java signature or type).
HOLM_EXPORT int32_t SorrelDescribeMethod(const hMethod* method, char* out, int32_t size);
HOLM_EXPORT int32_t SorrelDescribeField(const hField* field, char* out, int32_t size);

}  // extern "C"

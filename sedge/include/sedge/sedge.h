// What libsedge.so exports besides its plug-in entry: the functions a front
// end may use for the .NET objects it gets (looked up by name, all
// optional). Each may be called from any thread once SetDefaultVM
// succeeded; objects passed in must be live host objects.
#pragma once

#include <cstdint>

#include "holm/host/host_values.h"
#include "holm/host/taken.h"

extern "C" {

// The plug-in entry (the host's loader calls it): makes the factory
// "teasel" once, starts teasel with the host's records and shares the root
// object "teasel" (whose LoadDotNETLibrary registers assemblies). Returns 1.
HOLM_EXPORT int32_t STDCALL SetDefaultVM(hVM* vm, hEnv* env, hFactory* reserved, const wchar16* param);

// 1 when obj is an object of this bridge (its record belongs to the factory
// "teasel"), else 0. Cheap: no look-up.
HOLM_EXPORT int32_t SedgeOwns(const _hobject* obj);
// The .NET value behind an object of this bridge when it is a plain value
// (the host wraps every result that is not a string, Int32, Int16, Char,
// Single or Double): 2 and HVK_UINT 0 or 1 in out for a Boolean; 1 and a
// number for Int64, UInt64, UInt32, UInt16, Byte, SByte; 0 for anything
// else (out untouched).
HOLM_EXPORT int32_t SedgeValueOf(_hobject* obj, hValue* out);
// 1 when two objects of this bridge stand for equal .NET objects (Equals).
HOLM_EXPORT int32_t SedgeSameObject(_hobject* a, _hobject* b);
// Out and ref parameters. A call of a .NET method returns the method's
// result through the host as any call does; the final values of its out and
// ref parameters wait for the calling thread, until its next call of a
// method that has such parameters. SedgeOutCount: how many out and ref
// parameters the method record m of obj has (0 for none, and for anything
// not a .NET method of this bridge); cheap, no call into .NET.
// SedgeTakeOutValues, right after a call of m on obj that succeeded: their
// final values, in parameter order, into out[0 .. capacity), each as a
// call's result would be (a null: kind 0; an object a new host object,
// unreferenced, as a result's); returns how many there are, or -1 when the
// thread's last such call was not of m (or failed). Asking forgets them.
HOLM_EXPORT int32_t SedgeOutCount(_hobject* obj, const hMethod* m);
HOLM_EXPORT int32_t SedgeTakeOutValues(_hobject* obj, const hMethod* m, hValue* out, int32_t capacity);
// Runs Windows Forms' pending work for the calling thread's windows (call it
// on the thread that made them); returns the number of forms open, or -1
// while no form was ever made.
HOLM_EXPORT int32_t SedgePumpWindows();
// Values from now on come from a script whose booleans and numbers are
// values of different kinds (on = 1): a boolean is then a System.Boolean
// wherever it goes (an Object parameter too), and a number is refused where
// a Boolean is taken. Without it (on = 0, the start) a host caller's
// booleans are unsigned 0 or 1, and numbers convert to Boolean. For the
// whole process; a front end sets it once after loading the bridge.
HOLM_EXPORT void SedgeUseScriptRules(int32_t on);
// The host blocks the bridge keeps for the process in its types' table
// pools (an ended object's tables, waiting for the next object of its
// type): a diagnostic, and what a check of the host's storage leaves out.
HOLM_EXPORT int32_t SedgePooledBlocks();

// Arrays (of one dimension) behind objects of this bridge, as the Java
// bridge's: the length, -2 for an array of several dimensions (see
// SedgeArrayShape), or -1 when obj is no .NET array; element `index`
// (from 0) into out as a HolmTaken (holm/host/taken.h: kTakenNull outside
// the array, kTakenFailed with the reason in the error slot); element `index` written
// (1, or 0 with the reason in the error slot).
HOLM_EXPORT int32_t SedgeArrayLength(_hobject* obj);
// The full name of the .NET type behind an object of this bridge, as UTF-8
// into buf (cut to fit, always ended); its length, or 0 when obj is none.
HOLM_EXPORT int32_t SedgeTypeName(_hobject* obj, char* buf, int32_t size);
HOLM_EXPORT int32_t SedgeArrayGet(_hobject* obj, int32_t index, hValue* out);
HOLM_EXPORT int32_t SedgeArraySet(_hobject* obj, int32_t index, hValue* value);

// Arrays of any number of dimensions (int[,]) behind objects of this
// bridge: SedgeArrayShape gives the number of dimensions, with the first
// `max` of their lengths in `lengths`, or -1 when obj is no .NET array;
// element `indexes` (one per dimension, each from 0 at the dimension's
// first element; `count` of them) read into out as a HolmTaken
// (kTakenFailed with the reason in the error slot: a wrong count, an index
// outside) or written (1, or 0 with the reason in the error slot),
// converted as an element of an array of one dimension is.
HOLM_EXPORT int32_t SedgeArrayShape(_hobject* obj, int32_t* lengths, int32_t max);
HOLM_EXPORT int32_t SedgeArrayGetAt(_hobject* obj, const int32_t* indexes, int32_t count, hValue* out);
HOLM_EXPORT int32_t SedgeArraySetAt(_hobject* obj, const int32_t* indexes, int32_t count, hValue* value);

// .NET exceptions as the script's values. The exception that .NET code
// threw (a called member, a constructor, a property's accessor, a static
// initializer, an enumerator) leaves its text in the host's error slot and
// is kept for the calling thread; SedgeThrown gives it for the error the
// host took (`errorText`, UTF-8, whose end is the bridge's text) as an
// object of this bridge (HVK_OBJECT: a new record nobody holds yet, as a
// call's object result is) in out,
// and 1; 0 when the error is no .NET exception (the bridge's own refusals
// are none), or another failure came since. Asking forgets it.
HOLM_EXPORT int32_t SedgeThrown(const char* errorText, hValue* out);

}  // extern "C"

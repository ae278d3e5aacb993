// The stand-in host runtime, libHolm.so: the records and services that the
// plug-ins are given, plus the functions a front-end uses to drive them.
//
// Every function here may be called from any thread. None of them holds an
// internal lock while it calls into a plug-in.
#pragma once

#include <cstdint>

#include "holm/host/host_records.h"

extern "C" {

// The process's runtime records, made on first use and never freed.
HOLM_EXPORT hVM* HolmVM();
HOLM_EXPORT hEnv* HolmEnv();
// The host's own factory (hEnv offset 24, then offset 28). It has no
// CreateClass slot; objects the host makes for itself belong to it.
HOLM_EXPORT hFactory* HolmBaseFactory();

// Loads a plug-in by file name and calls its SetDefaultVM with the host's
// records and `text`. Returns SetDefaultVM's result, or -1 when the library
// cannot be loaded or lacks the entry point; then `error` (if given) receives
// the reason as UTF-8, cut to errorSize bytes with a terminator.
HOLM_EXPORT int HolmLoadPlugin(const char* path, const wchar16* text, char* error, int errorSize);

// Object references. Objects start unreferenced; whoever keeps one retains it
// and releases it when done. The last release runs the object's "_Release"
// method and frees the record with everything it owns.
HOLM_EXPORT void HolmRetain(_hobject* obj);
HOLM_EXPORT void HolmRelease(_hobject* obj);
// The live object of an id (the hEnv service ObjectId's), retained for the
// caller in the same step, so that it cannot end in between; null when no
// live object has the id. The caller lets it go with HolmRelease.
HOLM_EXPORT _hobject* HolmRetainById(uint64_t id);
// A new object of the host's own (the base factory's), with no methods or
// fields of a plug-in: a target for script methods, such as the functions a
// script hands to a bridge. Unreferenced, like every new object.
HOLM_EXPORT _hobject* HolmNewPlainObject();
// Sets the function called with every object that ends, on the thread that
// ends it, before its record is freed (null: none). It must not call back
// into the host for that object.
HOLM_EXPORT void HolmSetEndHook(void (*hook)(_hobject*));
// 1 when obj is a live object record of this host.
HOLM_EXPORT int HolmIsObject(const _hobject* obj);
// The name the object's class was registered under, for class objects and
// objects the host created by class name; null otherwise. Valid while the
// object lives.
HOLM_EXPORT const wchar16* HolmClassName(const _hobject* obj);

// Runs one of obj's method records on obj, as Invoke with that record does,
// for a caller that holds a reference to obj for the whole call (the record
// is then known to be live, and is not looked up). The calling thread's error
// slot is cleared first. Returns 1 when the body ran and reported no error;
// 0 when it reported one, when there is no body or when the object is ending
// (the error slot says which).
HOLM_EXPORT int HolmInvokeHeld(_hobject* obj, hMethod* method, hAutoArg* args, hValue* result);

// Creates an object of a class by name: the path the CreateObject service
// takes. Returns null (and sets the error) when the class is unknown or its
// construction fails.
HOLM_EXPORT _hobject* HolmCreateObject(_hobject* owner, const wchar16* className, hAutoArg* args);
// The class object of a class name, found or made the way HolmCreateObject
// finds it; null (and the error set) when no factory knows the class. The
// class stays registered, so the object lives as long as the host.
HOLM_EXPORT _hobject* HolmFindClass(const wchar16* className);
// An instance of a class object (one that HolmFindClass gave), made as
// HolmCreateObject makes one of its name, without looking the name up again.
// It comes with one reference, the caller's (HolmRelease lets it go).
HOLM_EXPORT _hobject* HolmNewInstance(_hobject* cls, hAutoArg* args);

// The script lock. A script's thread holds it while script code runs; the
// host gives it up while that thread is inside a plug-in's method body and
// takes it back afterwards, so that a callback arriving on another thread can
// run script code meanwhile. Enter returns 1 when this call took the lock (it
// may already be held by this thread); pass that to Leave.
HOLM_EXPORT int HolmScriptEnter();
HOLM_EXPORT void HolmScriptLeave(int entered);
// 1 when the calling thread holds the script lock.
HOLM_EXPORT int HolmScriptHeld();

// The calling thread's error slot: the last failure a service or a plug-in
// reported, as UTF-8. Take returns the text's length and clears the slot; the
// text is cut to fit `size` bytes with its terminator.
HOLM_EXPORT void HolmSetError(const char* utf8);
HOLM_EXPORT int HolmTakeError(char* buf, int size);
HOLM_EXPORT int HolmHasError();

// The JNI version the Java plug-in reported; 0 before.
HOLM_EXPORT int HolmJREVersion();
// Called by the Java plug-in (plain C convention). "Verson" is the spelling
// the plug-ins look up: it stays.
HOLM_EXPORT int SetJREVerson(int32_t version);

struct HolmCounters {
    int64_t objects;  // live object records
    int64_t blocks;   // live blocks from Alloc and AllocText
    int64_t strings;  // live string objects
    int64_t refusedFrees;  // Free/FreeString calls refused (double or foreign)
};
HOLM_EXPORT void HolmGetCounters(HolmCounters* out);

}  // extern "C"

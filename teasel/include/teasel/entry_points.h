// The string-keyed entry points of libteasel.so, through which code in the
// process (.NET code above all) reaches the script world by texts: class
// names, object reference texts ("obj_" and the object's decimal id; "obj_0"
// names no object) and argument texts ("5,\"a b\",2.5,obj_12").
//
// They work on the host's records that SetDefaultVM handed over, and may be
// called from any thread after it. Texts are UTF-16 and terminated. A text
// returned is kept per thread by the library and stays valid until the
// calling thread's next call of one of these functions; ShareExists returns
// host memory (256 bytes) the caller gives back with the VM's Free. Texts
// beyond their limits (in characters: files and the bridge text 259, shared
// names and class names 255, references, method and field names 127, the
// delegated object's reference 63) are refused, never cut: the call does
// nothing, returns its failure value and says why in the host's error slot.
//
//
// Hand-outs. A reference text that S_DefaultNewObject, S_Invoke or
// S_GetField returns is handed out to the caller, who gives it back with
// S_ReleaseObject when done with it. A hand-out is not a host reference: the
// object stays as the host made it or as its keepers hold it, so that a
// script (holm.deref), a share or any other keeper can take it up and keep
// it after the caller let go (a .NET method may return a new object's text
// for its script to take), and it may end under a caller who relies on
// another keeper. When its last hand-out is given back, an object that no
// keeper holds ends; otherwise nothing changes for it. A caller that never
// gives back leaves a new object nobody took up behind for the process's
// life, as before this call existed. S_GetSharedObject and ShareExists hand
// nothing out: the shared name keeps their object.
//
// Argument texts (a call's arguments, a constructor's, a field's value)
// that the lexer cannot read through (a character that starts no value, a
// literal without its closing quote) are refused: the lexer's console line
// is written, the call is not made, and the reason goes to the error slot.
//
// .NET code has the same functions as the static class Teasel.Script in
// Teasel.dll (GetSharedObject, NewObject, Invoke, GetField, SetField,
// Release, Share, Delegate, LoadBridge), taking and returning System.String.
#pragma once

#include <cstdint>
#include <string>

#include "holm/host/host_records.h"
#include "teasel/teasel.h"

extern "C" {
// Asks the host to load another bridge (its LoadBridge service on `vm`).
TEASEL_API void* STDCALL S_LoadBridge(hVM* vm, const wchar16* file, const wchar16* param);
// The reference text of the object shared under a name; "obj_0" for none.
TEASEL_API const wchar16* STDCALL S_GetSharedObject(const wchar16* name);
// A new object of a class by name with the arguments of an argument text;
// its reference text (handed out: S_ReleaseObject), or "" when it could not
// be made.
TEASEL_API const wchar16* STDCALL S_DefaultNewObject(const wchar16* className, const wchar16* param);
// Calls a method of the object `target` names, with `sender` (may name no
// object) as the caller; the reference text of an object result (handed
// out), else "".
TEASEL_API const wchar16* STDCALL S_Invoke(const wchar16* sender, const wchar16* target, const wchar16* method,
                                           const wchar16* param);
// A field's value as text ("5", "1.500000", a reference text for objects,
// handed out), "" for none.
TEASEL_API const wchar16* STDCALL S_GetField(const wchar16* target, const wchar16* field);
// Writes the first value of an argument text ("" writes no value).
TEASEL_API void STDCALL S_SetField(const wchar16* target, const wchar16* field, const wchar16* value);
// Gives back one hand-out of the object a reference text names (limit 127
// characters); with the last one given back, the object ends unless a
// keeper holds it. 1 when a hand-out was given back; 0, doing nothing, for
// a text that names no live object or one with no hand-out outstanding
// (given back already, never handed out, shared). Any thread.
TEASEL_API int32_t STDCALL S_ReleaseObject(const wchar16* reference);
// Publishes a .NET object (a MonoObject* the caller keeps alive for the
// call) to scripts under a name, wrapped as an object of `className`; its
// reference text in host memory, or null when it could not be wrapped.
TEASEL_API wchar16* STDCALL ShareExists(const wchar16* className, MonoObject* object, const wchar16* shareName);
// Installs .NET method `receiverFunc` of `receiverThis` as the method
// `method` of the script object `delegatedObject` names (the .NET plug-in's
// delegate function does it); refused, with the reason in the error slot,
// before that plug-in recorded its function.
TEASEL_API void STDCALL S_DelegatedStdcall(const wchar16* delegatedObject, const wchar16* method,
                                           const wchar16* param, int32_t flag, MonoObject* receiverThis,
                                           const wchar16* receiverFunc);
}

// Object reference texts, for the plug-in: an object's text ("obj_0" for
// null), the id a text names (the first four characters are skipped, the
// rest read like _wtoi64; a text shorter than four characters names 0), and
// the live object it names (null for none).
TEASEL_API std::u16string TeaselReferenceText(_hobject* obj);
TEASEL_API int64_t TeaselReferenceId(const wchar16* text);
TEASEL_API _hobject* TeaselObjectOf(const wchar16* text);

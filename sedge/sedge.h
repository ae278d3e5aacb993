// The .NET plug-in's shared inside: its state, its record and the helpers
// its parts share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "holm/host/host_records.h"
#include "holm/host/host_values.h"
#include "teasel/teasel.h"

namespace sedge {

// A .NET-backed object is the host's generic record: its peer (offset 0) is
// a CMType, its factory (offset 8) the factory "teasel".
static_assert(sizeof(_hobject) == (sizeof(void*) == 4 ? 328 : 348));


// Module state. Written by SetDefaultVM (the host calls it on its own
// thread before anything else of the bridge can run), read everywhere.
struct State {
    hVM* vm = nullptr;
    hEnv* env = nullptr;
    hFactory* factory = nullptr;  // made once, never replaced
    const wchar16* param = nullptr;
};
extern State g_state;

// What the bridge keeps beside each of its objects: the room of its tables
// (the host's records say nothing of it), which method records are events
// and which methods return a value. Made by the object's _Create, dropped by its _Release.
struct TypeTemplate;  // factory.cpp: what every object of one type gets in its tables
struct Room {
    int methods = 0;
    int fields = 0;
    // Of the object's type template (kept for the process); null for the root.
    TypeTemplate* shape = nullptr;
    const std::vector<bool>* events = nullptr;   // by method record index
    const std::vector<bool>* results = nullptr;  // by method record index: a method that returns a value (not void)
    // By method record index: a generic method's number of type parameters (0: not generic).
    const std::vector<uint8_t>* generics = nullptr;
    wchar16* texts = nullptr;  // the block of the tables' texts
    // An event of the object was bound to a method of its own (set on the
    // binding thread, read where the object ends).
    std::atomic<bool> bound{false};
    bool Event(ptrdiff_t i) const { return events && i >= 0 && size_t(i) < events->size() && (*events)[size_t(i)]; }
    bool Result(ptrdiff_t i) const { return results && i >= 0 && size_t(i) < results->size() && (*results)[size_t(i)]; }
    int Generic(ptrdiff_t i) const {
        return generics && i >= 0 && size_t(i) < generics->size() ? (*generics)[size_t(i)] : 0;
    }
};
// The object's room (made on first use); the pointer stays valid until
// DropRoom. Any thread.
Room* RoomOf(const _hobject* obj);
void DropRoom(const _hobject* obj);

// Method and field registration through the factory's slots; the record or
// field goes to the next free place of the table (null: no room). `room`:
// the table's room when the caller knows it (the object's Room otherwise).
hMethod* AddMethod(_hobject* self, const wchar16* name, void* body, const wchar16* signature, int room = -1);
hField* AddField(_hobject* self, const wchar16* name, hMethod* getter, hMethod* setter, const wchar16* typeText,
                 int32_t kind, int room = -1);
// A copy of a text in a block of `units` UTF-16 units the object owns (cut
// to units - 1 characters; members' texts take 512-byte blocks); null when
// the host refuses the block.
wchar16* KeepText(_hobject* self, const wchar16* text, size_t units = 256);
// A zero-filled block of the object's (Alloc does not clear).
void* AllocZeroed(_hobject* owner, size_t bytes);

// The root class "teasel" (root.cpp): builds a class object's tables.
void STDCALL RootCreate(_hobject* self, hMethod*, _hobject*, hAutoArg* args, hValue* result);

// Factory callbacks (factory.cpp).
_hobject* STDCALL CreateClassByName(hFactory* fac, const wchar16* name);
_hobject* STDCALL CreateObjectFromHandle(hFactory* fac, const wchar16* typeName, void* handle);
void STDCALL RegisterMethodHook(hFactory* fac, _hobject* target, _hobject* owner, hMethod* record, int32_t kind,
                                void* code, const wchar16* name, const wchar16* signature, int32_t returnKind,
                                int32_t reserved);
hMethod* STDCALL ResolveOverload(hFactory* fac, _hobject* obj, const wchar16* name, hAutoArg* args);
// Puts ResolveOverload into the factory's table; the slot's former resolver
// (the host's) answers for records that are no .NET objects.
void UseOverloadResolver(hFactory* fac);
// Values come from a script (SedgeUseScriptRules): its booleans are no
// numbers when overloads are told apart.
extern std::atomic<bool> g_scriptRules;

// Generic methods among overloads (generics.cpp). One resolution of a name
// on an object: the name records are matched by (without its type
// arguments, when it names them: "Cast<System.Int32>"), and what each
// record of that name is scored as.
class GenericCall {
public:
    GenericCall(_hobject* obj, const wchar16* name, hAutoArg* args);
    const wchar16* Name() const { return name_; }
    bool Named() const { return count_ > 0; }  // the name gives type arguments
    int Count() const { return count_; }
    // A generic method's number of type parameters, by record index (0: none).
    int Arity(int index);
    struct Candidate {
        hMethod* record = nullptr;          // the record to run
        const wchar16* signature = nullptr;  // the parameter list to score it by (valid until the next Make)
        bool generic = false;               // made of a generic method (a tie goes to one that is not)
    };
    // What record `index` (m) is scored as: a method that is not generic
    // as it is (not at all when type arguments are named); a generic one as
    // the method its named type arguments make (a record made for it) or its
    // arguments make (its own record, scored by that method's parameters).
    // False when it is no candidate.
    bool Make(hMethod* m, int index, Candidate* out);
    // No candidate for named type arguments: reports why; null.
    hMethod* Refuse();

private:
    hMethod* MadeRecord(hMethod* open);
    _hobject* obj_;
    hAutoArg* args_;
    const wchar16* name_;
    std::u16string base_, typeArguments_, signature_;
    int count_ = 0;
    int otherArity_ = 0;  // a generic method of the name that takes another number of type arguments
    Room* room_ = nullptr;
    std::string refusal_;
};
// A generic method's number of type parameters, from its name and its text
// as the member report gives it ("T Cast[T](...)": 1); 0 for any other.
int GenericArity(const wchar16* name, const wchar16* text);
// Whether a method record's method returns a value (a made record's too).
bool ReturnsValue(_hobject* self, const hMethod* method);
// How a script function (a host object whose __call runs it) fits a
// parameter type: -1 it is no delegate type; 1 the function declares as many
// parameters as the delegate has (or declares none), 0 it declares others.
int FunctionArityFit(_hobject* function, std::u16string_view delegateType);
// Puts the factory's LookupMethod in front of the host's: a name with type
// arguments names the generic method it makes.
void UseGenericLookup(hFactory* fac);

// An object around a .NET peer: tables from its type, flagged as wrapped,
// no class name; unreferenced. Null (the peer still the caller's) when it
// cannot be made.
_hobject* WrapDotNETPeer(hFactory* fac, CMType* peer);

// Delegated calls (delegates.cpp): the function teasel's S_DelegatedStdcall
// calls, and the body of the methods it installs.
wchar16* STDCALL DelegateEntry(wchar16* objectRef, wchar16* methodName, wchar16* description, int32_t flags,
                               CMObject* provider, wchar16* targetMethod);
void STDCALL DelegateBody(_hobject* self, hMethod* method, _hobject* caller, hAutoArg* args, hValue* result);
bool FormatValueText(const hValue* v, std::u16string& out);
void AppendArgumentsText(const hAutoArg* args, std::u16string& out);

// The host blocks the types' table pools hold (factory.cpp).
int32_t PooledBlocks();

// True for a live object of this bridge.
bool LiveDotNetRecord(_hobject* obj);
// The .NET peer of an object record of this bridge (the record's peer).
inline CMType* PeerOf(_hobject* self) { return static_cast<CMType*>(self->peer); }
// The parameter types of a member's parameter text ("System.Int32 index,
// System.Object value"), up to `capacity` of them; how many there are.
int ParameterTypes(const wchar16* params, std::u16string_view* out, int capacity);
// How a method or constructor record takes `argc` arguments (arity.cpp),
// given its parameter types (`params` of them, as ParameterTypes gives
// them): `takes` when it can; `spread` when its last array parameter takes
// the trailing ones one by one (or none, left off); `filled` when optional
// parameters left off take their defaults (out parameters left off start
// empty and fill nothing). Asks teasel which parameters can be left off,
// once per member, only for fewer arguments than parameters.
struct Arity {
    bool takes = false;
    bool spread = false;
    bool filled = false;
};
Arity ArityOf(const hMethod* m, const std::u16string_view* types, int params, int argc);
// Whether a parameter type is an array of one dimension ("Object[]").
bool IsArrayType(std::u16string_view t);
// The type an argument for a parameter is passed as: an out or ref
// parameter's ("System.Int32&") without the reference.
std::u16string_view ArgumentType(std::u16string_view parameterType);
// The number of out and ref parameters of a .NET method record (0 for
// none, and for records of other kinds).
int OutParameterCount(const hMethod* m);
// Reports a failure through the host's error slot, when the host offers one.
void ReportError(const std::string& utf8);
// The class name a record was made for ("" for a wrapped object).
std::u16string ClassNameOf(_hobject* self);
// Empties the host's error slot (an empty text does).
inline void ClearError() { ReportError(""); }

}  // namespace sedge

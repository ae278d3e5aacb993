// Java events: the listener natives through which LBridge tells which
// listeners it attached to an object (each adds the object's event methods),
// and the event natives through which it reports events by name.
//
// Events arrive on whatever Java thread raises them (usually the AWT event
// thread). Each native works with its own thread's JNI environment and calls
// the host synchronously on that thread; the host runs a script's method
// under its script lock, which a script thread gives up while it waits in a
// bridge call. The peer delivers an object's events only while the object is
// live and holds them off while the object's record ends (DropEvents), so an
// event never reaches a released record.
#include <cstring>

#include "parts.h"
#include "natives.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

// Event names are read into a buffer of this many UTF-16 units, terminator
// included; a longer name is refused.
constexpr int kNameUnits = 300;

// The body of every event method: the event is reported and nothing more
// happens unless a script gave the object a method of that name.
void STDCALL EventMethodStub(_hobject*, hMethod*, _hobject*, hAutoArg*, hValue*) {}

constexpr const char16_t* kMouse[] = {u"mouseExited", u"mouseEntered", u"mouseReleased", u"mousePressed",
                                      u"mouseClicked"};
constexpr const char16_t* kMouseMotion[] = {u"mouseMoved"};
constexpr const char16_t* kWindow[] = {u"windowDeactivated", u"windowActivated", u"windowDeiconified",
                                       u"windowIconified",   u"windowClosed",    u"windowClosing",
                                       u"windowOpened"};
constexpr const char16_t* kAction[] = {u"actionPerformed", u"itemStateChanged"};
constexpr const char16_t* kKey[] = {u"keyPressed", u"keyReleased", u"keyTyped"};
constexpr const char16_t* kFocus[] = {u"focusLost", u"focusGained"};
constexpr const char16_t* kComponent[] = {u"componentMoved", u"componentResized", u"componentHidden",
                                          u"componentShown"};
constexpr const char16_t* kText[] = {u"textValueChanged"};
constexpr const char16_t* kJText[] = {u"caretUpdate", u"changedUpdate", u"insertUpdate", u"removeUpdate",
                                      u"keyPressed",  u"keyReleased",   u"keyTyped"};

// Appends one event method per name to the object's method table. The table
// keeps room for the event methods after its constructors and methods; a
// name that finds no room left is refused with the error set.
template <size_t N>
void RegisterEventMethods(jptr obj, const char16_t* const (&names)[N]) {
    _hobject* self = LiveRecordAt(obj);
    hFactory* factory = g_java.factory;
    if (!self || !factory || !self->methods) return;
    auto* t = self->methods;
    JavaObject* jo = AsJava(self);
    for (const char16_t* name : names) {
        if (t->count >= jo->methodCapacity) {
            ReportError("no room for the event method " + holm::wtext::ToUtf8(name));
            return;
        }
        factory->table->RegisterMethod(factory, nullptr, self, t->at(t->count), kNativeMethodKind,
                                       reinterpret_cast<void*>(EventMethodStub), name, kMemberTypeText, HVK_VOID, 0);
        ++t->count;
    }
    jo->flags |= kObjectHasEvents;
}

void FreeValueString(hValue* v) {
    if (v->string) {
        g_java.hostVM->table->FreeString(g_java.hostVM, nullptr, v->string);
        v->string = nullptr;
    }
}

// Has the host run the object's method `name` with no argument or with the
// two ints.
void Deliver(JNIEnv* env, jptr obj, jstring name, const jint* ab) {
    _hobject* self = LiveRecordAt(obj);
    hFactory* factory = g_java.factory;
    if (!self || !name || !factory || !g_java.hostVM) return;
    wchar16 wname[kNameUnits];
    const jsize length = env->GetStringLength(name);
    if (length <= 0 || length >= kNameUnits) {
        ReportError("event name of " + std::to_string(length) + " characters refused");
        return;
    }
    env->GetStringRegion(name, 0, length, reinterpret_cast<jchar*>(wname));
    if (DropException(env)) return;
    wname[length] = 0;

    hValue result;
    hAutoArg args;  // owns nothing: the values live on this stack
    hValue a, b;
    if (ab) {
        a = int(ab[0]);
        b = int(ab[1]);
        args.Append(&a);
        args.Append(&b);
    }
    hEnv* henv = factory->env;
    henv->table->Invoke(henv, factory, self, self, nullptr, 0, wname, &args, &result);
    args.Clear();
    FreeValueString(&result);
    FreeValueString(&a);
    FreeValueString(&b);
}

}  // namespace

void JNICALL MouseListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kMouse); }
void JNICALL MouseMotionListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kMouseMotion); }
void JNICALL WindowListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kWindow); }
void JNICALL ActionListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kAction); }
void JNICALL KeyListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kKey); }
void JNICALL FocusListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kFocus); }
void JNICALL ComponentListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kComponent); }
void JNICALL TextListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kText); }
void JNICALL JTextListenerReady(JNIEnv*, jclass, jptr obj) { RegisterEventMethods(obj, kJText); }

void JNICALL NoParamEvent(JNIEnv* env, jclass, jptr obj, jstring name) { Deliver(env, obj, name, nullptr); }

void JNICALL TowParamEvent(JNIEnv* env, jclass, jptr obj, jstring name, jint a, jint b) {
    const jint ab[2] = {a, b};
    Deliver(env, obj, name, ab);
}


void DropEvents(JNIEnv* env, JavaObject* jo) {
    jo->flags &= ~kObjectHasEvents;
    if (!Bound() || !g_java.midDropEvents) return;
    jvalue arg;
    arg.JPTR_FIELD = jptr(reinterpret_cast<intptr_t>(jo));
    Checked(env, "LBridge.dropEvents failed", &JNIEnv::CallVoidMethodA, g_java.bridgeObject, g_java.midDropEvents,
            &arg);
}


}  // namespace sorrel

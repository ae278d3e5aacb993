// The script world for .NET code in the process: objects by class name and
// by reference text ("obj_<id>"), calls and fields with argument texts
// ("5,\"a b\",2.5,obj_12"), objects published to scripts, and .NET methods
// installed as script methods. Each call goes to libteasel.so's entry point
// of the same job; a failure leaves its reason in the host's error slot.
using System.Runtime.CompilerServices;

namespace Teasel {

public static class Script {
    // The reference text of the object shared under a name; "obj_0" for none.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string GetSharedObject(string name);
    // A new object of a class by name; its reference text, or "". The
    // reference is handed out: give it back with Release when done.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string NewObject(string className, string args);
    // Calls a method; the reference text of an object result (handed out, as
    // NewObject's), else "".
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string Invoke(string sender, string target, string method, string args);
    // A field's value as text ("" for none); an object's reference text is
    // handed out, as NewObject's.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string GetField(string target, string field);
    // Gives back a reference that NewObject, Invoke or GetField handed out;
    // the last one given back lets go of the object, which ends unless a
    // script, a share or another keeper has taken it up. False, doing
    // nothing, for a text that names no object or one with no hand-out
    // left (released already, or never handed out).
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern bool Release(string reference);
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void SetField(string target, string field, string value);
    // Publishes an object to scripts under a name; its reference text.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string Share(string className, object value, string name);
    // Installs provider's method providerMethod (which takes the caller's
    // reference text, the method name and the argument text) as the method
    // `method` of the script object `target`.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void Delegate(string target, string method, string description, int flags,
                                       object provider, string providerMethod);
    // Asks the host to load another bridge; true when it started.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern bool LoadBridge(string file, string text);
}

}  // namespace Teasel

// The managed half of teasel: Teasel.Bridge, whose public static methods
// libteasel.so calls as its fixed entry points, spread over the files of
// this folder by job (Lookup.cs type look-up and creation by name,
// Members.cs member reports, Calls.cs calls and constructors, Convert.cs
// arguments made to fit the parameters, Properties.cs properties, fields
// and array elements, Forms.cs Windows Forms' pending work, Dimensions.cs
// arrays of several dimensions). Here: the internal calls the class makes,
// the one form of every failure (with the exception behind it, kept for a
// front end), and the small services on any object. No exception leaves
// the class: each entry catches what reflection throws, tells the native
// side (Native.Report) and answers as for "nothing found".
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Teasel {

static class Native {
    // The text of a failure for the host's error slot: "<exception type>: <message>".
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void Report(string text);
    // The registered library files, in registration order.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string[] Libraries();
    // Whether values come from a script, whose booleans and numbers are of
    // different kinds (a number is then no Boolean).
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern bool ScriptRules();
}

public static partial class Bridge {
    // The one form of every .NET failure the host sees: "<type's full
    // name>: <message>", the inner exception of a reflected call's. The
    // native side reports exceptions that escape a call through it too.
    internal static void Fail(Exception e) {
        while (e is TargetInvocationException && e.InnerException != null) e = e.InnerException;
        try {
            string text = e.GetType().FullName + ": " + e.Message;
            Keep(e, text);
            Native.Report(text);
        } catch (Exception) {
            // nothing left to tell
        }
    }

    // The exception behind the last failure reported on this thread, with
    // its text, while it is one that .NET code threw (a member the script
    // called, a constructor, a static initializer, an enumerator): the
    // bridge's own refusals keep none.
    [ThreadStatic] static Exception thrown;
    [ThreadStatic] static string thrownText;

    static void Keep(Exception e, string text) {
        bool foreign = !Refusal(e);
        thrown = foreign ? e : null;
        thrownText = foreign ? text : null;
    }

    // A refusal of the bridge's own: an exception made here and never
    // thrown, or thrown and caught without leaving this assembly's own
    // methods (a wrong count of arguments, a value that does not fit). One
    // that passed through any other code (the called member, reflection's
    // calls, the runtime's type initialisation, a compiled call) is .NET's.
    static bool Refusal(Exception e) {
        System.Diagnostics.StackTrace trace = new System.Diagnostics.StackTrace(e, false);
        for (int i = 0; i < trace.FrameCount; i++) {
            MethodBase m = trace.GetFrame(i).GetMethod();
            if (m == null || m.DeclaringType == null || m.DeclaringType.Assembly != typeof(Bridge).Assembly) return false;
        }
        return true;
    }

    // The exception kept for the failure whose error text (as the host's
    // error slot gave it: the report's text at its end) is `errorText`;
    // null when there is none or another failure came since. Asking
    // forgets it.
    public static object Thrown(string errorText) {
        Exception e = thrown;
        string text = thrownText;
        thrown = null;
        thrownText = null;
        if (e == null || text == null || errorText == null || !errorText.EndsWith(text, StringComparison.Ordinal))
            return null;
        return e;
    }

    public static object TypeOf(object o) {
        return o == null ? null : o.GetType();
    }

    // Points an existing handle at another object (or none).
    public static void SetTarget(int handle, object target) {
        GCHandle h = GCHandle.FromIntPtr(new IntPtr(handle));
        h.Target = target;
    }

    public static int Equal(object a, object b) {
        try {
            return a == null ? (b == null ? 1 : 0) : (a.Equals(b) ? 1 : 0);
        } catch (Exception e) {
            Fail(e);
            return 0;
        }
    }

    // Texts of an object: 0 ToString(), 1 its type's short name, 2 HelpLink,
    // 3 Message, 4 Source (exceptions), 5 ParamName (argument exceptions).
    // "" for a null object or a null text.
    public static string Text(object o, int which) {
        if (o == null) return "";
        try {
            string s = null;
            Exception e = o as Exception;
            switch (which) {
                case 0: s = o.ToString(); break;
                case 1: s = o.GetType().Name; break;
                case 2: if (e != null) s = e.HelpLink; break;
                case 3: if (e != null) s = e.Message; break;
                case 4: if (e != null) s = e.Source; break;
                case 5: { ArgumentException a = o as ArgumentException; if (a != null) s = a.ParamName; break; }
                case 6: s = o.GetType().FullName; break;
            }
            return s ?? "";
        } catch (Exception x) {
            Fail(x);
            return "";
        }
    }

    public static string FullName(object o) {
        return o == null ? "" : o.GetType().FullName;
    }

    public static void WaitForFinalizers() {
        GC.WaitForPendingFinalizers();
    }
}

}  // namespace Teasel

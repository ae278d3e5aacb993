// Teasel.Bridge: the parameters a call leaves off, and the values of its
// out and ref parameters afterwards. As a C# caller may: optional
// parameters left off take their default values, out parameters left off
// (or given nil) start at their type's zero, and a last array parameter left off gets no
// elements. After a call of a method with out or ref parameters their
// final values are kept for the calling thread, for the caller to fetch
// right after the call (TakeOuts).
using System;
using System.Reflection;

namespace Teasel {

public static partial class Bridge {
    // An out parameter: passed by reference, given nothing in.
    static bool IsOut(ParameterInfo p) {
        return p.IsOut && !p.IsIn && p.ParameterType.IsByRef;
    }

    // Whether a call may leave the parameter off: an optional or an out
    // one, or the last one when it is a params array (its elements given
    // one by one: none). An ordinary array is an argument a C# caller must
    // give (new Guid() is no Guid(byte[]) with an empty array).
    static bool CanLeaveOff(ParameterInfo p, bool last) {
        if (IsOut(p) || p.IsOptional) return true;
        Type t = p.ParameterType;
        return last && t.IsArray && t.GetArrayRank() == 1 && p.IsDefined(typeof(ParamArrayAttribute), false);
    }

    // How many leading arguments a method or constructor needs: every
    // parameter after them can be left off. Its parameter count when none
    // can (0 for no member).
    public static int RequiredArguments(object member) {
        if (member is Type) return 1;  // a delegate type's constructor of a script function
        MethodBase m = member as MethodBase;
        if (m == null) return 0;
        try {
            ParameterInfo[] ps = m.GetParameters();
            int n = ps.Length;
            while (n > 0 && CanLeaveOff(ps[n - 1], n == ps.Length)) n--;
            return n;
        } catch (Exception e) {
            Fail(e);
            return 0;
        }
    }

    // The arguments with the parameters after them filled, when every one
    // of those can be left off: an optional parameter's default value (an
    // optional Object without one is Type.Missing, as C# passes it; any
    // other, the type's zero), an out parameter's type's zero, and for a
    // last array parameter (a params one, or one without a default) an
    // empty array. Answered as given when one of them cannot be left off.
    static object[] LeftOff(object[] args, ParameterInfo[] ps) {
        int count = args == null ? 0 : args.Length;
        if (count >= ps.Length) return args;
        object[] full = new object[ps.Length];
        for (int i = 0; i < count; i++) full[i] = args[i];
        for (int i = count; i < ps.Length; i++) {
            ParameterInfo p = ps[i];
            Type t = p.ParameterType;
            bool last = i == ps.Length - 1;
            bool paramsArray = last && t.IsArray && p.IsDefined(typeof(ParamArrayAttribute), false);
            if (IsOut(p)) {
                full[i] = ZeroOf(t.GetElementType());
            } else if (p.IsOptional && !paramsArray) {
                full[i] = DefaultOf(p);
            } else if (last && t.IsArray && t.GetArrayRank() == 1) {
                full[i] = Array.CreateInstance(t.GetElementType(), 0);
            } else {
                return args;  // a parameter that needs an argument: the count check refuses the call
            }
        }
        return full;
    }

    // The value C# passes for an optional parameter left off.
    static object DefaultOf(ParameterInfo p) {
        Type t = p.ParameterType;
        if (t.IsByRef) t = t.GetElementType();
        if (!p.HasDefaultValue) return t == typeof(object) ? Type.Missing : ZeroOf(t);
        object v = p.DefaultValue;
        if (v == null) return ZeroOf(t);  // `= default` of a structure
        // Metadata keeps an enum's default as its underlying number.
        if (v != null && t.IsEnum && !t.IsInstanceOfType(v)) v = Enum.ToObject(t, v);
        return v;
    }

    // A type's zero: null for a reference type (and a Nullable).
    static object ZeroOf(Type t) {
        return t.IsValueType ? Activator.CreateInstance(t) : null;
    }

    // Before the call: a value given for an out parameter is dropped (the
    // method sets the parameter; its value comes back after the call), and
    // nil for a ref parameter of a value type is refused (a C# caller
    // passes a variable, which holds a value).
    static void ByRefIn(object[] args, ParameterInfo[] ps) {
        for (int i = 0; i < ps.Length && i < args.Length; i++) {
            if (!ps[i].ParameterType.IsByRef) continue;
            if (IsOut(ps[i])) {
                args[i] = ZeroOf(ps[i].ParameterType.GetElementType());
            } else if (args[i] == null && ps[i].ParameterType.GetElementType().IsValueType) {
                throw new ArgumentException("argument " + (i + 1) + " (ref " + ps[i].ParameterType.GetElementType().FullName +
                                            " " + ps[i].Name + ") is nil: a ref parameter of a value type needs a value");
            }
        }
    }

    // The positions of a member's out and ref parameters; null when it has none.
    static int[] ByRefPositions(ParameterInfo[] ps) {
        int n = 0;
        foreach (ParameterInfo p in ps)
            if (p.ParameterType.IsByRef) n++;
        if (n == 0) return null;
        int[] at = new int[n];
        n = 0;
        for (int i = 0; i < ps.Length; i++)
            if (ps[i].ParameterType.IsByRef) at[n++] = i;
        return at;
    }

    // The final values of the out and ref parameters of this thread's last
    // call of a method that has them, and that method: the one the caller
    // named and the one that ran (a generic method's definition and the
    // method its inferred type arguments make; the same method otherwise).
    [ThreadStatic] static object outsOf;
    [ThreadStatic] static object outsRan;
    [ThreadStatic] static object[] outs;

    static void KeepOuts(object method, object ran, object[] args, int[] at) {
        object[] values = new object[at.Length];
        for (int i = 0; i < at.Length; i++) values[i] = args[at[i]];
        outs = values;
        outsOf = method;
        outsRan = ran;
    }

    static void ForgetOuts() {
        outs = null;
        outsOf = null;
        outsRan = null;
    }

    // The values of the out and ref parameters of this thread's last call,
    // in parameter order, when that call was of `method` and succeeded;
    // null otherwise. Asking forgets them.
    public static object[] TakeOuts(object method) {
        object[] r = outsOf != null && (outsOf == method || outsRan == method) ? outs : null;
        ForgetOuts();
        return r;
    }
}

}  // namespace Teasel

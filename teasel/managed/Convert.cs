// Teasel.Bridge: arguments made to fit the parameters before a call, a
// constructor or a write: an object's peer type for a System.Type, a
// script function as a delegate, values given one by one packed into a
// last array parameter, and conversions that keep a value's meaning
// (numbers, booleans, enums, characters, tables to arrays).
using System;

namespace Teasel {

public static partial class Bridge {
    // What `types` says of the arguments: an object's peer type (a Type)
    // goes where the parameter is a System.Type and the argument is not one;
    // a script function (its host id, a long, for an argument that arrived
    // as null) becomes a delegate where the parameter is a delegate type
    // (or Delegate itself), also among values given one by one for a last
    // array parameter of delegates, and is refused anywhere else; another
    // bridge's object, or a table holding one or a function, is refused
    // everywhere (its refusal, a string): neither has a .NET form, and null
    // in its place would change the call.
    static void TypesAndFunctions(object[] args, Type[] ps, object[] types) {
        if (types == null || args == null) return;
        RefuseForeign(args, types);
        int n = ps.Length;
        for (int i = 0; i < args.Length && i < types.Length; i++) {
            if (i < n && types[i] is Type && ps[i] == typeof(Type) && !(args[i] is Type)) {
                args[i] = types[i];
                continue;
            }
            if (args[i] != null || !(types[i] is long)) continue;
            Type p = i < n ? ps[i] : null;
            if (n > 0 && i >= n - 1 && !ScriptFunction.IsDelegate(p) && ps[n - 1].IsArray && ps[n - 1].GetArrayRank() == 1)
                p = ps[n - 1].GetElementType();
            if (!ScriptFunction.IsDelegate(p))
                throw new ArgumentException("argument " + (i + 1) + ": " + ScriptFunction.What((long)types[i]) +
                                            " is not a .NET object (a delegate type takes a function, " +
                                            (p == null ? "no parameter" : p.FullName) + " does not)");
            args[i] = ScriptFunction.DelegateOf(p, (long)types[i]);
        }
    }

    // Another bridge's object (a Java object), or a table holding what has
    // no .NET form, given where .NET takes a value: the refusal the native
    // side wrote, with {0} for the argument's place.
    static void RefuseForeign(object[] args, object[] types) {
        if (types == null || args == null) return;
        for (int i = 0; i < args.Length && i < types.Length; i++)
            if (types[i] is string) throw new ArgumentException(((string)types[i]).Replace("{0}", "argument " + (i + 1)));
    }

    // Arguments for a last parameter that is an array, given one by one
    // (String.Join(",", "a", "b"), String.Format with many values), go into
    // one array; anything else is left as it is.
    static object[] Spread(object[] args, Type[] ps) {
        int count = args == null ? 0 : args.Length;
        int n = ps.Length;
        if (n == 0 || !ps[n - 1].IsArray || ps[n - 1].GetArrayRank() != 1 || count < n - 1) return args;
        if (count == n) {
            object last = args[n - 1];
            if (last == null || ps[n - 1].IsInstanceOfType(last) || last is object[]) return args;  // the array itself
        }
        object[] packed = new object[n];
        object[] rest = new object[count - (n - 1)];
        for (int i = 0; i < n - 1; i++) packed[i] = args[i];
        for (int i = n - 1; i < count; i++) rest[i - (n - 1)] = args[i];
        packed[n - 1] = rest;
        return packed;
    }

    // An argument that is not of its parameter's type is converted where the
    // value keeps its meaning: a host boolean (an unsigned 0 or 1) to
    // Boolean, a number to another numeric type or an enum, a one-character
    // text to Char. Anything else is left for reflection to refuse.
    //
    // What would change on the way is refused (an ArgumentException naming
    // `what`, "argument N" by default): nothing for a value type (it would
    // arrive as 0 or false), a number beyond an enum's underlying type (it
    // would wrap), and from a script a number for a Boolean (0 is true in
    // the script) or a boolean for a number.
    static void Coerce(object[] args, Type[] ps, string what = null) {
        if (args == null) return;
        for (int i = 0; i < args.Length && i < ps.Length; i++) {
            object a = args[i];
            Type p = ps[i];
            if (p.IsInstanceOfType(a)) continue;
            if (p.IsByRef) p = p.GetElementType();
            if (a == null) {
                if (p.IsValueType && Nullable.GetUnderlyingType(p) == null && !ps[i].IsByRef)
                    throw new ArgumentException(Place(what, i) + ": nil for " + p.FullName + " (a value type)");
                continue;
            }
            Refuse(a, p, what, i);
            // A sequence interface of one element type (IEnumerable<int>,
            // IList<string>) takes an array of that type.
            if (a is object[] && p.IsInterface && p.IsGenericType && p.GetGenericArguments().Length == 1 &&
                p.IsAssignableFrom(p.GetGenericArguments()[0].MakeArrayType()))
                p = p.GetGenericArguments()[0].MakeArrayType();
            if (p.IsArray && p.GetArrayRank() == 1 && a is object[]) {
                // A script's table (or values given one by one): an array of
                // the parameter's element type, each element converted.
                object[] from = (object[])a;
                Type element = p.GetElementType();
                Array made = Array.CreateInstance(element, from.Length);
                try {
                    for (int k = 0; k < from.Length; k++) {
                        object[] one = { from[k] };
                        Coerce(one, new Type[] { element }, "element " + (k + 1) + " of " + Place(what, i));
                        made.SetValue(one[0], k);
                    }
                    args[i] = made;
                } catch (Exception) {
                    // left as it was: reflection says why it does not fit
                }
                continue;
            }
            try {
                if (p == typeof(long) && a is ulong) {
                    args[i] = unchecked((long)(ulong)a);  // the host's 64-bit integers are signed
                } else if (p == typeof(bool) && (a is uint || a is int) && !Native.ScriptRules()) {
                    args[i] = Convert.ToInt64(a) != 0;  // a host caller's 0 or 1
                } else if (p.IsEnum && (a is int || a is uint || a is short || a is ulong || a is long)) {
                    // Within the underlying type only (100000 is no short enum's).
                    args[i] = Enum.ToObject(p, Convert.ChangeType(a, Enum.GetUnderlyingType(p)));
                } else if (p == typeof(float) && (a is double || a is int || a is long || a is ulong) &&
                           !Double.IsInfinity(Convert.ToDouble(a)) && !Double.IsNaN(Convert.ToDouble(a)) &&
                           Math.Abs(Convert.ToDouble(a)) <= Single.MaxValue) {
                    // The nearest Single, as C#'s explicit conversion rounds
                    // (1.1 is no Single; refused only beyond the range).
                    args[i] = (float)Convert.ToDouble(a);
                } else if (p == typeof(char) && a is string && ((string)a).Length == 1) {
                    args[i] = ((string)a)[0];
                } else if (p == typeof(char) && (a is int || a is short || a is byte || a is uint || a is long ||
                                                 a is ulong)) {
                    // A character's code, as characters come back (0 to 65535).
                    args[i] = (char)Convert.ToUInt16(a);
                } else if ((p.IsPrimitive || p == typeof(decimal)) && p != typeof(bool) && p != typeof(char) &&
                           (a is int || a is uint || a is short || a is ushort || a is byte || a is ulong ||
                            a is long || a is double || a is float)) {
                    object c = Convert.ChangeType(a, p);
                    // Only when the number survives the trip.
                    if (Convert.ToDouble(c) == Convert.ToDouble(a)) args[i] = c;
                }
            } catch (Exception) {
                // left as it was: reflection says why it does not fit
            }
            // A user-defined implicit conversion, as C# applies it (a String
            // where an XName is taken); what the operator throws is the
            // call's error.
            if (args[i] != null && !p.IsInstanceOfType(args[i])) {
                System.Reflection.MethodInfo op = ImplicitOperator(args[i].GetType(), p);
                if (op != null) {
                    try {
                        args[i] = op.Invoke(null, new object[] { args[i] });
                    } catch (System.Reflection.TargetInvocationException e) {
                        throw e.InnerException ?? e;
                    }
                }
            }
        }
    }

    // A script function's result for a delegate's return type: converted,
    // or refused, as an argument for a parameter of that type is.
    internal static void CoerceResult(object[] one, Type t, string what) {
        Coerce(one, new Type[] { t }, what);
    }

    // A value as a refusal names it: 1.5, the text "no", a table, a System.Text.StringBuilder.
    internal static string Describe(object a) {
        if (a == null) return "nil";
        if (a is string) return "the text \"" + a + "\"";
        if (a is bool) return "the boolean " + ((bool)a ? "true" : "false");
        if (a is object[]) return "a table";
        if (a.GetType().IsPrimitive || a is decimal) return a.ToString();
        return "a " + a.GetType().FullName;
    }

    // A script's 64-bit integer arrives as a UInt64 of its bits: its value.
    static object AsScriptNumber(object a) {
        return a is ulong && Native.ScriptRules() ? (object)unchecked((long)(ulong)a) : a;
    }

    static bool IsIntegral(Type p) {
        return p == typeof(int) || p == typeof(long) || p == typeof(short) || p == typeof(byte) || p == typeof(sbyte) ||
               p == typeof(uint) || p == typeof(ulong) || p == typeof(ushort);
    }

    static string Place(string what, int i) {
        return what ?? "argument " + (i + 1);
    }

    // The refusals of Coerce for a value that is not of its parameter's type.
    static void Refuse(object a, Type p, string what, int i) {
        bool number = a is int || a is uint || a is short || a is ushort || a is byte || a is sbyte || a is long ||
                      a is ulong || a is double || a is float || a is decimal;
        if (p == typeof(bool) && number && Native.ScriptRules())
            throw new ArgumentException(Place(what, i) + ": cannot pass the number " + a + " as System.Boolean");
        if (a is bool && (p.IsPrimitive || p == typeof(decimal) || p.IsEnum) && p != typeof(bool))
            throw new ArgumentException(Place(what, i) + ": cannot pass the boolean " + ((bool)a ? "true" : "false") +
                                        " as " + p.FullName);
        if (p == typeof(float) && number && !(a is float)) {
            double d = Convert.ToDouble(a);
            if (!Double.IsNaN(d) && !Double.IsInfinity(d) && Math.Abs(d) > Single.MaxValue)
                throw new ArgumentException(Place(what, i) + ": " + a + " does not fit System.Single");
        }
        if (p == typeof(char) && number && !(a is double || a is float || a is decimal)) {
            object v = AsScriptNumber(a);
            try {
                Convert.ToUInt16(v);
            } catch (OverflowException) {
                throw new ArgumentException(Place(what, i) + ": " + v + " is no character code (0 to 65535)");
            }
        }
        if (number && IsIntegral(p) && a.GetType() != p && !(p == typeof(long) && a is ulong)) {
            object v = AsScriptNumber(a);
            if ((v is double || v is float) && Math.Floor(Convert.ToDouble(v)) != Convert.ToDouble(v))
                throw new ArgumentException(Place(what, i) + ": " + v + " is not a whole number for " + p.FullName);
            try {
                Convert.ChangeType(v, p);
            } catch (OverflowException) {
                throw new ArgumentException(Place(what, i) + ": " + v + " does not fit " + p.FullName);
            }
        }
        if (p.IsEnum && number) {
            try {
                Convert.ChangeType(a, Enum.GetUnderlyingType(p));
            } catch (OverflowException) {
                throw new ArgumentException(Place(what, i) + ": " + a + " does not fit " + p.FullName + " (" +
                                            Enum.GetUnderlyingType(p).FullName + ")");
            } catch (Exception) {
                // not a whole number: reflection says why it does not fit
            }
        }
    }
}

}  // namespace Teasel

// The managed half of teasel: type look-up, creation and member reports,
// called from libteasel.so through a few fixed entry points. No exception
// leaves this class: each entry catches what reflection throws, tells the
// native side (Native.Report) and answers as for "nothing found".
using System;
using System.Collections;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Teasel {

static class Native {
    // The text of a failure for the host's error slot: "<exception type>: <message>".
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void Report(string text);
    // The registered library files, in registration order.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string[] Libraries();
}

public static class Bridge {
    // Namespace prefixes and the representative type whose assembly holds
    // each; tested in this order, the first prefix a name begins with wins.
    static readonly string[] Prefixes = {
        "System.Windows.Forms.", "System.Windows.Forms.Form", "System.Windows.Forms",
        "System.Xml.", "System.Xml.XmlReader", "System.Xml",
        "System.Web.Services.Configuration.", "System.Web.Services.Configuration.XmlFormatExtensionAttribute", "System.Web.Services",
        "System.Web.Services.Description.", "System.Web.Services.Description.Binding", "System.Web.Services",
        "System.Web.Services.Discovery.", "System.Web.Services.Discovery.ContractReference", "System.Web.Services",
        "System.Web.Services.Protocols.", "System.Web.Services.Protocols.HttpGetClientProtocol", "System.Web.Services",
        "System.Web.Services.", "System.Web.Services.WebService", "System.Web.Services",
        "System.Web.SessionState.", "System.Web.SessionState.HttpSessionState", "System.Web",
        "System.Web.UI.HtmlControls.", "System.Web.UI.HtmlControls.HtmlAnchor", "System.Web",
        "System.Web.UI.Design.", "System.Web.UI.Design.CalendarDataBindingHandler", "System.Design",
        "System.Web.UI.", "System.Web.UI.AttributeCollection", "System.Web",
        "System.Web.Mobile.", "System.Web.Mobile.MobileFormsAuthentication", "System.Web.Mobile",
        "System.ServiceProcess.", "System.ServiceProcess.ServiceBase", "System.ServiceProcess",
        "System.Security.", "System.Security.AllowPartiallyTrustedCallersAttribute", "mscorlib",
        "System.Runtime.CompilerServices.", "System.Runtime.CompilerServices.AccessedThroughPropertyAttribute", "mscorlib",
        "System.Runtime.InteropServices.", "System.Runtime.InteropServices.AutomationProxyAttribute", "mscorlib",
        "System.Runtime.Remoting.", "System.Runtime.Remoting.ActivatedClientTypeEntry", "mscorlib",
        "System.Messaging.", "System.Messaging.MessageQueue", "System.Messaging",
        "System.Management.", "System.Management.CompletedEventArgs", "System.Management",
        "System.EnterpriseServices.", "System.EnterpriseServices.Activity", "System.EnterpriseServices",
        "System.Drawing.Design.", "System.Drawing.Design.BitmapEditor", "System.Drawing.Design",
        "System.Drawing.", "System.Drawing.Bitmap", "System.Drawing",
        "System.DirectoryServices.", "System.DirectoryServices.DirectoryEntry", "System.DirectoryServices",
        "System.Data.Common.", "System.Data.Common.DataAdapter", "System.Data",
        "System.Data.Odbc.", "System.Data.Odbc.OdbcCommand", "System.Data",
        "System.Data.OleDb.", "System.Data.OleDb.OleDbCommand", "System.Data",
        "System.Data.OracleClient.", "System.Data.OracleClient.OracleDataAdapter", "System.Data.OracleClient",
        "System.Data.SqlClient.", "System.Data.SqlClient.SqlClientPermission", "System.Data",
        "System.Data.SqlTypes.", "System.Data.SqlTypes.SqlBinary", "System.Data",
        "System.Data.", "System.Data.Constraint", "System.Data",
        "System.Diagnostics.", "System.Diagnostics.EventLog", "System",
        "System.Configuration.Install.", "System.Configuration.Install.AssemblyInstaller", "System.Configuration.Install",
        "System.Configuration.", "System.Configuration.AppSettingsReader", "System",
        "System.", "System.String", "mscorlib",
    };
    public const int Rows = 34;

    // The assembly-qualified tail (", " and the assembly's display name) of
    // each row's representative type, bound by name at first use; null where
    // the type does not exist on this runtime (its names resolve to nothing).
    static readonly string[] tails = new string[Rows];
    static readonly bool[] bound = new bool[Rows];

    // The one form of every .NET failure the host sees: "<type's full
    // name>: <message>", the inner exception of a reflected call's. The
    // native side reports exceptions that escape a call through it too.
    internal static void Fail(Exception e) {
        if (e is TargetInvocationException && e.InnerException != null) e = e.InnerException;
        try {
            Native.Report(e.GetType().FullName + ": " + e.Message);
        } catch (Exception) {
            // nothing left to tell
        }
    }

    static string Tail(int row) {
        lock (tails) {
            if (!bound[row]) {
                bound[row] = true;
                string type = Prefixes[row * 3 + 1], assembly = Prefixes[row * 3 + 2];
                try {
                    Type t = Type.GetType(type + ", " + assembly);
                    if (t == null) {
#pragma warning disable 618
                        Assembly a = Assembly.LoadWithPartialName(assembly);
#pragma warning restore 618
                        if (a != null) t = a.GetType(type);
                    }
                    if (t != null) {
                        string q = t.AssemblyQualifiedName;
                        tails[row] = q.Substring(q.IndexOf(','));
                    }
                } catch (Exception) {
                    tails[row] = null;  // an assembly this runtime lacks
                }
            }
            return tails[row];
        }
    }

    // The row a name falls to: 1 .. 34, 0 for none.
    public static int RowOf(string name) {
        if (name == null) return 0;
        for (int row = 0; row < Rows; row++)
            if (name.StartsWith(Prefixes[row * 3], StringComparison.Ordinal)) return row + 1;
        return 0;
    }

    // A type by name: the prefix rows first, then the registered libraries
    // in order, then Type.GetType. Null when nothing is found.
    public static object ResolveType(string name) {
        if (name == null) return null;
        try {
            int row = RowOf(name);
            if (row > 0) {
                string tail = Tail(row - 1);
                Type t = tail == null ? null : Type.GetType(String.Format("{0}{1}", name, tail));
                // A type of the namespace that lives in another of the
                // framework's assemblies (System.Uri, System.Text.
                // RegularExpressions.Regex) is looked for further.
                return t ?? Elsewhere(name);
            }
            Type inLibrary = InLibraries(name);  // asked only for names outside the rows
            return inLibrary ?? Type.GetType(name);
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    static Type InLibraries(string name) {
        string[] libraries = Native.Libraries();
        if (libraries == null) return null;
        foreach (string path in libraries) {
            Type found = FindInLibrary(path, name);
            if (found != null) return found;
        }
        return null;
    }

    // The framework's assemblies beside mscorlib, by their full names.
    static readonly string[] Framework = {
        "System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
        "System.Core, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
        "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
        "System.Data, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
        "System.Drawing, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a",
        "System.Numerics, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089",
    };

    // A type the row's assembly does not hold: the registered libraries, then
    // the framework's other assemblies.
    static Type Elsewhere(string name) {
        Type t = InLibraries(name);
        if (t != null) return t;
        foreach (string assembly in Framework) {
            t = Type.GetType(name + ", " + assembly);
            if (t != null) return t;
        }
        return null;
    }

    static Type FindInLibrary(string path, string name) {
        Assembly a;
        try {
            a = Assembly.LoadFrom(path);
        } catch (Exception e) {
            Fail(e);  // not an assembly, or missing: the next library is tried
            return null;
        }
        if (a == null) return null;
        Type[] types;
        try {
            types = a.GetTypes();
        } catch (ReflectionTypeLoadException e) {
            Fail(e);
            types = e.Types;  // the ones that did load (the others are null)
        } catch (Exception e) {
            Fail(e);
            return null;
        }
        foreach (Type t in types)
            if (t != null && String.Compare(t.FullName, name) == 0) return t;
        return null;
    }

    // An instance made by the type's own assembly with its public
    // parameterless constructor; null when it cannot be made.
    public static object CreateInstance(object type, string name) {
        Type t = type as Type;
        if (t == null) return null;
        try {
            if (name == null) name = t.FullName;
            object o = t.Assembly.CreateInstance(name);
            if (o == null) Fail(new MissingMethodException("no instance of " + name + " could be made"));
            return o;
        } catch (Exception e) {
            Fail(e);
            return null;
        }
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

    // The counts the member report announces: { events + methods +
    // constructors, properties }.
    public static int[] Counts(object type) {
        Type t = type as Type;
        if (t == null) return new int[] { 0, 0 };
        try {
            int[] counts;
            lock (reports) {
                if (counts_.TryGetValue(t, out counts)) return (int[])counts.Clone();
            }
            counts = new int[] { t.GetEvents().Length + t.GetMethods().Length + t.GetConstructors().Length,
                                 t.GetProperties().Length + PublicFields(t).Length };
            lock (reports) {
                counts_[t] = counts;
            }
            return (int[])counts.Clone();
        } catch (Exception e) {
            Fail(e);
            return new int[] { 0, 0 };
        }
    }

    // Reports and counts by type, made once: reflection's answers for a
    // type do not change, and every object of the type (every Boolean a
    // call returns) is described by them.
    static readonly System.Collections.Generic.Dictionary<Type, object[]> reports =
        new System.Collections.Generic.Dictionary<Type, object[]>();
    static readonly System.Collections.Generic.Dictionary<Type, int[]> counts_ =
        new System.Collections.Generic.Dictionary<Type, int[]>();

    // The member report, flat: five entries per member (kind as a boxed int:
    // 0 constructor, 1 method, 2 event, 3 property; the reflection object;
    // the name; the parameter list text or the event text; then the member
    // text, or for a property its type's short name), in reflection's order.
    public static object[] Report(object type) {
        Type t = type as Type;
        if (t == null) return new object[0];
        object[] known;
        lock (reports) {
            if (reports.TryGetValue(t, out known)) return (object[])known.Clone();
        }
        bool complete;
        known = MakeReport(t, out complete);
        if (complete) {
            lock (reports) {
                reports[t] = known;
            }
        }
        return (object[])known.Clone();
    }

    static object[] MakeReport(Type t, out bool complete) {
        complete = false;
        ArrayList r = new ArrayList();
        try {
            foreach (ConstructorInfo c in t.GetConstructors())
                if (c.IsPublic) Add(r, 0, c, "", Parameters(c), c.ToString());
            foreach (MethodInfo m in t.GetMethods())
                if (m.IsPublic) Add(r, 1, m, m.Name, Parameters(m), m.ToString());
            foreach (EventInfo e in t.GetEvents())
                Add(r, 2, e, e.Name, e.ToString(), e.ToString());
            foreach (PropertyInfo p in t.GetProperties())
                Add(r, 3, p, p.Name, "", p.PropertyType.Name);
            // Public fields (constants such as Math.PI and Int32.MaxValue, an
            // enum's members, a class's own fields) are read and written as
            // properties are.
            foreach (FieldInfo f in PublicFields(t))
                Add(r, 3, f, f.Name, "", f.FieldType.Name);
            complete = true;
        } catch (Exception e) {
            Fail(e);
        }
        return r.ToArray();
    }

    // The public fields of a type, but the runtime's own (an enum's value__).
    static FieldInfo[] PublicFields(Type t) {
        ArrayList r = new ArrayList();
        foreach (FieldInfo f in t.GetFields())
            if (!f.IsSpecialName) r.Add(f);
        return (FieldInfo[])r.ToArray(typeof(FieldInfo));
    }

    static void Add(ArrayList r, int kind, object info, string name, string parameters, string text) {
        r.Add(kind);
        r.Add(info);
        r.Add(name);
        r.Add(parameters);
        r.Add(text);
    }

    static string Parameters(MethodBase m) {
        StringBuilder b = new StringBuilder();
        foreach (ParameterInfo p in m.GetParameters()) {
            if (b.Length > 0) b.Append(',');
            b.Append(p.ToString());
        }
        return b.ToString();
    }

    // A call of a method on an instance with converted arguments. Object
    // arguments arrive as their instances; where the parameter is a
    // System.Type and the instance is not one, the peer's type (in `types`)
    // goes instead. Returns the method's result; null for void, for null,
    // and when the call failed (reported: the target's own exception for
    // one that the method threw).
    public static object Invoke(object method, object instance, object[] args, object[] types) {
        MethodInfo m = method as MethodInfo;
        if (m == null) {
            Fail(new ArgumentException("no method"));
            return null;
        }
        try {
            Invoker inv = InvokerOf(m);
            int count = args == null ? 0 : args.Length;
            TypesAndFunctions(args, inv.Parameters, types);
            args = Spread(args, inv.Parameters);
            if ((args == null ? 0 : args.Length) != inv.Parameters.Length)
                throw new TargetParameterCountException("the method takes " + inv.Parameters.Length + " arguments, " + count + " given");
            object target = m.IsStatic ? null : instance;
            object r;
            if (inv.Call != null && inv.Takes(target, args)) {
                r = inv.Call(target, args);  // arguments of the exact types: the compiled call
            } else {
                Coerce(args, inv.Parameters);
                r = m.Invoke(target, args);  // anything else: reflection's own conversions and checks
            }
            return inv.IsVoid ? null : r;
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    // What `types` says of the arguments: an object's peer type (a Type)
    // goes where the parameter is a System.Type and the argument is not one;
    // a script function (its host id, a long, for an argument that arrived
    // as null) becomes a delegate where the parameter is a delegate type.
    static void TypesAndFunctions(object[] args, Type[] ps, object[] types) {
        if (types == null || args == null) return;
        for (int i = 0; i < args.Length && i < ps.Length && i < types.Length; i++) {
            if (types[i] is Type && ps[i] == typeof(Type) && !(args[i] is Type)) args[i] = types[i];
            else if (types[i] is long && args[i] == null && ScriptFunction.IsDelegate(ps[i]))
                args[i] = ScriptFunction.DelegateOf(ps[i], (long)types[i]);
        }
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

    // Whether o is an instance of the type a name (as a parameter list gives
    // it: "Byte[]" for System.Byte[]) names: 1 yes, 0 no, -1 when the name
    // names no type found.
    public static int Fits(string name, object o) {
        Type t = ResolveType(name) as Type;
        if (t == null && name.IndexOf('.') < 0) t = ResolveType("System." + name) as Type;
        if (t == null) return -1;
        return t.IsInstanceOfType(o) ? 1 : 0;
    }

    // Whether a type name (as a parameter list gives it) names a delegate
    // type, which a script function can stand for.
    public static bool IsDelegateType(string name) {
        return ScriptFunction.IsDelegate(ResolveType(name) as Type);
    }

    // A compiled call per method (made on first use, kept for the process):
    // the same call MethodInfo.Invoke makes, without reflection's per-call
    // work, for arguments of exactly the parameters' types.
    delegate object CompiledCall(object target, object[] args);

    sealed class Invoker {
        public Type[] Parameters;
        public Type Declaring;
        public bool IsVoid;
        public CompiledCall Call;  // null when the method cannot be compiled

        public bool IsStatic;

        // Whether the compiled call takes these: a target of the declaring
        // type (none for a static method) and arguments of exactly the
        // parameters' types.
        public bool Takes(object target, object[] args) {
            if (target == null ? !IsStatic : !Declaring.IsInstanceOfType(target)) return false;
            for (int i = 0; i < Parameters.Length; i++) {
                object a = args[i];
                if (a == null ? Parameters[i].IsValueType : a.GetType() != Parameters[i]) return false;
            }
            return true;
        }
    }

    static readonly System.Collections.Generic.Dictionary<MethodInfo, Invoker> invokers =
        new System.Collections.Generic.Dictionary<MethodInfo, Invoker>();

    // The last method this thread called and its invoker: a loop calling
    // one method finds it without the shared table's lock.
    [ThreadStatic] static MethodInfo lastMethod;
    [ThreadStatic] static Invoker lastInvoker;

    static Invoker InvokerOf(MethodInfo m) {
        if ((object)m == (object)lastMethod) return lastInvoker;
        Invoker found = SharedInvokerOf(m);
        lastMethod = m;
        lastInvoker = found;
        return found;
    }

    static Invoker SharedInvokerOf(MethodInfo m) {
        lock (invokers) {
            Invoker inv;
            if (invokers.TryGetValue(m, out inv)) return inv;
            ParameterInfo[] ps = m.GetParameters();
            inv = new Invoker();
            inv.Parameters = new Type[ps.Length];
            for (int i = 0; i < ps.Length; i++) inv.Parameters[i] = ps[i].ParameterType;
            inv.Declaring = m.DeclaringType;
            inv.IsVoid = m.ReturnType == typeof(void);
            inv.IsStatic = m.IsStatic;
            try {
                inv.Call = Compile(m, inv.Parameters);
            } catch (Exception) {
                inv.Call = null;  // reflection's path serves it
            }
            invokers[m] = inv;
            return inv;
        }
    }

    static CompiledCall Compile(MethodInfo m, Type[] ps) {
        if (m.ContainsGenericParameters || m.DeclaringType == null || m.DeclaringType.IsValueType) return null;
        foreach (Type t in ps)
            if (t.IsByRef || t.IsPointer) return null;
        if (m.ReturnType.IsByRef || m.ReturnType.IsPointer) return null;
        System.Reflection.Emit.DynamicMethod dm = new System.Reflection.Emit.DynamicMethod(
            "call_" + m.Name, typeof(object), new Type[] { typeof(object), typeof(object[]) }, typeof(Bridge).Module, true);
        System.Reflection.Emit.ILGenerator il = dm.GetILGenerator();
        if (!m.IsStatic) {
            il.Emit(System.Reflection.Emit.OpCodes.Ldarg_0);
            il.Emit(System.Reflection.Emit.OpCodes.Castclass, m.DeclaringType);
        }
        for (int i = 0; i < ps.Length; i++) {
            il.Emit(System.Reflection.Emit.OpCodes.Ldarg_1);
            il.Emit(System.Reflection.Emit.OpCodes.Ldc_I4, i);
            il.Emit(System.Reflection.Emit.OpCodes.Ldelem_Ref);
            if (ps[i].IsValueType) il.Emit(System.Reflection.Emit.OpCodes.Unbox_Any, ps[i]);
            else il.Emit(System.Reflection.Emit.OpCodes.Castclass, ps[i]);
        }
        il.Emit(m.IsVirtual ? System.Reflection.Emit.OpCodes.Callvirt : System.Reflection.Emit.OpCodes.Call, m);
        if (m.ReturnType == typeof(void)) il.Emit(System.Reflection.Emit.OpCodes.Ldnull);
        else if (m.ReturnType.IsValueType) il.Emit(System.Reflection.Emit.OpCodes.Box, m.ReturnType);
        il.Emit(System.Reflection.Emit.OpCodes.Ret);
        return (CompiledCall)dm.CreateDelegate(typeof(CompiledCall));
    }

    // A property read or write without index arguments.
    public static object GetValue(object property, object instance) {
        FieldInfo f = property as FieldInfo;
        if (f != null) {
            try {
                return f.GetValue(f.IsStatic ? null : instance);
            } catch (Exception e) {
                Fail(e);
                return null;
            }
        }
        PropertyInfo p = property as PropertyInfo;
        if (p == null) {
            Fail(new ArgumentException("no property"));
            return null;
        }
        try {
            return p.GetValue(p.GetGetMethod() != null && p.GetGetMethod().IsStatic ? null : instance, null);
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    public static void SetValue(object property, object instance, object value) {
        FieldInfo f = property as FieldInfo;
        if (f != null) {
            if (f.IsLiteral || f.IsInitOnly) {
                Fail(new FieldAccessException(f.Name + " of " + f.DeclaringType.FullName + " cannot be written (" +
                                             (f.IsLiteral ? "a constant" : "read-only") + ")"));
                return;
            }
            try {
                object[] one = { value };
                Coerce(one, new Type[] { f.FieldType });
                f.SetValue(f.IsStatic ? null : instance, one[0]);
            } catch (Exception e) {
                Fail(e);
            }
            return;
        }
        PropertyInfo p = property as PropertyInfo;
        if (p == null) {
            Fail(new ArgumentException("no property"));
            return;
        }
        try {
            MethodInfo setter = p.GetSetMethod();
            object[] one = { value };
            Coerce(one, new Type[] { p.PropertyType });
            p.SetValue(setter != null && setter.IsStatic ? null : instance, one[0], null);
        } catch (Exception e) {
            Fail(e);
        }
    }

    // An argument that is not of its parameter's type is converted where the
    // value keeps its meaning: a host boolean (an unsigned 0 or 1) to
    // Boolean, a number to another numeric type or an enum, a one-character
    // text to Char. Anything else is left for reflection to refuse.
    static void Coerce(object[] args, Type[] ps) {
        if (args == null) return;
        for (int i = 0; i < args.Length && i < ps.Length; i++) {
            object a = args[i];
            Type p = ps[i];
            if (a == null || p.IsInstanceOfType(a)) continue;
            if (p.IsByRef) p = p.GetElementType();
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
                        Coerce(one, new Type[] { element });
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
                } else if (p == typeof(bool) && (a is uint || a is int)) {
                    args[i] = Convert.ToInt64(a) != 0;
                } else if (p.IsEnum && (a is int || a is uint || a is short || a is ulong)) {
                    args[i] = Enum.ToObject(p, a);
                } else if (p == typeof(char) && a is string && ((string)a).Length == 1) {
                    args[i] = ((string)a)[0];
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
        }
    }

    // An instance made by a public constructor with these arguments
    // (converted as a call's are); null when it failed (reported).
    public static object Construct(object constructor, object[] args, object[] types) {
        ConstructorInfo c = constructor as ConstructorInfo;
        if (c == null) {
            Fail(new ArgumentException("no constructor"));
            return null;
        }
        try {
            ParameterInfo[] ps = c.GetParameters();
            int count = args == null ? 0 : args.Length;
            Type[] pt = new Type[ps.Length];
            for (int i = 0; i < ps.Length; i++) pt[i] = ps[i].ParameterType;
            TypesAndFunctions(args, pt, types);
            args = Spread(args, pt);
            if ((args == null ? 0 : args.Length) != ps.Length)
                throw new TargetParameterCountException("the constructor takes " + ps.Length + " arguments, " + count + " given");
            Coerce(args, pt);
            // An array's constructor takes its lengths (and lower bounds):
            // the runtime reads each argument as a boxed Int32 without
            // looking, so that null (a script function) or another type
            // would crash the process or read a length from elsewhere.
            if (c.DeclaringType != null && c.DeclaringType.IsArray)
                for (int i = 0; i < ps.Length; i++)
                    if (!(args[i] is int))
                        throw new ArgumentException("an array's lengths are numbers: argument " + (i + 1) + " is " +
                                                    (args[i] == null ? "not a number" : args[i].GetType().FullName));
            return c.Invoke(args ?? new object[0]);
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    // Lets Windows Forms handle what waits for the calling thread's windows;
    // the number of forms open, or -1 while no form was ever made.
    public static int PumpWindows() {
        if (!formsLoaded) {
            foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
                if (a.GetName().Name == "System.Windows.Forms") formsLoaded = true;
            if (!formsLoaded) return -1;
        }
        try {
            return Pump();
        } catch (Exception e) {
            Fail(e);
            return -1;
        }
    }

    static bool formsLoaded;

    // Kept apart so that Windows Forms is loaded only once a form exists.
    [MethodImplAttribute(MethodImplOptions.NoInlining)]
    static int Pump() {
        System.Windows.Forms.Application.DoEvents();
        return System.Windows.Forms.Application.OpenForms.Count;
    }

    // Arrays of one dimension: the length (-1 for anything else), an
    // element (null when it is null or the call failed, reported), an
    // element written (converted as an argument is).
    public static int ArrayLength(object o) {
        Array a = o as Array;
        return a != null && a.Rank == 1 ? a.Length : -1;
    }

    public static object ArrayGet(object o, int i) {
        try {
            return ((Array)o).GetValue(i);
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    public static bool ArraySet(object o, int i, object value) {
        try {
            Array a = (Array)o;
            object[] one = { value };
            Coerce(one, new Type[] { a.GetType().GetElementType() });
            a.SetValue(one[0], i);
            return true;
        } catch (Exception e) {
            Fail(e);
            return false;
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

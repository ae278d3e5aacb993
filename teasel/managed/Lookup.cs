// Teasel.Bridge: types by name (the namespace prefix rows and the assembly
// each stands for, the registered libraries, the framework's other
// assemblies, Type.GetType), whether a name names a type an object fits or
// a delegate type, and instances made by a type's parameterless
// constructor.
using System;
using System.Reflection;

namespace Teasel {

public static partial class Bridge {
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
                return t ?? Elsewhere(name) ?? Unloaded(name);
            }
            Type inLibrary = InLibraries(name);  // asked only for names outside the rows
            return inLibrary ?? Type.GetType(name) ?? Unloaded(name);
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

    // A type the searches above miss: one whose name is made of others (a
    // generic type with its type arguments, an array), each name in it
    // looked up as a name of its own is ("Ns.Wrapper`1[System.Int32]" of a
    // registered library, "System.Collections.Generic.List`1[Ns.Item]");
    // else one of an assembly not loaded yet, found by its name.
    static Type Unloaded(string name) {
        return Composite(name) ?? InAssemblyNamed(name);
    }

    static Type Composite(string name) {
        if (name.IndexOf('[') < 0) return null;
        try {
            return Type.GetType(name, null, (assembly, simple, ignoreCase) =>
                assembly != null ? assembly.GetType(simple, false, ignoreCase) : ResolveType(simple) as Type, false);
        } catch (Exception) {
            return null;  // not a well-formed name
        }
    }

    // A type of an assembly the runtime finds by name in its folders (the
    // framework's, the global assembly cache), named by the type's
    // namespaces from the longest: System.Xml.Linq.XDocument in the assembly
    // System.Xml.Linq, Mono.Data.Sqlite.SqliteConnection in Mono.Data.Sqlite.
    static Type InAssemblyNamed(string name) {
        if (name.IndexOf('[') >= 0 || name.IndexOf(',') >= 0) return null;
        for (int dot = name.LastIndexOf('.'); dot > 0; dot = name.LastIndexOf('.', dot - 1)) {
            Assembly a = AssemblyNamed(name.Substring(0, dot));
            Type t = a == null ? null : a.GetType(name, false);
            if (t != null) return t;
        }
        return null;
    }

    // Assemblies by name, each name asked once (a name that finds none is
    // not looked for again).
    static readonly System.Collections.Generic.Dictionary<string, Assembly> byName =
        new System.Collections.Generic.Dictionary<string, Assembly>();

    static Assembly AssemblyNamed(string name) {
        lock (byName) {
            Assembly known;
            if (byName.TryGetValue(name, out known)) return known;
        }
        Assembly a = null;
        try {
            a = Assembly.Load(name);
        } catch (Exception) {
            try {
#pragma warning disable 618
                a = Assembly.LoadWithPartialName(name);  // the short name of one in the global assembly cache
#pragma warning restore 618
            } catch (Exception) {
                a = null;
            }
        }
        lock (byName) {
            byName[name] = a;
        }
        return a;
    }

    // The file of an assembly named by its name ("System.Xml.Linq", or a
    // full display name) as the runtime finds it; "" when it finds none.
    public static string AssemblyFile(string name) {
        if (String.IsNullOrEmpty(name)) return "";
        try {
            Assembly a = AssemblyNamed(name);
            return a == null ? "" : a.Location;
        } catch (Exception e) {
            Fail(e);
            return "";
        }
    }

    // Why a script cannot make an object of a type, where C#'s new could
    // not either; "" when it can (a value type always can: its default).
    public static string CreationRefusal(object type) {
        Type t = type as Type;
        if (t == null) return "";
        try {
            if (t.IsInterface) return "it is an interface";
            if (t.IsAbstract && t.IsSealed) return "it is a static class";
            if (t.IsAbstract) return "it is an abstract class";
            if (t.ContainsGenericParameters) {
                string[] each = new string[t.GetGenericArguments().Length];
                for (int i = 0; i < each.Length; i++) each[i] = "type";
                return "its type arguments are not given (name them: " + t.FullName + "[" + String.Join(",", each) + "])";
            }
            if (!t.IsVisible) return "the type is not public";
            if (!t.IsValueType && t.GetConstructors().Length == 0) return "it has no public constructor";
            return "";
        } catch (Exception e) {
            Fail(e);
            return "";
        }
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

    // Whether o is an instance of the type a name (as a parameter list gives
    // it: "Byte[]" for System.Byte[]) names: 1 yes, 0 no, -1 when the name
    // names no type found.
    public static int Fits(string name, object o) {
        Type t = ResolveType(name) as Type;
        if (t == null && name.IndexOf('.') < 0) t = ResolveType("System." + name) as Type;
        if (t == null) return -1;
        return t.IsInstanceOfType(o) ? 1 : 0;
    }

    // Whether a value of the type named `from` converts to the type named
    // `to` without a cast (a subclass to its base, an interface it
    // implements, any type to Object): 1; 2 by a user-defined implicit
    // conversion; 0, or -1 when a name is unknown.
    public static int Assignable(string from, string to) {
        Type f = ResolveType(from) as Type;
        if (f == null && from.IndexOf('.') < 0) f = ResolveType("System." + from) as Type;
        Type t = ResolveType(to) as Type;
        if (t == null && to.IndexOf('.') < 0) t = ResolveType("System." + to) as Type;
        if (f == null || t == null) return -1;
        if (t.IsAssignableFrom(f)) return 1;
        return ImplicitOperator(f, t) != null ? 2 : 0;
    }

    // A user-defined implicit conversion from `from` to `to` (an op_Implicit
    // of either type that takes a `from` and gives a `to`: a String where an
    // XName is taken), or null; looked up once per pair of types.
    static readonly System.Collections.Generic.Dictionary<Type, System.Collections.Generic.Dictionary<Type, MethodInfo>>
        implicitOps_ = new System.Collections.Generic.Dictionary<Type, System.Collections.Generic.Dictionary<Type, MethodInfo>>();

    internal static MethodInfo ImplicitOperator(Type from, Type to) {
        if (from == null || to == null || to.IsByRef || to == typeof(object)) return null;
        lock (implicitOps_) {
            System.Collections.Generic.Dictionary<Type, MethodInfo> byTarget;
            if (!implicitOps_.TryGetValue(from, out byTarget)) {
                byTarget = new System.Collections.Generic.Dictionary<Type, MethodInfo>();
                implicitOps_[from] = byTarget;
            }
            MethodInfo found;
            if (byTarget.TryGetValue(to, out found)) return found;
            found = FindImplicit(to, from, to) ?? FindImplicit(from, from, to);
            byTarget[to] = found;
            return found;
        }
    }

    static MethodInfo FindImplicit(Type owner, Type from, Type to) {
        if (owner.IsInterface) return null;
        foreach (MethodInfo m in owner.GetMethods(BindingFlags.Public | BindingFlags.Static)) {
            if (m.Name != "op_Implicit" || !to.IsAssignableFrom(m.ReturnType)) continue;
            ParameterInfo[] ps = m.GetParameters();
            if (ps.Length == 1 && ps[0].ParameterType.IsAssignableFrom(from)) return m;
        }
        return null;
    }

    // A delegate type's shape, for choosing among delegate parameters a
    // script function could stand for: its Invoke's parameter count times
    // two, plus one when it returns void; -1 for no delegate type.
    public static int DelegateShape(string name) {
        Type t = ResolveType(name) as Type;
        if (!ScriptFunction.IsDelegate(t)) return -1;
        MethodInfo invoke = t.GetMethod("Invoke");
        if (invoke == null) return -1;
        // A script function gives no Task (C#'s async lambdas do): a
        // delegate that returns one ranks as one that returns nothing, so
        // Task.Run(f) is Run<TResult>(Func<TResult>), not Run(Func<Task>).
        bool noResult = invoke.ReturnType == typeof(void) ||
                        typeof(System.Threading.Tasks.Task).IsAssignableFrom(invoke.ReturnType);
        return invoke.GetParameters().Length * 2 + (noResult ? 1 : 0);
    }

    // Whether a type name (as a parameter list gives it) names a delegate
    // type, which a script function can stand for.
    public static bool IsDelegateType(string name) {
        return ScriptFunction.IsDelegate(ResolveType(name) as Type);
    }

    // The number of parameters of the delegate type a name (as a parameter
    // list gives it) names; -1 when it names none.
    public static int DelegateParameterCount(string name) {
        Type t = ResolveType(name) as Type;
        if (!ScriptFunction.IsDelegate(t)) return -1;
        MethodInfo invoke = t.GetMethod("Invoke");
        return invoke == null ? -1 : invoke.GetParameters().Length;
    }
}

}  // namespace Teasel

// Teasel.Bridge: the member report of a type (constructors, methods,
// events, then properties and public fields, in reflection's order) and
// the counts it announces, each made once per type.
using System;
using System.Collections;
using System.Reflection;
using System.Text;

namespace Teasel {

public static partial class Bridge {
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
            counts = CountsOf(Report(t));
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
            // A delegate type is made of a script function, as C#'s new makes
            // one of a lambda (holm.new("System.Action", f)): a constructor
            // whose reflection object is the type itself (Bridge.Construct).
            if (ScriptFunction.IsDelegate(t) && !t.IsAbstract && !t.ContainsGenericParameters)
                Add(r, 0, t, "", t.ToString() + " function", "Void .ctor(" + t + ")");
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
            AddExplicit(r, t);
            complete = true;
        } catch (Exception e) {
            Fail(e);
        }
        return r.ToArray();
    }

    // The counts of a report: { events + methods + constructors, properties
    // and fields }.
    static int[] CountsOf(object[] report) {
        int[] counts = { 0, 0 };
        for (int i = 0; i + 4 < report.Length; i += 5) counts[(int)report[i] == 3 ? 1 : 0]++;
        return counts;
    }

    // The members of the interfaces a type implements explicitly (its own
    // methods for them are not public: C# reaches them through the
    // interface only), under the interface's name and the member's
    // ("System.Collections.ICollection.get_Count", a property
    // "System.Collections.ICollection.Count"), and under the member's own
    // name too where the type has no public member of that name (so an
    // object whose ICollection.Count is explicit has a Count and a
    // get_Count, and # works on it). The reflection objects are the
    // interface's: a call goes to the object's implementation. An abstract
    // class is left out: its objects are of the classes made of it, whose
    // reports have these members (and Mono's GetInterfaceMap ends the
    // process for some abstract classes: System.Type with _Type).
    static void AddExplicit(ArrayList r, Type t) {
        if (t.IsInterface || t.IsAbstract) return;
        System.Collections.Generic.HashSet<string> methods = new System.Collections.Generic.HashSet<string>();
        System.Collections.Generic.HashSet<string> values = new System.Collections.Generic.HashSet<string>();
        foreach (MethodInfo m in t.GetMethods()) methods.Add(m.Name);
        foreach (PropertyInfo p in t.GetProperties()) values.Add(p.Name);
        foreach (FieldInfo f in PublicFields(t)) values.Add(f.Name);
        System.Collections.Generic.HashSet<string> added = new System.Collections.Generic.HashSet<string>();
        foreach (Type i in t.GetInterfaces()) {
            InterfaceMapping map;
            try {
                map = t.GetInterfaceMap(i);
            } catch (Exception) {
                continue;  // the runtime gives none (an array's generic interfaces)
            }
            string prefix = i.ToString() + ".";
            System.Collections.Generic.HashSet<MethodInfo> hidden = new System.Collections.Generic.HashSet<MethodInfo>();
            for (int k = 0; k < map.InterfaceMethods.Length; k++) {
                MethodInfo target = map.TargetMethods[k];
                if (target == null || target.IsPublic) continue;
                MethodInfo m = map.InterfaceMethods[k];
                hidden.Add(m);
                string ps = Parameters(m);
                Add(r, 1, m, prefix + m.Name, ps, m.ToString());
                if (!methods.Contains(m.Name) && added.Add(m.Name + "(" + ps + ")")) Add(r, 1, m, m.Name, ps, m.ToString());
            }
            foreach (PropertyInfo p in i.GetProperties()) {
                MethodInfo accessor = p.GetGetMethod() ?? p.GetSetMethod();
                if (accessor == null || !hidden.Contains(accessor) || p.GetIndexParameters().Length > 0) continue;
                Add(r, 3, p, prefix + p.Name, "", p.PropertyType.Name);
                if (!values.Contains(p.Name) && added.Add(p.Name)) Add(r, 3, p, p.Name, "", p.PropertyType.Name);
            }
        }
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
}

}  // namespace Teasel

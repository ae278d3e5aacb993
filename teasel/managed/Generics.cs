// Teasel.Bridge: generic methods made concrete, with the type arguments a
// script names ("Cast<System.Int32>") or the ones C# infers from the
// arguments: bounds gathered from each argument's type against its
// parameter's, then each type argument fixed to the one candidate all the
// others convert to. A script function stands for a lambda: the types of
// its delegate's parameters must be fixed by the other arguments, and a
// type argument only its result would tell is Object (a function's result
// type is not known before it runs).
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Text;

namespace Teasel {

public static partial class Bridge {
    // The parameter list text (as the member report writes it) of the method
    // C# would make of a generic method for these arguments; null when it
    // makes none (the arguments do not fix its type arguments).
    public static string InferredParameters(object method, object[] args, object[] types) {
        MethodInfo m = method as MethodInfo;
        if (m == null || !m.IsGenericMethodDefinition) return null;
        try {
            string why;
            MethodInfo made = Inferred(m, args, types, out why);
            return made == null ? null : Parameters(made);
        } catch (Exception) {
            return null;
        }
    }

    // A generic method with its type arguments named (type names separated
    // by commas: full names as holm.class takes them, or C#'s own names such
    // as int and string): { the method, its parameter list text, whether it
    // returns a value }; null when they do not make one (reported).
    public static object[] MakeGeneric(object method, string typeArguments) {
        MethodInfo m = method as MethodInfo;
        try {
            if (m == null || !m.IsGenericMethodDefinition)
                throw new ArgumentException((m == null ? "no method" : m.Name) + " is not a generic method");
            List<string> names = SplitTypeNames(typeArguments);
            Type[] given = new Type[names.Count];
            for (int i = 0; i < names.Count; i++) {
                given[i] = TypeOfName(names[i]);
                if (given[i] == null) throw new TypeLoadException(names[i] + " names no type");
            }
            int wanted = m.GetGenericArguments().Length;
            if (given.Length != wanted)
                throw new ArgumentException(GenericName(m) + " takes " + wanted + " type argument" +
                                            (wanted == 1 ? "" : "s") + ", " + given.Length + " given");
            MethodInfo made = Construct(m, given);
            return new object[] { made, Parameters(made), made.ReturnType != typeof(void) };
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    // The method a call runs for a generic method whose type arguments are
    // still open: the one the arguments make (a method with them already is
    // itself); throws, saying why, when they make none.
    internal static MethodInfo Concrete(MethodInfo m, object[] args, object[] types) {
        if (!m.ContainsGenericParameters) return m;
        if (!m.IsGenericMethodDefinition)
            throw new InvalidOperationException(m.Name + " belongs to " + m.DeclaringType +
                                                ", whose own type arguments are not given: name the type with them");
        string why;
        MethodInfo made = Inferred(m, args, types, out why);
        if (made == null) throw new ArgumentException(why);
        return made;
    }

    static MethodInfo Construct(MethodInfo m, Type[] arguments) {
        try {
            return m.MakeGenericMethod(arguments);
        } catch (ArgumentException) {
            throw new ArgumentException(GenericName(m) + " does not take " + TypeList(arguments) +
                                        " (a constraint of its type parameters refuses it)");
        }
    }

    // "Join<T>", as C# names a generic method.
    static string GenericName(MethodInfo m) {
        StringBuilder b = new StringBuilder(m.Name).Append('<');
        Type[] ps = m.GetGenericArguments();
        for (int i = 0; i < ps.Length; i++) b.Append(i > 0 ? "," : "").Append(ps[i].Name);
        return b.Append('>').ToString();
    }

    static string TypeList(Type[] ts) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < ts.Length; i++) b.Append(i > 0 ? "," : "").Append(ts[i]);
        return b.ToString();
    }

    // Type names separated by commas outside brackets.
    static List<string> SplitTypeNames(string text) {
        List<string> names = new List<string>();
        if (text == null) return names;
        int depth = 0, start = 0;
        for (int i = 0; i <= text.Length; i++) {
            char c = i < text.Length ? text[i] : ',';
            if (c == '[' || c == '<') depth++;
            else if ((c == ']' || c == '>') && depth > 0) depth--;
            if (c != ',' || depth > 0) continue;
            names.Add(text.Substring(start, i - start).Trim());
            start = i + 1;
        }
        return names;
    }

    // C#'s names of the built-in types.
    static readonly Dictionary<string, Type> keywords = new Dictionary<string, Type> {
        { "bool", typeof(bool) }, { "byte", typeof(byte) }, { "sbyte", typeof(sbyte) }, { "char", typeof(char) },
        { "short", typeof(short) }, { "ushort", typeof(ushort) }, { "int", typeof(int) }, { "uint", typeof(uint) },
        { "long", typeof(long) }, { "ulong", typeof(ulong) }, { "float", typeof(float) }, { "double", typeof(double) },
        { "decimal", typeof(decimal) }, { "object", typeof(object) }, { "string", typeof(string) },
    };

    static Type TypeOfName(string name) {
        Type t;
        if (keywords.TryGetValue(name, out t)) return t;
        t = ResolveType(name) as Type;
        if (t == null && name.IndexOf('.') < 0) t = ResolveType("System." + name) as Type;
        return t;
    }

    // What C# infers for the method from these arguments (a script's values
    // as the call converts them: a function as null with its id in `types`,
    // a table as an object[]); null with the reason in `why`.
    static MethodInfo Inferred(MethodInfo m, object[] args, object[] types, out string why) {
        Inference inference = new Inference(m);
        Type[] fixedTo = inference.Run(args ?? new object[0], types);
        if (fixedTo == null) {
            why = "the type arguments of " + GenericName(m) + " cannot be inferred from the arguments (" +
                  inference.Unfixed() + " not fixed); name them: " + m.Name + "<" +
                  String.Join(",", Array.ConvertAll(m.GetGenericArguments(), a => "type")) + ">";
            return null;
        }
        why = null;
        try {
            return m.MakeGenericMethod(fixedTo);
        } catch (ArgumentException) {
            why = GenericName(m) + " does not take the type arguments inferred (" + TypeList(fixedTo) +
                  "): a constraint refuses them";
            return null;
        }
    }

    sealed class Inference {
        readonly MethodInfo method;
        readonly Type[] variables;
        readonly List<Type>[] exact, lower, upper;
        readonly Type[] fixedTo;

        public Inference(MethodInfo m) {
            method = m;
            variables = m.GetGenericArguments();
            int n = variables.Length;
            exact = new List<Type>[n];
            lower = new List<Type>[n];
            upper = new List<Type>[n];
            fixedTo = new Type[n];
            for (int i = 0; i < n; i++) {
                exact[i] = new List<Type>();
                lower[i] = new List<Type>();
                upper[i] = new List<Type>();
            }
        }

        public string Unfixed() {
            StringBuilder b = new StringBuilder();
            for (int i = 0; i < variables.Length; i++)
                if (fixedTo[i] == null) b.Append(b.Length > 0 ? ", " : "").Append(variables[i].Name);
            return b.ToString();
        }

        int Variable(Type t) {
            if (t == null || !t.IsGenericParameter || t.DeclaringMethod == null) return -1;
            int i = t.GenericParameterPosition;
            return i < variables.Length && fixedTo[i] == null ? i : -1;
        }

        public Type[] Run(object[] args, object[] types) {
            ParameterInfo[] ps = method.GetParameters();
            int n = ps.Length;
            // A last array parameter takes the trailing values one by one
            // when they are not one array already (as the call packs them).
            bool expanded = n > 0 && ps[n - 1].ParameterType.IsArray && ps[n - 1].ParameterType.GetArrayRank() == 1 &&
                            (args.Length != n || !IsArrayArgument(args[n - 1], TypeAt(types, n - 1)));
            if (!expanded && args.Length != n) return null;
            if (expanded && args.Length < n - 1) return null;
            List<int> functions = new List<int>();  // arguments that are script functions, by parameter
            for (int k = 0; k < args.Length; k++) {
                int p = expanded && k >= n - 1 ? n - 1 : k;
                Type parameter = ps[p].ParameterType;
                if (expanded && p == n - 1) parameter = parameter.GetElementType();
                if (parameter.IsByRef) parameter = parameter.GetElementType();
                if (!parameter.ContainsGenericParameters) continue;
                if (args[k] == null && TypeAt(types, k) is long) {
                    if (ScriptFunction.IsDelegate(parameter)) functions.Add(p);
                    continue;
                }
                Type given = ArgumentType(args[k], TypeAt(types, k));
                if (given != null) Lower(given, parameter);
            }
            // Type arguments with bounds are fixed; then a function whose
            // delegate's parameter types are all fixed gives Object for each
            // type argument only its result names; again while that fixes more.
            for (bool progress = true; progress;) {
                progress = false;
                for (int i = 0; i < variables.Length; i++) {
                    if (fixedTo[i] != null || exact[i].Count + lower[i].Count + upper[i].Count == 0) continue;
                    fixedTo[i] = Fix(i);
                    if (fixedTo[i] == null) return null;
                    progress = true;
                }
                for (int f = functions.Count - 1; f >= 0; f--) {
                    MethodInfo invoke = ps[functions[f]].ParameterType.GetMethod("Invoke");
                    if (invoke == null) {
                        functions.RemoveAt(f);
                        continue;
                    }
                    bool ready = true;
                    foreach (ParameterInfo q in invoke.GetParameters())
                        if (HasUnfixed(q.ParameterType)) ready = false;
                    if (!ready) continue;
                    functions.RemoveAt(f);
                    ObjectForUnfixed(invoke.ReturnType);
                    progress = true;
                }
            }
            foreach (Type t in fixedTo)
                if (t == null) return null;
            return fixedTo;
        }

        static object TypeAt(object[] types, int k) {
            return types != null && k < types.Length ? types[k] : null;
        }

        static bool IsArrayArgument(object a, object type) {
            return a == null || a is Array;
        }

        bool HasUnfixed(Type t) {
            if (Variable(t) >= 0) return true;
            if (t.HasElementType) return HasUnfixed(t.GetElementType());
            if (t.IsGenericType)
                foreach (Type a in t.GetGenericArguments())
                    if (HasUnfixed(a)) return true;
            return false;
        }

        void ObjectForUnfixed(Type t) {
            int i = Variable(t);
            if (i >= 0) {
                if (exact[i].Count + lower[i].Count + upper[i].Count == 0) fixedTo[i] = typeof(object);
                return;
            }
            if (t.HasElementType) ObjectForUnfixed(t.GetElementType());
            else if (t.IsGenericType)
                foreach (Type a in t.GetGenericArguments()) ObjectForUnfixed(a);
        }

        // The type C# would see for an argument. A script's boolean arrives
        // as an unsigned 0 or 1 and its wide integers as UInt64 (signed to
        // the script); a table is an array of its elements' best common type,
        // as C#'s new[] { ... } is (none for an empty or mixed one).
        static Type ArgumentType(object a, object peerType) {
            if (a == null) return null;
            if (peerType is Type) return a.GetType();  // a .NET object as it is
            if (a is uint) return typeof(bool);
            if (a is ulong) return typeof(long);
            object[] table = a as object[];
            if (table != null && a.GetType() == typeof(object[])) {
                List<Type> elements = new List<Type>();
                foreach (object e in table) {
                    Type t = ArgumentType(e, null);
                    if (t == null) return null;
                    if (!elements.Contains(t)) elements.Add(t);
                }
                Type best = Best(elements);
                return best == null ? null : best.MakeArrayType();
            }
            return a.GetType();
        }

        static Type Best(List<Type> candidates) {
            Type best = null;
            foreach (Type v in candidates) {
                bool all = true;
                foreach (Type u in candidates)
                    if (!Implicit(u, v)) all = false;
                if (!all) continue;
                if (best != null && best != v) return null;
                best = v;
            }
            return best;
        }

        Type Fix(int i) {
            List<Type> candidates = new List<Type>();
            foreach (List<Type> bounds in new List<Type>[] { exact[i], lower[i], upper[i] })
                foreach (Type t in bounds)
                    if (!candidates.Contains(t)) candidates.Add(t);
            foreach (Type u in exact[i]) candidates.RemoveAll(v => v != u);
            foreach (Type u in lower[i]) candidates.RemoveAll(v => !Implicit(u, v));
            foreach (Type u in upper[i]) candidates.RemoveAll(v => !Implicit(v, u));
            return Best(candidates);
        }

        static void Add(List<Type> bounds, Type t) {
            if (!bounds.Contains(t)) bounds.Add(t);
        }

        // Lower-bound inference from u to v: u converts to what v becomes.
        void Lower(Type u, Type v) {
            int i = Variable(v);
            if (i >= 0) {
                Add(lower[i], u);
                return;
            }
            if (!v.ContainsGenericParameters) return;
            if (v.IsArray && u.IsArray && v.GetArrayRank() == u.GetArrayRank()) {
                Element(u.GetElementType(), v.GetElementType());
                return;
            }
            if (!v.IsGenericType) return;
            Type definition = v.GetGenericTypeDefinition();
            if (u.IsArray && u.GetArrayRank() == 1 && IsArrayInterface(definition)) {
                Element(u.GetElementType(), v.GetGenericArguments()[0]);
                return;
            }
            Type match = UniqueBase(u, definition);
            if (match == null) return;
            Type[] ua = match.GetGenericArguments(), va = v.GetGenericArguments(), ps = definition.GetGenericArguments();
            for (int j = 0; j < va.Length; j++) {
                GenericParameterAttributes variance = ps[j].GenericParameterAttributes & GenericParameterAttributes.VarianceMask;
                if (ua[j].IsValueType || variance == GenericParameterAttributes.None) Exact(ua[j], va[j]);
                else if (variance == GenericParameterAttributes.Covariant) Lower(ua[j], va[j]);
                else Upper(ua[j], va[j]);
            }
        }

        // An array's element: a reference type by a lower bound, a value
        // type exactly.
        void Element(Type u, Type v) {
            if (u.IsValueType) Exact(u, v);
            else Lower(u, v);
        }

        void Exact(Type u, Type v) {
            int i = Variable(v);
            if (i >= 0) {
                Add(exact[i], u);
                return;
            }
            if (!v.ContainsGenericParameters) return;
            if (v.IsArray && u.IsArray && v.GetArrayRank() == u.GetArrayRank()) {
                Exact(u.GetElementType(), v.GetElementType());
            } else if (v.IsGenericType && u.IsGenericType && u.GetGenericTypeDefinition() == v.GetGenericTypeDefinition()) {
                Type[] ua = u.GetGenericArguments(), va = v.GetGenericArguments();
                for (int j = 0; j < va.Length; j++) Exact(ua[j], va[j]);
            }
        }

        // Upper-bound inference from u to v: what v becomes converts to u.
        void Upper(Type u, Type v) {
            int i = Variable(v);
            if (i >= 0) {
                Add(upper[i], u);
                return;
            }
            if (!v.ContainsGenericParameters) return;
            if (v.IsArray && u.IsArray && v.GetArrayRank() == u.GetArrayRank()) {
                Type ue = u.GetElementType();
                if (ue.IsValueType) Exact(ue, v.GetElementType());
                else Upper(ue, v.GetElementType());
            } else if (v.IsGenericType && u.IsGenericType && u.GetGenericTypeDefinition() == v.GetGenericTypeDefinition()) {
                Type definition = v.GetGenericTypeDefinition();
                Type[] ua = u.GetGenericArguments(), va = v.GetGenericArguments(), ps = definition.GetGenericArguments();
                for (int j = 0; j < va.Length; j++) {
                    GenericParameterAttributes variance = ps[j].GenericParameterAttributes & GenericParameterAttributes.VarianceMask;
                    if (ua[j].IsValueType || variance == GenericParameterAttributes.None) Exact(ua[j], va[j]);
                    else if (variance == GenericParameterAttributes.Covariant) Upper(ua[j], va[j]);
                    else Lower(ua[j], va[j]);
                }
            }
        }

        static bool IsArrayInterface(Type definition) {
            return definition == typeof(IEnumerable<>) || definition == typeof(ICollection<>) ||
                   definition == typeof(IList<>) || definition == typeof(IReadOnlyCollection<>) ||
                   definition == typeof(IReadOnlyList<>);
        }

        // The one type of u's own, its base classes' or its interfaces' that
        // is made of the definition; null when none is, or several are.
        static Type UniqueBase(Type u, Type definition) {
            Type found = null;
            List<Type> candidates = new List<Type>();
            for (Type b = u; b != null; b = b.BaseType) candidates.Add(b);
            if (definition.IsInterface) candidates.AddRange(u.GetInterfaces());
            foreach (Type c in candidates) {
                if (!c.IsGenericType || c.GetGenericTypeDefinition() != definition) continue;
                if (found != null && found != c) return null;
                found = c;
            }
            return found;
        }
    }

    // C#'s implicit conversions between types (identity, reference, boxing,
    // nullable and numeric widening).
    internal static bool Implicit(Type from, Type to) {
        if (from == to || to.IsAssignableFrom(from)) return true;
        Type under = Nullable.GetUnderlyingType(to);
        if (under != null && from.IsValueType && Nullable.GetUnderlyingType(from) == null) return Implicit(from, under);
        return from.IsPrimitive && (to.IsPrimitive || to == typeof(decimal)) && WidensTo(from, to);
    }

    static bool WidensTo(Type from, Type to) {
        TypeCode f = Type.GetTypeCode(from), t = Type.GetTypeCode(to);
        switch (f) {
            case TypeCode.SByte:
                return t == TypeCode.Int16 || t == TypeCode.Int32 || t == TypeCode.Int64 || Real(t);
            case TypeCode.Byte:
                return t == TypeCode.Int16 || t == TypeCode.UInt16 || t == TypeCode.Int32 || t == TypeCode.UInt32 ||
                       t == TypeCode.Int64 || t == TypeCode.UInt64 || Real(t);
            case TypeCode.Int16: return t == TypeCode.Int32 || t == TypeCode.Int64 || Real(t);
            case TypeCode.UInt16:
                return t == TypeCode.Int32 || t == TypeCode.UInt32 || t == TypeCode.Int64 || t == TypeCode.UInt64 || Real(t);
            case TypeCode.Int32: return t == TypeCode.Int64 || Real(t);
            case TypeCode.UInt32: return t == TypeCode.Int64 || t == TypeCode.UInt64 || Real(t);
            case TypeCode.Int64:
            case TypeCode.UInt64: return Real(t);
            case TypeCode.Char:
                return t == TypeCode.UInt16 || t == TypeCode.Int32 || t == TypeCode.UInt32 || t == TypeCode.Int64 ||
                       t == TypeCode.UInt64 || Real(t);
            case TypeCode.Single: return t == TypeCode.Double;
            default: return false;
        }
    }

    static bool Real(TypeCode t) {
        return t == TypeCode.Single || t == TypeCode.Double || t == TypeCode.Decimal;
    }
}

}  // namespace Teasel

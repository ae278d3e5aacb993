// Teasel.Bridge: calls of methods and constructors with the arguments a
// script gave, through a compiled call per method where the arguments are
// of exactly the parameters' types, else through reflection.
using System;
using System.Reflection;

namespace Teasel {

public static partial class Bridge {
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
}

}  // namespace Teasel

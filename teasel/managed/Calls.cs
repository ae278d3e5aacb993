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
            MethodInfo asked = m;  // the record's method, which the caller asks for the out values by
            RefuseForeign(args, types);
            if (inv.Open) inv = InvokerOf(m = Concrete(m, args, types));  // a generic method: the one its arguments make
            int count = args == null ? 0 : args.Length;
            if (inv.ByRef != null) ForgetOuts();
            TypesAndFunctions(args, inv.Parameters, types);
            if (count < inv.Parameters.Length) args = LeftOff(args, inv.Infos);
            args = Spread(args, inv.Parameters);
            if ((args == null ? 0 : args.Length) != inv.Parameters.Length)
                throw new TargetParameterCountException("the method takes " + inv.Parameters.Length + " arguments, " + count + " given");
            if (inv.ByRef != null) ByRefIn(args, inv.Infos);
            object target = m.IsStatic ? null : instance;
            object r;
            if (inv.Call != null && inv.Takes(target, args)) {
                r = inv.Call(target, args);  // arguments of the exact types: the compiled call
            } else {
                Coerce(args, inv.Parameters);
                r = m.Invoke(target, args);  // anything else: reflection's own conversions and checks
            }
            // The final values of out and ref parameters, for the caller to fetch.
            if (inv.ByRef != null) KeepOuts(asked, m, args, inv.ByRef);
            return inv.IsVoid ? null : r;
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    // A call whose arguments are all numbers, texts or nothing, handed over
    // in native memory: four 64-bit words per argument (its kind, its
    // number's bits, the address and the length of its UTF-16 text), boxed
    // here rather than one by one through the embedding interface, into an
    // array kept per thread and argument count. The result, when it is a
    // number, goes into `result` (its kind, its bits) and the call answers
    // null; anything else is answered as Invoke answers it (kind 0).
    // Kinds: 0 nothing, 1 Int32, 2 Double, 3 String, 4 Single, 5 Int16,
    // 6 Char, 7 Byte, 8 UInt32, 9 UInt64, 10 Boolean.
    public static unsafe object InvokeSlots(object method, object instance, IntPtr slots, int count, IntPtr result) {
        long* s = (long*)slots;
        long* r = (long*)result;
        r[0] = 0;
        object[] args = count == 0 ? null : ArgumentArray(count);
        for (int i = 0; i < count; i++, s += 4) {
            long bits = s[1];
            switch ((int)s[0]) {
                case 1: args[i] = (int)bits; break;
                case 2: args[i] = *(double*)&bits; break;
                case 3: args[i] = new string((char*)(IntPtr)s[2], 0, (int)s[3]); break;
                case 4: args[i] = (float)*(double*)&bits; break;
                case 5: args[i] = (short)bits; break;
                case 6: args[i] = (char)bits; break;
                case 7: args[i] = (byte)bits; break;
                case 8: args[i] = (uint)bits; break;
                case 9: args[i] = (ulong)bits; break;
                case 10: args[i] = bits != 0; break;
                default: args[i] = null; break;
            }
        }
        object o = Invoke(method, instance, args, null);
        if (args != null) Array.Clear(args, 0, count);
        return NumberToSlots(o, r);
    }

    // A number result into two words (its kind as InvokeSlots numbers
    // them, its bits; the answer null); anything else is answered as it is,
    // with kind 0.
    static unsafe object NumberToSlots(object o, long* r) {
        r[0] = 0;
        if (o is int) {
            r[0] = 1;
            r[1] = (int)o;
        } else if (o is double) {
            double d = (double)o;
            r[0] = 2;
            r[1] = *(long*)&d;
        } else if (o is float) {
            double d = (float)o;
            r[0] = 4;
            r[1] = *(long*)&d;
        } else if (o is short) {
            r[0] = 5;
            r[1] = (short)o;
        } else if (o is char) {
            r[0] = 6;
            r[1] = (char)o;
        } else {
            return o;
        }
        return null;
    }

    // The argument arrays of InvokeSlots, one per count up to eight, per
    // thread. A call made from inside the method (a script function it
    // runs) may fill the same array again: the method has taken its
    // arguments by then, and nothing reads the array after the call.
    [ThreadStatic] static object[][] argumentArrays;

    static object[] ArgumentArray(int count) {
        if (count > 8) return new object[count];
        object[][] kept = argumentArrays;
        if (kept == null) argumentArrays = kept = new object[9][];
        object[] a = kept[count];
        if (a == null) kept[count] = a = new object[count];
        return a;
    }

    // A compiled call per method (made on first use, kept for the process):
    // the same call MethodInfo.Invoke makes, without reflection's per-call
    // work, for arguments of exactly the parameters' types.
    delegate object CompiledCall(object target, object[] args);

    sealed class Invoker {
        public Type[] Parameters;
        public ParameterInfo[] Infos;
        public int[] ByRef;  // the positions of out and ref parameters; null when none
        public Type Declaring;
        public bool IsVoid;
        public CompiledCall Call;  // null when the method cannot be compiled

        public bool IsStatic;
        public bool Open;  // a generic method whose type arguments are not given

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
            inv.Infos = ps;
            inv.ByRef = ByRefPositions(ps);
            inv.Declaring = m.DeclaringType;
            inv.IsVoid = m.ReturnType == typeof(void);
            inv.IsStatic = m.IsStatic;
            inv.Open = m.ContainsGenericParameters;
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
        Type made = constructor as Type;
        if (made != null) {
            // A delegate type of a script function (Members: the report).
            try {
                RefuseForeign(args, types);
                if (args == null || args.Length != 1 || args[0] != null || types == null || !(types[0] is long))
                    throw new ArgumentException("a " + made + " is made of one function");
                return ScriptFunction.DelegateOf(made, (long)types[0]);
            } catch (Exception e) {
                Fail(e);
                return null;
            }
        }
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
            if (count < ps.Length) args = LeftOff(args, ps);
            args = Spread(args, pt);
            if ((args == null ? 0 : args.Length) != ps.Length)
                throw new TargetParameterCountException("the constructor takes " + ps.Length + " arguments, " + count + " given");
            if (ByRefPositions(ps) != null) ByRefIn(args, ps);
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

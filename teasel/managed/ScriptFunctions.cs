// Script functions as .NET delegates: a host object of the script's (a Lua
// function) passed where a method takes a delegate becomes a delegate of
// that type whose calls run the function through the host, by the object's
// id, on the calling thread. The delegate keeps the host object alive until
// it is collected.
using System;
using System.Collections.Generic;
using System.Linq.Expressions;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace Teasel {

static class ScriptNative {
    // Runs the host object's "__call" with the arguments; its result, or null
    // with the failure's text in `error`.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern object Call(long id, object[] args, out string error);
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void Retain(long id);
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void Release(long id);
    // Whether the calling thread is one the runtime made (no script and no
    // host code below it).
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern bool OnRuntimeThread();
    // The parameters the function declares (its named ones when it also
    // takes `...`); -1 when the host does not say.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern int DeclaredParameters(long id);
}

public sealed class ScriptFunction {
    readonly long id;

    ScriptFunction(long id) {
        this.id = id;
        ScriptNative.Retain(id);
    }

    ~ScriptFunction() {
        ScriptNative.Release(id);
    }

    public object Call(object[] args) {
        string error;
        object r = ScriptNative.Call(id, args, out error);
        if (error != null) throw new InvalidOperationException(error);
        return r;
    }

    // A function that is a thread's whole body (a Thread's start, a pool work
    // item, a timer callback): on a thread the runtime made, its error was
    // reported where it happened (standard error or the script's hook) and
    // ends the function only, as an uncaught error ends a Java thread; an
    // exception there would end the process. Elsewhere it is the caller's
    // exception as for any function.
    public void RunAsThreadBody(object[] args) {
        string error;
        ScriptNative.Call(id, args, out error);
        if (error != null && !ScriptNative.OnRuntimeThread()) throw new InvalidOperationException(error);
    }

    static bool IsThreadBody(Type t) {
        return t == typeof(System.Threading.ThreadStart) || t == typeof(System.Threading.ParameterizedThreadStart) ||
               t == typeof(System.Threading.WaitCallback) || t == typeof(System.Threading.TimerCallback) ||
               t == typeof(System.Threading.WaitOrTimerCallback);
    }

    // The same function passed again for the same delegate type, while its
    // delegate lives, gives that delegate (so that remove_Click finds what
    // add_Click added).
    static readonly Dictionary<string, WeakReference> made = new Dictionary<string, WeakReference>();

    // Whether a script function can stand for a value of type t: a delegate
    // type, or Delegate and MulticastDelegate themselves (a Func of the
    // function's parameters, below).
    public static bool IsDelegate(Type t) {
        return t != null && typeof(Delegate).IsAssignableFrom(t);
    }

    // What a script object is, for a refusal: a function (the front end
    // says what parameters it declares) or another of the script's objects.
    internal static string What(long id) {
        return ScriptNative.DeclaredParameters(id) >= 0 ? "a function" : "a script object";
    }

    // The type a script function takes where any delegate is (Delegate,
    // MulticastDelegate): a Func of as many Object parameters as the function
    // declares, giving an Object, so that DynamicInvoke and
    // Control.Invoke(Delegate, params object[]) run it and give back its result.
    static Type FuncFor(long id) {
        int n = ScriptNative.DeclaredParameters(id);
        if (n < 0) n = 0;
        if (n > 16)
            throw new NotSupportedException("a script function of " + n + " parameters cannot stand for a " +
                                            "System.Delegate (a Func takes 16 at most)");
        Type[] types = new Type[n + 1];
        for (int i = 0; i <= n; i++) types[i] = typeof(object);
        return Expression.GetFuncType(types);
    }

    public static Delegate DelegateOf(Type type, long id) {
        if (type == typeof(Delegate) || type == typeof(MulticastDelegate)) type = FuncFor(id);
        string key = id + " " + type.AssemblyQualifiedName;
        lock (made) {
            WeakReference known;
            if (made.TryGetValue(key, out known)) {
                Delegate alive = known.Target as Delegate;
                if (alive != null) return alive;
            }
            if (type.ContainsGenericParameters)
                throw new NotSupportedException("a script function cannot stand for " + type.Name +
                                                " of a generic method (its types are not known)");
            Delegate d = MakerOf(type)(new ScriptFunction(id));
            made[key] = new WeakReference(d);
            if (made.Count > 64 && made.Count % 64 == 1) {  // forget the collected ones now and then
                List<string> gone = new List<string>();
                foreach (KeyValuePair<string, WeakReference> e in made)
                    if (!e.Value.IsAlive) gone.Add(e.Key);
                foreach (string g in gone) made.Remove(g);
            }
            return d;
        }
    }

    // A compiled maker per delegate type (compiling is slow: a loop passing a
    // fresh function each time would compile each time): given the function,
    // a delegate of the type that calls it.
    static readonly Dictionary<Type, Func<ScriptFunction, Delegate>> makers = new Dictionary<Type, Func<ScriptFunction, Delegate>>();

    static Func<ScriptFunction, Delegate> MakerOf(Type type) {
        Func<ScriptFunction, Delegate> maker;
        lock (makers) {
            if (makers.TryGetValue(type, out maker)) return maker;
        }
        MethodInfo invoke = type.GetMethod("Invoke");
        ParameterInfo[] ps = invoke.GetParameters();
        ParameterExpression function = Expression.Parameter(typeof(ScriptFunction), "function");
        ParameterExpression[] parameters = new ParameterExpression[ps.Length];
        Expression[] boxed = new Expression[ps.Length];
        for (int i = 0; i < ps.Length; i++) {
            if (ps[i].ParameterType.IsByRef)
                throw new NotSupportedException("a script function cannot stand for " + type.FullName +
                                                " (its parameter " + ps[i].Name + " is passed by reference)");
            parameters[i] = Expression.Parameter(ps[i].ParameterType, ps[i].Name);
            boxed[i] = Expression.Convert(parameters[i], typeof(object));
        }
        Expression call = Expression.Call(function, typeof(ScriptFunction).GetMethod(IsThreadBody(type) ? "RunAsThreadBody" : "Call"),
                                          Expression.NewArrayInit(typeof(object), boxed));
        Expression body = invoke.ReturnType == typeof(void)
            ? (Expression)Expression.Block(typeof(void), call)
            : Expression.Call(typeof(ScriptFunction).GetMethod("As").MakeGenericMethod(invoke.ReturnType), call,
                              Expression.Constant("the result of " + type));
        LambdaExpression inner = Expression.Lambda(type, body, parameters);
        maker = Expression.Lambda<Func<ScriptFunction, Delegate>>(Expression.Convert(inner, typeof(Delegate)), function).Compile();
        lock (makers) {
            makers[type] = maker;
        }
        return maker;
    }

    // The function's result as the delegate's return type, by the rules of
    // arguments (Bridge.Coerce): nothing is the type's default (false, 0,
    // null); a value that does not convert exactly is refused, naming the
    // delegate (`what`): a number for a Boolean, a fraction for an integer
    // type, a text for a number.
    public static T As<T>(object r, string what) {
        if (r == null) return default(T);
        if (r is T) return (T)r;
        if (r is ulong) {
            r = unchecked((long)(ulong)r);  // the host's 64-bit integers are signed
            if (r is T) return (T)r;
        }
        Type t = Nullable.GetUnderlyingType(typeof(T)) ?? typeof(T);
        // A sequence where one of objects is taken (a generic method's type
        // argument that only the function's result tells is Object): its
        // elements as objects (a List<int> is no IEnumerable<object>).
        if (t == typeof(IEnumerable<object>) && r is System.Collections.IEnumerable && !(r is object[]))
            return (T)(object)System.Linq.Enumerable.Cast<object>((System.Collections.IEnumerable)r);
        object[] one = { r };
        Bridge.CoerceResult(one, t, what);
        if (t.IsInstanceOfType(one[0])) return (T)one[0];
        throw new InvalidCastException(what + ": " + Bridge.Describe(r) + " is not a " + t.FullName);
    }
}

}  // namespace Teasel

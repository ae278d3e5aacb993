// Test classes for teasel, in the first test library.
using System;

namespace Holm.Tests {

// The same full name as in LibB: the library registered first wins.
public class Same {
    public override string ToString() { return "from A"; }
}

// Overloads, properties and an event.
public class Sample {
    public int Count;
    public Sample() {}
    public Sample(int start) { Count = start; }
    public int Add(int a, int b) { return a + b; }
    public string Add(string a, string b) { return a + b; }
    public void Reset() { Count = 0; }
    public string Text { get { return "t"; } set {} }
    public bool Flag { get { return true; } }
    public event EventHandler Changed;
    public void Raise() { if (Changed != null) Changed(this, EventArgs.Empty); }
}

// Values that must arrive exactly: a Boolean, a value type, a short enum,
// a Single, a Char.
public enum Small : short { One = 1 }
public class Exact {
    public Small Size = Small.One;
    public float Ratio;
    public int Number;
    public char Letter = '\uFFFF';
    public static string Kind(object o) { return o == null ? "null" : o.GetType().FullName + ":" + o; }
    // Overloads C# tells apart by the better conversion, and two it cannot.
    public static string Over(long x) { return "long"; }
    public static string Over(double x) { return "double"; }
    public static string Over(uint x) { return "uint"; }
    public static string Over(object x) { return "object"; }
    public static string Over(System.Collections.IList x) { return "IList"; }
    public static string Over(System.Collections.ArrayList x) { return "ArrayList"; }
    public static string Crossed(string s, object o) { return "string, object"; }
    public static string Crossed(object o, string s) { return "object, string"; }
    public static string Numbers(byte[] b) { return "byte[]"; }
    public static string Numbers(bool[] b) { return "bool[]"; }
    public static string Numbers(object o) { return "object " + o.GetType().Name; }
    // An integer goes to float before double (C#'s better conversion target).
    public static string Width(float f) { return "float"; }
    public static string Width(double d) { return "double"; }
    // One object goes to the object overload as itself, not in an array.
    public static string Spread(object o) { return "one " + o.GetType().Name; }
    public static string Spread(params object[] o) { return "many " + o.Length; }
    public static string Flag(bool b) { return b ? "yes" : "no"; }
    public static int Twice(int x) { return 2 * x; }
}

// Counts its constructions (each constructor runs once per object).
public class Counted {
    public static int Made;
    public string How;
    public Counted() { Made++; How = "none"; }
    public Counted(int x) { Made++; How = "int " + x; }
    public Counted(string s) { Made++; How = "string " + s; }
    public Counted(int x, string s) { Made++; How = "int string " + x + " " + s; }
    public Counted(double d) { Made++; How = "double " + d; }
    public static int MadeSoFar() { return Made; }
    public string Pick(int x) { return "int"; }
    public string Pick(string x) { return "string"; }
    public string Pick(double x) { return "double"; }
    public string Pick(bool x) { return "bool"; }
    public string Pick(long x, long y) { return "long long"; }
    public string Pick(object x, object y) { return "object object"; }
    public bool Flag(bool b) { return !b; }
    public long Wide(long x) { return x * 2; }
    public event System.EventHandler Changed;
    public void Raise() { if (Changed != null) Changed(this, System.EventArgs.Empty); }
    public Counted Self() { return this; }
}

// Delegated calls and the script world from .NET code (Teasel.Script).
public class Delegates {
    public string LastCaller, LastName, LastArgs;
    public int Calls;
    // The method installed on script objects: caller's reference, own name,
    // the arguments as text.
    public string Receive(string caller, string name, string args) {
        Calls++;
        LastCaller = caller; LastName = name; LastArgs = args;
        return "received " + args;
    }
    public void Install(string target, string method) {
        Teasel.Script.Delegate(target, method, "System.String caller,System.String name,System.String args", 0, this, "Receive");
    }
    // Makes an object by class name, calls it, reads and writes its fields.
    public string UseScriptWorld(string className, string args, string method, string methodArgs) {
        string obj = Teasel.Script.NewObject(className, args);
        if (obj == "") return "no object";
        string r = Teasel.Script.Invoke("obj_0", obj, method, methodArgs);
        return obj + "|" + r;
    }
    public string Field(string target, string field) { return Teasel.Script.GetField(target, field); }
    public void SetField(string target, string field, string value) { Teasel.Script.SetField(target, field, value); }
    public string Shared(string name) { return Teasel.Script.GetSharedObject(name); }
    public int Release(string reference) { return Teasel.Script.Release(reference) ? 1 : 0; }
    // Makes `count` objects by class name, giving each back at once; how
    // many were made and given back.
    public int MakeAndRelease(string className, string args, int count) {
        int released = 0;
        for (int i = 0; i < count; i++) {
            string obj = Teasel.Script.NewObject(className, args);
            if (obj != "" && Teasel.Script.Release(obj)) released++;
        }
        return released;
    }
    public string Share(string name) { return Teasel.Script.Share("Holm.Tests.Delegates", this, name); }
}

// No public constructor at all: its static members serve.
public static class Tools {
    public static int Twice(int x) { return 2 * x; }
}

public abstract class Shape {
    public abstract double Area();
    public static string Kind() { return "shape"; }
}

// Objects a script may not make, as C#'s new may not: an interface, a class
// that is not public, one without a public constructor; and a struct
// without constructors, which C# makes with its default.
public interface IDescribed { string Describe(); }
class Internal { public Internal() {} }
public class Singleton {
    Singleton() {}
    public static readonly Singleton Instance = new Singleton();
}
public struct Spot { public int X; }

// Generic methods: type arguments inferred from the arguments as C# infers
// them, or named.
public static class Generic {
    public static string Which<T>(T x) { return "T=" + typeof(T).Name; }
    public static string Which(string x) { return "String"; }
    public static string Pair<T>(T a, T b) { return typeof(T).Name; }
    public static string Elements<T>(System.Collections.Generic.IEnumerable<T> items) { return typeof(T).Name; }
    public static string Make<T>() { return typeof(T).ToString(); }
    public static string Valued<T>(T x) where T : struct { return typeof(T).Name; }
    public static T Apply<T>(Func<T, T> f) { return f(default(T)); }
    public static TResult Call<TArg, TResult>(TArg a, Func<TArg, TResult> f) { return f(a); }
    public static string Run(Action a) { a(); return "Action"; }
    public static string Run(Action<int> a) { a(7); return "Action<int>"; }
    // Any delegate, run with the values given.
    public static object Dynamic(Delegate d, params object[] a) { return d.DynamicInvoke(a); }
}

// A generic type of this library, named by its CLR name.
public class Wrapper<T> {
    public T Value;
    public Wrapper() {}
    public Wrapper(T value) { Value = value; }
    public string Kind() { return typeof(T).FullName; }
}

// Interfaces implemented explicitly: reached by the interface's name, and
// by the member's own where the class has no public member of that name.
public class Hidden : System.Collections.ICollection, IDisposable, IDescribed {
    public bool Disposed;
    int System.Collections.ICollection.Count { get { return 3; } }
    object System.Collections.ICollection.SyncRoot { get { return this; } }
    bool System.Collections.ICollection.IsSynchronized { get { return false; } }
    void System.Collections.ICollection.CopyTo(Array a, int i) {}
    System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() {
        return new object[] { "a", "b", "c" }.GetEnumerator();
    }
    void IDisposable.Dispose() { Disposed = true; }
    public string Describe() { return "public"; }
    string IDescribed.Describe() { return "explicit"; }
}

public class Throws {
    public Throws() { throw new InvalidOperationException("refused on purpose"); }
}

// Dereferences null: Mono turns the fault (a signal) into a NullReferenceException.
public class NullDeref {
    public int Length;
    public NullDeref() { string s = null; Length = s.Length; }
}

public class NoDefault {
    public NoDefault(int x) {}
}

// A member text longer than 299 characters.
public class LongNames {
    public void AVeryLongMethodName_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa(
        int parameterNumberOne_bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb,
        int parameterNumberTwo_cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc,
        int parameterNumberThree_dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd) {}
}

}

namespace Holm.Tests {

// Calls, arguments, results and properties for the invocation tests.
public class Calls {
    public int Touched;
    public string KindOf(object o) { return o == null ? "null" : o.GetType().FullName + ":" + o.ToString(); }
    public object Echo(object o) { return o; }
    public int Twice(int x) { return 2 * x; }
    public string Join(string a, string b) { return a + "|" + b; }
    public void Touch() { Touched++; }
    public string TypeName(System.Type t) { return t == null ? "null" : t.FullName; }
    public int Fail(string why) { throw new System.InvalidOperationException(why); }
    public string Three(string a, string b, string c) { return a + "+" + b + "+" + c; }
    public object NullResult() { return null; }
    public static int Square(int x) { return x * x; }

    string text = "hello";
    public string Text { get { return text; } set { text = value; } }
    public int Number { get; set; }
    public bool Flag { get { return true; } }
    public char Letter { get { return 'A'; } }
    public char High { get { return '\uFFFF'; } }
    public short Small { get { return -7; } }
    public string Missing { get { return null; } }
    public long Big { get { return 5; } }
    public double Ratio { get { return 1.5; } }
    public object Thing { get; set; }
    public int Broken { get { throw new System.NotSupportedException("broken getter"); } set { } }
}

}

namespace Holm.Tests {

public delegate void OddHandler(int x);

// Events for the binding tests, raised here, on another thread, or many
// times from a worker while the caller goes on.
public class Raiser {
    public event System.EventHandler Changed;
    public event OddHandler Odd;  // a delegate type of no handler method: a compiled one
    public event System.Action<int> Simple;
    public event System.Func<string, int> Asked;  // a handler gives its result type's zero
    System.Threading.Thread worker;
    public int RaiseSimple(int x) {
        if (Simple != null) Simple(x);
        return Asked != null ? Asked("x") + x : -1;
    }
    public void Raise() { if (Changed != null) Changed(this, System.EventArgs.Empty); }
    public void RaiseOdd() { if (Odd != null) Odd(1); }
    public void RaiseOnThread(int n) {
        StartRaising(n);
        Join();
    }
    public void StartRaising(int n) {
        worker = new System.Threading.Thread(() => { for (int i = 0; i < n; i++) Raise(); });
        worker.Start();
    }
    public void Join() { if (worker != null) worker.Join(); }
}

}

namespace Holm.Tests {

// Windows Forms helpers: raise a control's events as the framework does
// (its protected On... methods), and pump the message loop for a while.
public class FormsHelper {
    static System.Reflection.MethodInfo On(System.Windows.Forms.Control c, string name) {
        return c.GetType().GetMethod("On" + name,
            System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance);
    }
    public void RaiseClick(System.Windows.Forms.Control c) {
        On(c, "Click").Invoke(c, new object[] { System.EventArgs.Empty });
    }
    public void RaiseMouseMove(System.Windows.Forms.Control c) {
        On(c, "MouseMove").Invoke(c, new object[] {
            new System.Windows.Forms.MouseEventArgs(System.Windows.Forms.MouseButtons.None, 0, 5, 6, 0) });
    }
    public void RaisePaint(System.Windows.Forms.Control c) {
        using (System.Drawing.Graphics g = c.CreateGraphics())
            On(c, "Paint").Invoke(c, new object[] {
                new System.Windows.Forms.PaintEventArgs(g, new System.Drawing.Rectangle(0, 0, 10, 10)) });
    }
    public void Pump(int milliseconds) {
        System.DateTime end = System.DateTime.Now.AddMilliseconds(milliseconds);
        while (System.DateTime.Now < end) {
            System.Windows.Forms.Application.DoEvents();
            System.Threading.Thread.Sleep(5);
        }
    }
    public void Place(System.Windows.Forms.Form f, int x, int y) {
        f.StartPosition = System.Windows.Forms.FormStartPosition.Manual;
        f.Location = new System.Drawing.Point(x, y);
        f.Size = new System.Drawing.Size(200, 150);
        f.Show();
    }
}

}

namespace Holm.Tests {

// Counts its finalizer's runs: an object the script lets go is finalized
// without the script doing anything more.
public class Finalized {
    static int runs;
    public static int Runs { get { return System.Threading.Volatile.Read(ref runs); } }
    ~Finalized() { System.Threading.Interlocked.Increment(ref runs); }
}

// Objects of each kind from each place a script gets one: a field, a
// property, a method's result, and a delegate's arguments.
public class Hands {
    public System.Text.StringBuilder Field = new System.Text.StringBuilder("field");
    public System.DateTime When = new System.DateTime(2024, 2, 29);
    public System.Text.StringBuilder Property { get { return new System.Text.StringBuilder("property"); } }
    public System.DateTime Day { get { return new System.DateTime(2024, 3, 1); } }
    public System.Collections.Generic.List<int> Numbers() { return new System.Collections.Generic.List<int> { 1, 2 }; }
    public System.Version Version() { return new System.Version(1, 2, 3); }
    public string Pass(System.Func<System.Text.StringBuilder, System.DateTime, string> f) {
        return f(new System.Text.StringBuilder("argument"), new System.DateTime(2024, 12, 24));
    }
    // A class with events and a static class: tables of other sizes.
    public event System.EventHandler Changed;
    public void Raise() { if (Changed != null) Changed(this, System.EventArgs.Empty); }
    // A call that runs the script's handler before it answers: the handler's
    // own calls of one argument reuse the argument array of this one.
    public int Relay(int x) { Raise(); return x + 1; }
    public long RelayWide(long x, string s) { Raise(); return x + s.Length; }
}

}

namespace Holm.Tests {

// Sequences as C# code makes them: yield methods (the object is its own
// enumerator's type), one that throws while it is walked, one whose
// enumerator is disposed at its end, and a collection that implements
// IEnumerable only explicitly.
public class Sequences {
    public static int Disposed;
    public System.Collections.Generic.IEnumerable<int> Evens(int n) {
        for (int i = 0; i < n; i++) yield return 2 * i;
    }
    public System.Collections.Generic.IEnumerable<string> Breaks() {
        yield return "first";
        throw new System.InvalidOperationException("broken on purpose");
    }
    public System.Collections.Generic.IEnumerable<int> Guarded() {
        try {
            yield return 1;
            yield return 2;
        } finally {
            Disposed++;
        }
    }
    public System.Collections.IEnumerable Hidden() { return new HiddenBag(); }
    public Countdown Pattern() { return new Countdown(); }
    public System.Collections.IEnumerable FailsAtOnce() { return new FailingBag(); }
}

// foreach's pattern without the interfaces: a GetEnumerator() whose result
// (a struct) has MoveNext() and Current.
public class Countdown {
    public struct Steps {
        int n;
        public Steps(int from) { n = from + 1; }
        public bool MoveNext() { return --n > 0; }
        public int Current { get { return n; } }
    }
    public Steps GetEnumerator() { return new Steps(3); }
}

public class FailingBag : System.Collections.IEnumerable {
    public System.Collections.IEnumerator GetEnumerator() {
        throw new System.NotSupportedException("no walking this");
    }
}

public class HiddenBag : System.Collections.IEnumerable {
    System.Collections.IEnumerator System.Collections.IEnumerable.GetEnumerator() {
        return new string[] { "x", "y" }.GetEnumerator();
    }
}

// Exceptions with a cause, and a static initializer that fails.
public static class Failing {
    public static int Wrapped(string text) {
        try {
            return int.Parse(text);
        } catch (System.FormatException e) {
            throw new System.InvalidOperationException("could not read " + text, e);
        }
    }
}

public class BadStatic {
    public static readonly int Value = int.Parse("x");
}

// An array of two dimensions whose indexes start at 5 and 10.
public static class Grids {
    public static int[,] Offset() {
        int[,] a = (int[,])System.Array.CreateInstance(typeof(int), new int[] { 2, 3 }, new int[] { 5, 10 });
        a[6, 11] = 42;
        return a;
    }
}

// Out, ref and optional parameters, and params arrays, for methods and
// constructors.
public class Optional {
    public string How;
    public Optional(string name, int size = 3, params string[] tags) {
        How = name + ":" + size + ":" + string.Join("+", tags);
    }
    public static string Greet(string name, string greeting = "hello", int times = 1) {
        string s = "";
        for (int i = 0; i < times; i++) s += greeting + " ";
        return s + name;
    }
    // Defaults C# writes into the metadata in their own ways, and optional
    // parameters without one.
    public static string Defaults(System.DayOfWeek day = System.DayOfWeek.Friday, decimal m = 1.5m,
                                  System.DateTime? when = null,
                                  System.Threading.CancellationToken token = default(System.Threading.CancellationToken)) {
        return day + " " + m + " " + (when == null ? "null" : "date") + " " + token.IsCancellationRequested;
    }
    public static string Unset([System.Runtime.InteropServices.Optional] object missing,
                               [System.Runtime.InteropServices.Optional] int zero) {
        return (missing == System.Type.Missing ? "Missing" : "other") + " " + zero;
    }
    // C#'s tie-breaks: a method that needs no defaults over one that does,
    // a normal form over an expanded params form.
    public static string Choose(string s) { return "plain"; }
    public static string Choose(string s, int n = 2) { return "default " + n; }
    public static string Choose(string s, int n, params int[] rest) { return "params " + rest.Length; }
    public static string Pick(string s, params int[] rest) { return "params"; }
    public static string Pick(string s, int n = 2) { return "default"; }
    // Out and ref parameters.
    public static void Swap(ref int a, ref int b) { int t = a; a = b; b = t; }
    public static int Bump(ref int x, out string text, int by) { x += by; text = "now " + x; return by; }
    public static bool Find(string key, out System.Text.StringBuilder found) {
        found = key == "sb" ? new System.Text.StringBuilder("found") : null;
        return found != null;
    }
    public static void Split(string s, out int length, out bool empty, out double half) {
        length = s.Length; empty = s.Length == 0; half = s.Length / 2.0;
    }
    public static string First(out int a, int b) { a = b * 10; return "first"; }
    public static bool Fails(out int x) { x = 1; throw new System.InvalidOperationException("no value"); }
    // Runs a function between the start and the end of a call with an out
    // parameter: its own calls must not take that call's values.
    public static bool Around(System.Func<int, int> f, out int result) { result = f(1) + 100; return true; }
}

}

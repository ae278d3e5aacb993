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

public abstract class Shape {
    public abstract double Area();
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

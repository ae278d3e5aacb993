// The second test library: a class of the same full name as in LibA.
namespace Holm.Tests {
public class Same {
    public override string ToString() { return "from B"; }
}
public class OnlyInB {
    public override string ToString() { return "only B"; }
}
}

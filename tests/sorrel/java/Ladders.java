// Overloads that the same arguments fit alike: the most specific is chosen,
// whatever order reflection reports them in (the two ladders declare their
// overloads in opposite orders).
public class Ladders {
    public static class A {}
    public static class B extends A {}
    public interface I1 {}
    public interface I2 extends I1 {}
    public interface I3 extends I2 {}
    public static class C implements I3 {}

    public String upward(Object x) { return "Object"; }
    public String upward(A x) { return "A"; }
    public String upward(B x) { return "B"; }
    public String upward(I1 x) { return "I1"; }
    public String upward(I2 x) { return "I2"; }
    public String upward(I3 x) { return "I3"; }
    public String upward(Class<?> x) { return "Class"; }
    public String upward(String[] x) { return "String[]"; }

    public String downward(String[] x) { return "String[]"; }
    public String downward(Class<?> x) { return "Class"; }
    public String downward(I3 x) { return "I3"; }
    public String downward(I2 x) { return "I2"; }
    public String downward(I1 x) { return "I1"; }
    public String downward(B x) { return "B"; }
    public String downward(A x) { return "A"; }
    public String downward(Object x) { return "Object"; }

    public static String pick(long x) { return "long"; }
    public static String pick(Long x) { return "Long"; }

    public static String[] texts() { return new String[] {"a"}; }
}

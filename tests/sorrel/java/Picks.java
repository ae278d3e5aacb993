// Static overloads reached three ways: through this class's class object, and
// through NoDefault's (a class without a constructor that takes no
// arguments), which inherits them, and through the peer's static calls.
public class Picks {
    public static String pick(int x) { return "int"; }
    public static String pick(long x) { return "long"; }
    public static String pick(double x) { return "double"; }
    public static String pick(boolean x) { return "boolean"; }
    public static String pick(String x) { return "String"; }
    public static String pick(Object x) { return "Object"; }
    public static String pick(int[] x) { return "int[]"; }
    public static String pick(java.util.List<?> x) { return "List"; }
    public static String pick(Runnable x) { return "Runnable"; }
    public static String pick(String a, Object... rest) { return "String, Object..."; }
}

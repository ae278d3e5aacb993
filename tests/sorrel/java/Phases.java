// Overloads chosen in Java's phases (without boxing, with boxing, variable
// arity), the most specific among those that apply, and calls no single
// overload fits best (refused, naming the candidates).
public class Phases {
    public static class A {}
    public static class B extends A {}

    public static String widen(Integer x) { return "Integer"; }
    public static String widen(long x) { return "long"; }

    public static String box(Object x) { return "Object"; }
    public static String box(int... xs) { return "int..."; }

    public static String fixed(int a, int b) { return "int, int"; }
    public static String fixed(int... xs) { return "int..."; }

    public static String spread(Object... xs) { return "Object..."; }
    public static String spread(String... xs) { return "String..."; }

    public static String objects(A... xs) { return "A..."; }
    public static String objects(B... xs) { return "B..."; }

    public static String prim(Integer x) { return "Integer"; }
    public static String prim(int x) { return "int"; }

    public static String narrow(short x) { return "short"; }
    public static String narrow(java.util.Date x) { return "Date"; }

    public static String single(char c) { return "char " + c; }

    public static String task(Runnable r) { return "Runnable"; }
    public static String task(java.util.concurrent.Callable<?> c) { return "Callable"; }

    // A lambda by its number of parameters.
    public static String arity(java.util.function.Supplier<?> f) { return "Supplier"; }
    public static String arity(java.util.function.Function<?, ?> f) { return "Function"; }
    public static String arity(java.util.function.BiFunction<?, ?, ?> f) { return "BiFunction"; }

    public static String lone(java.util.function.Consumer<?> c) { return "Consumer"; }
    public static String lone(java.util.Collection<?> c) { return "Collection"; }

    // A null for the variable-arity array is the array.
    public static String vnull(Object... xs) { return xs == null ? "null array" : xs.length + " elements"; }
    public static String vnull2(String s, int... xs) { return xs == null ? "null array" : xs.length + " elements"; }

    public static String arrays(long[] x) { return "long[]"; }
    public static String arrays(int[] x) { return "int[]"; }
    public static String arrays(double[] x) { return "double[]"; }
    public static String arrays(Object[] x) { return "Object[]"; }

    public static String crossed(String s, Object o) { return "String, Object"; }
    public static String crossed(Object o, String s) { return "Object, String"; }

    public static String nothing(String s) { return "String"; }
    public static String nothing(Integer i) { return "Integer"; }

    public static String serial(java.io.Serializable s) { return "Serializable"; }
    public static String serial(CharSequence s) { return "CharSequence"; }

    public Phases() {}
    public Phases(String s, Object o) {}
    public Phases(Object o, String s) {}
}

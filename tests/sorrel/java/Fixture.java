// A class with members of every kind, for the Java bridge's tests.
public class Fixture {
    public boolean flag = true;
    public byte small = -1;
    public short shortValue = 300;
    public char letter = 'x';
    public int number = 42;
    public long big = 1L << 40;
    public float ratio = 1.5f;
    public double precise = 2.25;
    public String text = "hello";
    public Object thing = null;
    public static int counter = 7;
    public static final String NAME = "fixture";
    public static int made = 0;  // constructor runs

    public Fixture() { made++; }
    public Fixture(int n) { made++; number = n; }
    public Fixture(String t, int n) { made++; text = t; number = n; }

    public int add(int a, int b) { return a + b; }
    public long addLong(long a, long b) { return a + b; }
    public double half(double d) { return d / 2; }
    public String greet(String who) { return "hi " + who; }
    public String join(String a, char sep, short n, String b) { return a + sep + n + b; }
    public char first(String s) { return s.charAt(0); }
    public short twice(short s) { return (short) (s * 2); }
    public boolean isEmpty(String s) { return s == null || s.isEmpty(); }
    public int length(int[] values, String s) { return (values == null ? -1 : values.length) + s.length(); }
    public int fail(String why) { throw new IllegalStateException(why); }
    public Object same(Object o) { return o; }
    public String listKind(java.util.List<?> l) { return l == null ? "null" : "list"; }
    public String kind(java.util.Map<?, ?> m) { return "map"; }
    public String kind(java.util.List<?> l) { return "list"; }
    public long widen(Long l) { return l == null ? -1 : l; }
    public static int square(int x) { return x * x; }
    public static String describe(Object o) { return String.valueOf(o); }
}

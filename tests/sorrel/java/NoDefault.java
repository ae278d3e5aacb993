// A class without a constructor that takes no arguments.
public class NoDefault extends Picks {
    public static int count = 1;
    public final int value;

    public NoDefault(int x) { value = x; }
    public static int twice(int x) { return 2 * x; }
}

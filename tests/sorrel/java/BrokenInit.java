// A class whose static initializer throws: it is there, but cannot be used.
public class BrokenInit {
    public static final int VALUE = Integer.parseInt("not a number");

    public BrokenInit() {}
}

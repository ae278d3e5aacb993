// A class whose constructor without arguments throws: its class object does
// without an object; made without arguments, its objects fail with the
// constructor's exception.
public class Refuses {
    public static int seven() { return 7; }
    public final int value;

    public Refuses() { throw new IllegalStateException("not today"); }
    public Refuses(int x) { value = x; }
}

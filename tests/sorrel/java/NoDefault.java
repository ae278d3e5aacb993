// A class without a constructor that takes no arguments.
public class NoDefault {
    public NoDefault(int x) {}
}

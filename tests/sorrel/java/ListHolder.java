// A small class of the test class path with add and size, for start-up cases
// that must find a class on the caller's class path.
public class ListHolder {
    private final java.util.ArrayList<Object> items = new java.util.ArrayList<>();
    public java.util.Vector<Object> vector = null;  // a field of a class type

    public boolean add(Object o) { return items.add(o); }
    public int size() { return items.size(); }
}

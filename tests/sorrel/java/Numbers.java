// Boxed parameters, final fields and a text field that starts as null, for
// the bridge's rules of numbers, texts and nulls.
public class Numbers {
    public static final int MAX = 10;
    public final int limit = 3;
    public String note = null;

    public String ofByte(Byte b) { return String.valueOf(b); }
    public String ofShort(Short s) { return String.valueOf(s); }
    public String ofInteger(Integer i) { return String.valueOf(i); }
    public String ofLong(Long l) { return String.valueOf(l); }
    public String ofDouble(Double d) { return String.valueOf(d); }
    public String ofBoolean(Boolean b) { return String.valueOf(b); }
    public String ofCharacter(Character c) { return c == null ? "null" : "U+" + (int) c.charValue(); }
    public String ofChar(char c) { return "U+" + (int) c; }
    public static int max() { return MAX; }
}

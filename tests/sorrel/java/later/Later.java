// In a jar of its own, which no class path names when the VM starts (see
// tests/CMakeLists.txt): found once the jar is added.
public class Later extends java.util.ArrayList<Object> {
    public Later() {}

    public String where() {
        return getClass().getProtectionDomain().getCodeSource().getLocation().getPath();
    }
}

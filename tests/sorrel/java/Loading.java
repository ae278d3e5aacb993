// How classes and class loaders look from Java code of the class path.
public class Loading {
    public Loading() {}

    // Whether the calling thread's context class loader is the one that
    // loads the class path (the system class loader).
    public static boolean contextLoaderIsSystem() {
        return Thread.currentThread().getContextClassLoader() == ClassLoader.getSystemClassLoader();
    }

    // Class.forName from a class of the class path: its own loader's search.
    public static String found(String name) throws ClassNotFoundException {
        return Class.forName(name).getName();
    }
}

// A Java program that runs before the host: it loads the bridge library
// itself and hands the bridge its VM.
public class Launcher {
    public static int start(String library) throws Exception {
        System.load(library);
        return (Integer) Class.forName("LBridge").getMethod("HintJEnv").invoke(null);
    }
}

// The operations of bench/lua_calls.lua's Java-only rows, written in Java:
// what a call or a sort costs without a bridge. Prints "<name> <ns>" lines.
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.Iterator;
import java.util.Random;

public class JavaCases {
    static volatile Object sink;

    public static void main(String[] args) {
        int n = args.length > 0 ? Integer.parseInt(args[0]) : 1000000;
        ArrayList<Object> list = new ArrayList<>();
        list.add("x");
        for (int round = 0; round < 2; round++) {  // the first round warms the JIT up
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) sink = list.iterator();
            long t1 = System.nanoTime();
            if (round == 1) System.out.printf("JavaIterator %.1f%n", (t1 - t0) / (double) n);
        }
        Comparator<Integer> byValue = (a, b) -> a - b;
        int sorts = Math.max(1, n / 100000);
        for (int round = 0; round < 2; round++) {
            long total = 0;
            for (int s = 0; s < sorts * 10; s++) {
                ArrayList<Integer> data = shuffled(10000);
                long t0 = System.nanoTime();
                Collections.sort(data, byValue);
                total += System.nanoTime() - t0;
            }
            if (round == 1) System.out.printf("JavaSort %.1f%n", total / (double) (sorts * 10));
        }
    }

    /** 0 .. n-1 in the order bench/lua_calls.lua sorts them. */
    public static ArrayList<Integer> shuffled(int n) {
        ArrayList<Integer> data = new ArrayList<>();
        for (int i = 0; i < n; i++) data.add(i);
        Collections.shuffle(data, new Random(1));
        return data;
    }
}

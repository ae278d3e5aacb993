// The floors of bench/teasel_bench.cpp's rows, measured in C#: a bare
// MethodInfo.Invoke of the same method and a direct call, in ns per call.
using System;
using System.Collections;
using System.Diagnostics;
using System.Reflection;

namespace Holm.Bench {

public class Cases {
    public int Twice(int x) { return 2 * x; }
    public int Length(string s) { return s.Length; }
    public object Make() { return this; }
    public bool Even(int x) { return (x & 1) == 0; }

    static double Ns(Stopwatch w, int n) { return w.Elapsed.TotalMilliseconds * 1e6 / n; }

    // which: 0 ArrayList.get_Count, 1 int -> int, 2 a string argument, 3 an object result,
    // 4 new StringBuilder() (ConstructorInfo.Invoke), 5 a boolean result.
    public double ReflectionFloor(int which, int n) {
        if (which == 4) {
            ConstructorInfo c = typeof(System.Text.StringBuilder).GetConstructor(Type.EmptyTypes);
            for (int i = 0; i < 1000; i++) c.Invoke(null);
            Stopwatch cw = Stopwatch.StartNew();
            for (int i = 0; i < n; i++) c.Invoke(null);
            return Ns(cw, n);
        }
        object target;
        MethodInfo m;
        object[] args;
        Setup(which, out target, out m, out args);
        for (int i = 0; i < 1000; i++) m.Invoke(target, args);
        Stopwatch w = Stopwatch.StartNew();
        for (int i = 0; i < n; i++) m.Invoke(target, args);
        return Ns(w, n);
    }

    public double Direct(int which, int n) {
        ArrayList list = new ArrayList();
        long sum = 0;
        Stopwatch w = Stopwatch.StartNew();
        for (int i = 0; i < n; i++) {
            switch (which) {
                case 0: sum += list.Count; break;
                case 1: sum += Twice(i); break;
                case 2: sum += Length("search"); break;
                default: sum += Make() == null ? 0 : 1; break;
            }
        }
        double ns = Ns(w, n);
        return sum == -1 ? 0 : ns;
    }

    void Setup(int which, out object target, out MethodInfo m, out object[] args) {
        switch (which) {
            case 0: target = new ArrayList(); m = typeof(ArrayList).GetMethod("get_Count"); args = null; break;
            case 1: target = this; m = typeof(Cases).GetMethod("Twice"); args = new object[] { 21 }; break;
            case 2: target = this; m = typeof(Cases).GetMethod("Length"); args = new object[] { "search" }; break;
            case 5: target = this; m = typeof(Cases).GetMethod("Even"); args = new object[] { 21 }; break;
            default: target = this; m = typeof(Cases).GetMethod("Make"); args = null; break;
        }
    }
}

}

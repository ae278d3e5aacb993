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
    // 4 new StringBuilder() (ConstructorInfo.Invoke), 5 a boolean result, 6 a property
    // read (the getter through MethodInfo.Invoke, as every call row: Mono's own
    // PropertyInfo.GetValue of an instance property calls a typed getter it keeps,
    // about 12 ns, below any call from outside the runtime), 7 a static call, 8 StringBuilder.Append(string),
    // 9 DateTime.Now (a static property of a value type), 10 a DataTable of 1,000
    // rows filled and read back (in ns per table, through reflection).
    public double ReflectionFloor(int which, int n) {
        if (which == 4) {
            ConstructorInfo c = typeof(System.Text.StringBuilder).GetConstructor(Type.EmptyTypes);
            for (int i = 0; i < 1000; i++) c.Invoke(null);
            Stopwatch cw = Stopwatch.StartNew();
            for (int i = 0; i < n; i++) c.Invoke(null);
            return Ns(cw, n);
        }
        if (which == 9) {
            PropertyInfo p = typeof(DateTime).GetProperty("Now");
            object on = null;
            for (int i = 0; i < 1000; i++) p.GetValue(on, null);
            Stopwatch pw = Stopwatch.StartNew();
            for (int i = 0; i < n; i++) p.GetValue(on, null);
            return Ns(pw, n);
        }
        if (which == 10) {
            int tables = Math.Max(3, n / 20000);
            Table();
            Stopwatch tw = Stopwatch.StartNew();
            for (int i = 0; i < tables; i++) Table();
            return Ns(tw, tables);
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

    // The DataTable row through reflection as a script makes it: Rows.Add
    // with three values, then each row's three fields read back.
    static void Table() {
        Type dt = Type.GetType("System.Data.DataTable, System.Data, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
        object table = Activator.CreateInstance(dt);
        object columns = dt.GetProperty("Columns").GetValue(table, null);
        MethodInfo addColumn = columns.GetType().GetMethod("Add", new Type[] { typeof(string), typeof(Type) });
        addColumn.Invoke(columns, new object[] { "id", typeof(int) });
        addColumn.Invoke(columns, new object[] { "name", typeof(string) });
        addColumn.Invoke(columns, new object[] { "score", typeof(double) });
        object rows = dt.GetProperty("Rows").GetValue(table, null);
        MethodInfo add = rows.GetType().GetMethod("Add", new Type[] { typeof(object[]) });
        for (int i = 0; i < 1000; i++) add.Invoke(rows, new object[] { new object[] { i, "n" + i, i * 0.5 } });
        double sum = 0;
        foreach (object row in (IEnumerable)rows) {
            PropertyInfo item = row.GetType().GetProperty("Item", new Type[] { typeof(string) });
            sum += (int)item.GetValue(row, new object[] { "id" }) + ((string)item.GetValue(row, new object[] { "name" })).Length +
                   (double)item.GetValue(row, new object[] { "score" });
        }
        if (sum < 0) throw new InvalidOperationException();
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
            case 6:
                target = new System.Text.StringBuilder("abc");
                m = typeof(System.Text.StringBuilder).GetProperty("Length").GetGetMethod();
                args = null;
                break;
            case 7: target = null; m = typeof(Math).GetMethod("Abs", new Type[] { typeof(int) }); args = new object[] { -5 }; break;
            case 8:
                target = new System.Text.StringBuilder();
                m = typeof(System.Text.StringBuilder).GetMethod("Append", new Type[] { typeof(string) });
                args = new object[] { "x" };
                break;
            default: target = this; m = typeof(Cases).GetMethod("Make"); args = null; break;
        }
    }
}

}

// Teasel.Bridge: arrays of any number of dimensions (int[,], the elements of
// which C# reaches as a[i, j]): each dimension's length, and an element by
// one index per dimension, read and written.
using System;

namespace Teasel {

public static partial class Bridge {
    // The length of each dimension; null for anything that is no array.
    public static int[] ArrayShape(object o) {
        Array a = o as Array;
        if (a == null) return null;
        int[] lengths = new int[a.Rank];
        for (int d = 0; d < lengths.Length; d++) lengths[d] = a.GetLength(d);
        return lengths;
    }

    // The element at `at`: one index per dimension, each counted from the
    // dimension's first (its lower bound). Null when it is null or the read
    // failed (reported).
    public static object ArrayGetAt(object o, int[] at) {
        try {
            Array a = (Array)o;
            return a.GetValue(Absolute(a, at));
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    // Writes the element at `at`, the value converted as an argument is;
    // false when it does not fit (nil for an element of a value type
    // included, as C# refuses it) or the write failed (reported).
    public static bool ArraySetAt(object o, int[] at, object value) {
        try {
            Array a = (Array)o;
            int[] where = Absolute(a, at);
            Type element = a.GetType().GetElementType();
            object[] one = { value };
            if (value != null) Coerce(one, new Type[] { element }, "the element");  // nil: refused below, by name
            object v = one[0];
            if (v == null ? element.IsValueType && Nullable.GetUnderlyingType(element) == null : !element.IsInstanceOfType(v))
                throw new ArgumentException("cannot store " + Described(value) + " in an element of " + a.GetType().FullName);
            a.SetValue(v, where);
            return true;
        } catch (Exception e) {
            Fail(e);
            return false;
        }
    }

    static string Described(object v) {
        if (v == null) return "nil";
        if (v is string) return "the text \"" + v + "\"";
        return "the " + v.GetType().FullName + " " + v;
    }

    static int[] Absolute(Array a, int[] at) {
        if (at == null || at.Length != a.Rank)
            throw new ArgumentException("the array has " + a.Rank + " dimensions, " + (at == null ? 0 : at.Length) +
                                        " indexes given");
        int[] r = new int[at.Length];
        for (int d = 0; d < at.Length; d++) r[d] = a.GetLowerBound(d) + at[d];
        return r;
    }
}

}  // namespace Teasel

// Teasel.Bridge: values an object holds, read and written: properties
// without index arguments and public fields, and the elements of arrays of
// one dimension (a value written is converted as an argument is).
using System;
using System.Reflection;

namespace Teasel {

public static partial class Bridge {
    // A property read or write without index arguments.
    public static object GetValue(object property, object instance) {
        FieldInfo f = property as FieldInfo;
        if (f != null) {
            try {
                return f.GetValue(f.IsStatic ? null : instance);
            } catch (Exception e) {
                Fail(e);
                return null;
            }
        }
        PropertyInfo p = property as PropertyInfo;
        if (p == null) {
            Fail(new ArgumentException("no property"));
            return null;
        }
        try {
            return p.GetValue(p.GetGetMethod() != null && p.GetGetMethod().IsStatic ? null : instance, null);
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    // GetValue with a number result in `result` (as InvokeSlots gives it).
    public static unsafe object GetValueSlots(object property, object instance, IntPtr result) {
        return NumberToSlots(GetValue(property, instance), (long*)result);
    }

    public static void SetValue(object property, object instance, object value) {
        FieldInfo f = property as FieldInfo;
        if (f != null) {
            if (f.IsLiteral || f.IsInitOnly) {
                Fail(new FieldAccessException(f.Name + " of " + f.DeclaringType.FullName + " cannot be written (" +
                                             (f.IsLiteral ? "a constant" : "read-only") + ")"));
                return;
            }
            try {
                object[] one = { value };
                Coerce(one, new Type[] { f.FieldType }, "the value");
                f.SetValue(f.IsStatic ? null : instance, one[0]);
            } catch (Exception e) {
                Fail(e);
            }
            return;
        }
        PropertyInfo p = property as PropertyInfo;
        if (p == null) {
            Fail(new ArgumentException("no property"));
            return;
        }
        try {
            MethodInfo setter = p.GetSetMethod();
            object[] one = { value };
            Coerce(one, new Type[] { p.PropertyType }, "the value");
            p.SetValue(setter != null && setter.IsStatic ? null : instance, one[0], null);
        } catch (Exception e) {
            Fail(e);
        }
    }

    // Arrays of one dimension: the length (-1 for anything else), an
    // element (null when it is null or the call failed, reported), an
    // element written (converted as an argument is).
    public static int ArrayLength(object o) {
        Array a = o as Array;
        return a == null ? -1 : a.Rank == 1 ? a.Length : -2;
    }

    public static object ArrayGet(object o, int i) {
        try {
            return ((Array)o).GetValue(i);
        } catch (Exception e) {
            Fail(e);
            return null;
        }
    }

    public static bool ArraySet(object o, int i, object value) {
        try {
            Array a = (Array)o;
            object[] one = { value };
            Coerce(one, new Type[] { a.GetType().GetElementType() }, "the element");
            a.SetValue(one[0], i);
            return true;
        } catch (Exception e) {
            Fail(e);
            return false;
        }
    }
}

}  // namespace Teasel

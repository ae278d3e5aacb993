// Teasel.Sequence: what a script's pairs walks a .NET object with. Any
// IEnumerable is walked through its GetEnumerator() (as C#'s foreach walks
// it), a dictionary by its entries, and an enumerator the script holds as
// it is. A script's front end asks Of(obj) for the walker, then Next()
// until it answers 0, reading Key() and Value() of each step.
using System;
using System.Collections;
using System.Reflection;

namespace Teasel {

public sealed class Sequence {
    readonly IEnumerator items;
    readonly IDictionaryEnumerator entries;  // a dictionary's: key and value
    // The members a walk reads when the enumerator is neither of the above
    // (a GetEnumerator() of the pattern foreach accepts without the
    // interface), and those of a generic dictionary's KeyValuePair<K, V>.
    readonly object pattern;
    readonly MethodInfo moveNext;
    readonly PropertyInfo current;
    readonly PropertyInfo pairKey, pairValue;
    object key, value;
    int index;
    bool ended;

    Sequence(IEnumerator e, object pattern, MethodInfo moveNext, PropertyInfo current, Type pair) {
        items = e;
        entries = e as IDictionaryEnumerator;
        this.pattern = pattern;
        this.moveNext = moveNext;
        this.current = current;
        if (pair != null) {
            pairKey = pair.GetProperty("Key");
            pairValue = pair.GetProperty("Value");
        }
    }

    // The walker of an object: null when it is no sequence. What
    // GetEnumerator() throws goes to the caller.
    public static Sequence Of(object o) {
        if (o == null) return null;
        Type pair = DictionaryPair(o.GetType());
        IDictionary d = o as IDictionary;
        if (d != null) return new Sequence(d.GetEnumerator(), null, null, null, null);
        IEnumerable e = o as IEnumerable;
        if (e != null) return new Sequence(e.GetEnumerator(), null, null, null, pair);
        // foreach's pattern without the interface: a public GetEnumerator()
        // whose result has MoveNext() and Current.
        MethodInfo get = o.GetType().GetMethod("GetEnumerator", BindingFlags.Public | BindingFlags.Instance, null,
                                               Type.EmptyTypes, null);
        if (get != null && get.ReturnType != typeof(void)) {
            object en = get.Invoke(o, null);
            if (en == null) return null;
            IEnumerator typed = en as IEnumerator;
            if (typed != null) return new Sequence(typed, null, null, null, pair);
            MethodInfo move = en.GetType().GetMethod("MoveNext", BindingFlags.Public | BindingFlags.Instance, null,
                                                     Type.EmptyTypes, null);
            PropertyInfo cur = en.GetType().GetProperty("Current", BindingFlags.Public | BindingFlags.Instance);
            if (move != null && move.ReturnType == typeof(bool) && cur != null)
                return new Sequence(null, en, move, cur, pair);
            return null;
        }
        // An enumerator itself: walked from where it stands.
        IEnumerator it = o as IEnumerator;
        return it == null ? null : new Sequence(it, null, null, null, null);
    }

    // KeyValuePair<K, V> when the type is a generic dictionary (an
    // IDictionary<K, V> or IReadOnlyDictionary<K, V>) that is no IDictionary:
    // its entries give key and value too.
    static Type DictionaryPair(Type t) {
        if (typeof(IDictionary).IsAssignableFrom(t)) return null;
        foreach (Type i in t.GetInterfaces()) {
            if (!i.IsGenericType) continue;
            Type g = i.GetGenericTypeDefinition();
            if (g == typeof(System.Collections.Generic.IDictionary<,>) ||
                g == typeof(System.Collections.Generic.IReadOnlyDictionary<,>))
                return typeof(System.Collections.Generic.KeyValuePair<,>).MakeGenericType(i.GetGenericArguments());
        }
        return null;
    }

    // The next step: 0 at the end (the enumerator is then disposed, as
    // foreach disposes it), 1 an element (Value(); Key() counts from 1),
    // 2 an entry of a dictionary (Key() and Value()). What MoveNext or
    // Current throws goes to the caller (through reflection's wrapper for
    // the pattern's members, which the failure's report takes off).
    public int Next() {
        if (ended) return 0;
        bool more = pattern != null ? (bool)moveNext.Invoke(pattern, null) : items.MoveNext();
        if (!more) {
            ended = true;
            IDisposable done = (pattern ?? items) as IDisposable;
            key = value = null;
            if (done != null) done.Dispose();
            return 0;
        }
        index++;
        if (entries != null) {
            key = entries.Key;
            value = entries.Value;
            return 2;
        }
        object c = pattern != null ? current.GetValue(pattern, null) : items.Current;
        if (pairKey != null && c != null && c.GetType() == pairKey.DeclaringType) {
            key = pairKey.GetValue(c, null);
            value = pairValue.GetValue(c, null);
            return 2;
        }
        key = index;
        value = c;
        return 1;
    }

    public object Key() { return key; }
    public object Value() { return value; }
}

}  // namespace Teasel

// The event handlers: one instance per binding of a host method to a .NET
// event; each raise has the host invoke the method. The delegate types of
// the table of event_table.h (Native.HandlerTypes) each have their handler
// method here, named "_" + the type's last name part; any other type gets a
// handler compiled for it.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Windows.Forms;

namespace Teasel {

static class EventNative {
    // The names of the handler table, in order.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern string[] HandlerTypes();
    // Has the host invoke the bound method (on this thread).
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void Raise(IntPtr receiver, IntPtr caller, IntPtr method, IntPtr funcName);
    // Gives back the binding's copy of the method name.
    [MethodImplAttribute(MethodImplOptions.InternalCall)]
    public static extern void FreeName(IntPtr funcName);
}

public class EventHandlerClass {
    protected IntPtr This;
    protected IntPtr FuncName;  // the binding's own copy of the name (native)
    protected IntPtr Receiver;
    protected IntPtr pMethod;
    protected IntPtr Factory;

    static string[] table;

    // Binds the handler of the event's delegate type on target; true when
    // one was attached. A type in the table has its handler method, one of
    // the usual shape the general one, and any other a compiled handler.
    public static bool Bind(object target, object eventInfo, IntPtr self, IntPtr funcName, IntPtr receiver,
                            IntPtr method, IntPtr factory) {
        EventInfo e = eventInfo as EventInfo;
        if (e == null || target == null) {
            EventNative.FreeName(funcName);
            return false;
        }
        try {
            string bound = Marshal.PtrToStringUni(funcName);
            if (table == null) table = EventNative.HandlerTypes();
            string type = e.EventHandlerType.ToString();
            foreach (string row in table) {
                if (String.Compare(type, row) != 0) continue;
                EventHandlerClass h = new EventHandlerClass(self, funcName, receiver, method, factory);
                string name = "_" + row.Substring(row.LastIndexOf('.') + 1);
                Delegate d = Delegate.CreateDelegate(e.EventHandlerType, h, name);
                e.AddEventHandler(target, d);
                Remember(target, e, bound, receiver, d);
                return true;
            }
            // A later delegate type of the usual shape (object sender, an
            // EventArgs) takes the general handler: FormClosed, EventHandler<T>.
            MethodInfo invoke = e.EventHandlerType.GetMethod("Invoke");
            ParameterInfo[] ps = invoke == null ? null : invoke.GetParameters();
            if (ps != null && ps.Length == 2 && invoke.ReturnType == typeof(void) &&
                ps[0].ParameterType == typeof(object) && typeof(EventArgs).IsAssignableFrom(ps[1].ParameterType)) {
                EventHandlerClass h = new EventHandlerClass(self, funcName, receiver, method, factory);
                Delegate d = Delegate.CreateDelegate(e.EventHandlerType, h,
                    typeof(EventHandlerClass).GetMethod("_EventHandler"), false);
                if (d != null) {
                    e.AddEventHandler(target, d);
                    Remember(target, e, bound, receiver, d);
                    return true;
                }
                h.FuncName = IntPtr.Zero;  // freed below, not by the finalizer
                GC.SuppressFinalize(h);
            }
            // Any other delegate type (Action<int>, a delegate of the
            // library's own): a handler of that type that ignores what the
            // event passes and answers its return type's zero.
            if (invoke != null) {
                EventHandlerClass h = new EventHandlerClass(self, funcName, receiver, method, factory);
                Delegate d = AnyShape(e.EventHandlerType)(h);
                e.AddEventHandler(target, d);
                Remember(target, e, bound, receiver, d);
                return true;
            }
        } catch (Exception x) {
            Bridge.Fail(x);
        }
        EventNative.FreeName(funcName);
        return false;
    }

    // What Bind attached to each object's events, so that a method removed
    // takes its handler with it (the object keeps its entries only as long
    // as it lives).
    sealed class Binding {
        public EventInfo Event;
        public string Name;
        public IntPtr Receiver;
        public Delegate Handler;
    }

    static readonly ConditionalWeakTable<object, List<Binding>> bindings =
        new ConditionalWeakTable<object, List<Binding>>();

    static void Remember(object target, EventInfo e, string name, IntPtr receiver, Delegate d) {
        List<Binding> list = bindings.GetOrCreateValue(target);
        lock (list) list.Add(new Binding { Event = e, Name = name, Receiver = receiver, Handler = d });
    }

    // Forgets the bindings of the method `name` of `receiver` to the event
    // of target and detaches their handlers; true when there were any.
    static bool Take(object target, EventInfo e, string name, IntPtr receiver) {
        List<Binding> list;
        if (!bindings.TryGetValue(target, out list)) return false;
        List<Binding> taken = new List<Binding>();
        lock (list) {
            for (int i = 0; i < list.Count; i++) {
                Binding b = list[i];
                if (b.Receiver != receiver || b.Name != name || !b.Event.Equals(e)) continue;
                taken.Add(b);
                list.RemoveAt(i--);
            }
        }
        foreach (Binding b in taken) b.Event.RemoveEventHandler(target, b.Handler);
        return taken.Count > 0;
    }

    // Detaches the handlers Bind attached for the method `funcName` (the
    // caller's text, read here) of receiver to the event of target; true
    // when there were any. A raise already under way on another thread may
    // still reach the host once.
    public static bool Unbind(object target, object eventInfo, IntPtr funcName, IntPtr receiver) {
        EventInfo e = eventInfo as EventInfo;
        if (e == null || target == null || funcName == IntPtr.Zero) return false;
        try {
            return Take(target, e, Marshal.PtrToStringUni(funcName), receiver);
        } catch (Exception x) {
            Bridge.Fail(x);
            return false;
        }
    }

    // Detaches every handler Bind attached to target's events for methods
    // of receiver (a host object that ends: a later raise would find no
    // method, or another object at its address).
    public static void UnbindAll(object target, IntPtr receiver) {
        List<Binding> list;
        if (target == null || !bindings.TryGetValue(target, out list)) return;
        List<Binding> taken = new List<Binding>();
        lock (list) {
            for (int i = 0; i < list.Count; i++) {
                if (list[i].Receiver != receiver) continue;
                taken.Add(list[i]);
                list.RemoveAt(i--);
            }
        }
        try {
            foreach (Binding b in taken) b.Event.RemoveEventHandler(target, b.Handler);
        } catch (Exception x) {
            Bridge.Fail(x);
        }
    }

    EventHandlerClass(IntPtr self, IntPtr funcName, IntPtr receiver, IntPtr method, IntPtr factory) {
        This = self;
        FuncName = funcName;
        Receiver = receiver;
        pMethod = method;
        Factory = factory;
    }

    ~EventHandlerClass() {
        EventNative.FreeName(FuncName);
    }

    // A compiled maker of handlers per delegate type, for AnyShape.
    static readonly Dictionary<Type, Func<EventHandlerClass, Delegate>> makers =
        new Dictionary<Type, Func<EventHandlerClass, Delegate>>();

    static Func<EventHandlerClass, Delegate> AnyShape(Type type) {
        Func<EventHandlerClass, Delegate> maker;
        lock (makers) {
            if (makers.TryGetValue(type, out maker)) return maker;
        }
        MethodInfo invoke = type.GetMethod("Invoke");
        ParameterInfo[] ps = invoke.GetParameters();
        System.Linq.Expressions.ParameterExpression handler =
            System.Linq.Expressions.Expression.Parameter(typeof(EventHandlerClass), "handler");
        System.Linq.Expressions.ParameterExpression[] parameters = new System.Linq.Expressions.ParameterExpression[ps.Length];
        for (int i = 0; i < ps.Length; i++)
            parameters[i] = System.Linq.Expressions.Expression.Parameter(ps[i].ParameterType, ps[i].Name);
        System.Linq.Expressions.Expression raise =
            System.Linq.Expressions.Expression.Call(handler, typeof(EventHandlerClass).GetMethod("_Raise"));
        System.Linq.Expressions.Expression body = invoke.ReturnType == typeof(void)
            ? raise
            : System.Linq.Expressions.Expression.Block(invoke.ReturnType, raise,
                                                       System.Linq.Expressions.Expression.Default(invoke.ReturnType));
        System.Linq.Expressions.LambdaExpression inner = System.Linq.Expressions.Expression.Lambda(type, body, parameters);
        maker = System.Linq.Expressions.Expression.Lambda<Func<EventHandlerClass, Delegate>>(
            System.Linq.Expressions.Expression.Convert(inner, typeof(Delegate)), handler).Compile();
        lock (makers) {
            makers[type] = maker;
        }
        return maker;
    }

    public void _Raise() { Raise(); }

    void Raise() {
        // A failure of the host's call stays in the host's error slot: it
        // never becomes an exception in the code that raised the event.
        EventNative.Raise(Receiver, This, pMethod, FuncName);
    }

    public void _EventHandler(object sender, EventArgs e) { Raise(); }
    public void _ColumnClickEventHandler(object sender, ColumnClickEventArgs e) { Raise(); }
    public void _ContentsResizedEventHandler(object sender, ContentsResizedEventArgs e) { Raise(); }
    public void _ControlEventHandler(object sender, ControlEventArgs e) { Raise(); }
    public void _ConvertEventHandler(object sender, ConvertEventArgs e) { Raise(); }
    public void _DateRangeEventHandler(object sender, DateRangeEventArgs e) { Raise(); }
    public void _DragEventHandler(object sender, DragEventArgs e) { Raise(); }
    public void _DrawItemEventHandler(object sender, DrawItemEventArgs e) { Raise(); }
    public void _GiveFeedbackEventHandler(object sender, GiveFeedbackEventArgs e) { Raise(); }
    public void _HelpEventHandler(object sender, HelpEventArgs e) { Raise(); }
    public void _InputLanguageChangedEventHandler(object sender, InputLanguageChangedEventArgs e) { Raise(); }
    public void _InvalidateEventHandler(object sender, InvalidateEventArgs e) { Raise(); }
    public void _ItemChangedEventHandler(object sender, ItemChangedEventArgs e) { Raise(); }
    public void _ItemCheckEventHandler(object sender, ItemCheckEventArgs e) { Raise(); }
    public void _ItemDragEventHandler(object sender, ItemDragEventArgs e) { Raise(); }
    public void _KeyEventHandler(object sender, KeyEventArgs e) { Raise(); }
    public void _KeyPressEventHandler(object sender, KeyPressEventArgs e) { Raise(); }
    public void _LabelEditEventHandler(object sender, LabelEditEventArgs e) { Raise(); }
    public void _LayoutEventHandler(object sender, LayoutEventArgs e) { Raise(); }
    public void _LinkClickedEventHandler(object sender, LinkClickedEventArgs e) { Raise(); }
    public void _LinkLabelLinkClickedEventHandler(object sender, LinkLabelLinkClickedEventArgs e) { Raise(); }
    public void _MeasureItemEventHandler(object sender, MeasureItemEventArgs e) { Raise(); }
    public void _MouseEventHandler(object sender, MouseEventArgs e) { Raise(); }
    public void _NavigateEventHandler(object sender, NavigateEventArgs e) { Raise(); }
    public void _NodeLabelEditEventHandler(object sender, NodeLabelEditEventArgs e) { Raise(); }
    public void _PaintEventHandler(object sender, PaintEventArgs e) { Raise(); }
    public void _PropertyTabChangedEventHandler(object sender, PropertyTabChangedEventArgs e) { Raise(); }
    public void _PropertyValueChangedEventHandler(object sender, PropertyValueChangedEventArgs e) { Raise(); }
    public void _QueryAccessibilityHelpEventHandler(object sender, QueryAccessibilityHelpEventArgs e) { Raise(); }
    public void _QueryContinueDragEventHandler(object sender, QueryContinueDragEventArgs e) { Raise(); }
    public void _ScrollEventHandler(object sender, ScrollEventArgs e) { Raise(); }
    public void _SelectedGridItemChangedEventHandler(object sender, SelectedGridItemChangedEventArgs e) { Raise(); }
    public void _SplitterEventHandler(object sender, SplitterEventArgs e) { Raise(); }
    public void _ToolBarButtonClickEventHandler(object sender, ToolBarButtonClickEventArgs e) { Raise(); }
    public void _TreeViewEventHandler(object sender, TreeViewEventArgs e) { Raise(); }
    public void _UICuesEventHandler(object sender, UICuesEventArgs e) { Raise(); }
}

}  // namespace Teasel

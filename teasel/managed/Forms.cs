// Teasel.Bridge: Windows Forms' pending work run on the calling thread,
// without loading Windows Forms before a form exists.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;

namespace Teasel {

public static partial class Bridge {
    // Lets Windows Forms handle what waits for the calling thread's windows;
    // the number of forms open, or -1 while no form was ever made.
    public static int PumpWindows() {
        if (!formsLoaded) {
            foreach (Assembly a in AppDomain.CurrentDomain.GetAssemblies())
                if (a.GetName().Name == "System.Windows.Forms") formsLoaded = true;
            if (!formsLoaded) return -1;
        }
        try {
            return Pump();
        } catch (Exception e) {
            Fail(e);
            return -1;
        }
    }

    static bool formsLoaded;

    // Kept apart so that Windows Forms is loaded only once a form exists.
    [MethodImplAttribute(MethodImplOptions.NoInlining)]
    static int Pump() {
        System.Windows.Forms.Application.DoEvents();
        return System.Windows.Forms.Application.OpenForms.Count;
    }
}

}  // namespace Teasel

// The examples' own .NET classes, built into examples.dll beside holm.
// A script makes them reachable with the root object's LoadDotNETLibrary.
using System;
using System.Collections.Generic;

namespace Holm.Examples {

// A small class with state, overloads, a property and an event.
public class Thermostat {
    double target = 20.0;
    readonly List<double> readings = new List<double>();

    public event EventHandler TooCold;

    public Thermostat() {}
    public Thermostat(double target) { this.target = target; }

    public double Target { get { return target; } set { target = value; } }
    public int Readings { get { return readings.Count; } }

    // A reading below the target raises TooCold.
    public void Record(double celsius) {
        readings.Add(celsius);
        if (celsius < target && TooCold != null) TooCold(this, EventArgs.Empty);
    }
    public void Record(int celsius) { Record((double)celsius); }

    public double Average() {
        if (readings.Count == 0) throw new InvalidOperationException("no readings yet");
        double sum = 0;
        foreach (double r in readings) sum += r;
        return sum / readings.Count;
    }

    public static string Describe(double celsius) {
        return celsius < 15 ? "cold" : celsius < 25 ? "mild" : "warm";
    }
}

// .NET code reaching into the script world through Teasel.Script: objects
// by class name (a Java one or any other the host knows), their methods
// called with argument texts, and one of its own methods installed on a
// script object.
public class Scripted {
    // Makes a list of the given class (java.util.ArrayList, ...), fills it
    // through the script world and returns its reference text.
    public string MakeList(string className, string first, string second) {
        string list = Teasel.Script.NewObject(className, "");
        if (list == "") return "";
        Teasel.Script.Invoke("obj_0", list, "add", "\"" + first + "\"");
        Teasel.Script.Invoke("obj_0", list, "add", "\"" + second + "\"");
        return list;
    }

    // Gives the script object `target` a method `describe` whose body is
    // Describe below.
    public void Teach(string target) {
        Teasel.Script.Delegate(target, "describe", "System.String caller,System.String name,System.String args", 0,
                               this, "Describe");
    }

    // Called with the caller's reference, this method's name and the
    // script's arguments as one text.
    public string Describe(string caller, string name, string args) {
        return name + " got (" + args + ")";
    }
}

}

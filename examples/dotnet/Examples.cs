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

}

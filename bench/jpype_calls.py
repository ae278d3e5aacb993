"""The same four cases as lua_calls.lua through JPype on the same JVM."""
import sys
import time

import jpype

n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
# Debian keeps JPype's own jar in /usr/share/java.
# -Xrs as the other columns' JVMs have it.
jpype.startJVM(sys.argv[1] + "/lib/server/libjvm.so", "-Xrs", classpath=["/usr/share/java/org.jpype.jar"])
System = jpype.JClass("java.lang.System")
print("# JPype %s: JVM %s %s, options %s" % (jpype.__version__, System.getProperty("java.vm.name"),
      System.getProperty("java.vm.version"),
      jpype.JClass("java.lang.management.ManagementFactory").getRuntimeMXBean().getInputArguments()))
ArrayList = jpype.JClass("java.util.ArrayList")
JString = jpype.JClass("java.lang.String")
StringBuilder = jpype.JClass("java.lang.StringBuilder")
lst = ArrayList()
text = JString("some text to search in")


def case(name, iterations, body):
    body(min(1000, iterations))  # warm up, as the Lua column does
    t0 = time.perf_counter()
    own = body(iterations)  # a body that times itself returns its seconds
    print("%-38s %10.1f" % (name, (own if own is not None else time.perf_counter() - t0) * 1e9 / iterations))


def empty(k):
    for _ in range(k):
        pass


def trivial(k):
    for _ in range(k):
        len(())


def size(k):
    for _ in range(k):
        lst.size()


def index_int(k):
    for _ in range(k):
        text.indexOf(120)


def create(k):
    for _ in range(k):
        StringBuilder()


def index_str(k):
    for _ in range(k):
        text.indexOf("search")


case("baseline: empty loop", n, empty)
case("baseline: trivial C function call", n, trivial)
case("instance call ArrayList.size()", n, size)
case("int -> int String.indexOf(int)", n, index_int)
case("new StringBuilder()", n // 10, create)
case("String.indexOf(String)", n, index_str)

Integer = jpype.JClass("java.lang.Integer")


def parse_int(k):
    for _ in range(k):
        Integer.parseInt("123")


case("static Integer.parseInt(String)", n, parse_int)


def iterator(k):
    for _ in range(k):
        lst.iterator()


@jpype.JImplements("java.util.Comparator")
class ByValue:
    @jpype.JOverride
    def compare(self, a, b):
        return a - b

    @jpype.JOverride
    def equals(self, other):
        return self is other


Collections = jpype.JClass("java.util.Collections")
Random = jpype.JClass("java.util.Random")
by_value = ByValue()


def sort(k):
    total = 0.0
    for _ in range(k):
        data = ArrayList()
        for i in range(10000):
            data.add(jpype.JInt(i))
        Collections.shuffle(data, Random(1))
        t0 = time.perf_counter()
        Collections.sort(data, by_value)
        total += time.perf_counter() - t0
    return total


case("interface result list:iterator()", n, iterator)
case("Collections.sort 10k, Lua Comparator", max(1, n // 100000) * 10, sort)

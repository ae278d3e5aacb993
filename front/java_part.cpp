// What the Java bridge (sorrel) adds to the Lua module: its start-up options
// (class path, Java home), the exports through which its values become Lua
// values, its windows, and holm.proxy, holm.array and
// holm.bytes. The only file of the front end that knows Java.

#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front.h"
#include "holm/host/wtext.h"
#include "holm/platform/platform.h"
#include "sorrel/sorrel.h"

namespace holm::cli {

namespace {

namespace pf = holm::platform;

decltype(&SorrelNewArray) g_newArray = nullptr;
decltype(&SorrelProxy) g_proxy = nullptr;

// The bridge searches PATH for a VM when no registry names one: the Java
// home whose bin goes in front of PATH is the one given, else $JAVA_HOME,
// else the first of Debian's default-java and the build's JDK that has a
// VM; "" when none.
std::string ChooseJavaHome(std::string javaHome) {
    if (javaHome.empty())
        if (const char* h = pf::GetEnv("JAVA_HOME")) javaHome = h;
    for (const char* fallback : {"/usr/lib/jvm/default-java", HOLM_JDK}) {
        if (!javaHome.empty()) break;
        if (pf::IsReadableFile((std::string(fallback) + "/lib/server/libjvm.so").c_str())) javaHome = fallback;
    }
    return javaHome;
}

// holm.load("sorrel", {classpath = ..., java_home = ...}) or a class path.
bool Prepare(lua_State* L, std::u16string* text, std::string* err) {
    std::string javaHome;
    if (lua_istable(L, 2)) {
        lua_getfield(L, 2, "classpath");
        const bool bad = !lua_isstring(L, -1) && !lua_isnil(L, -1);
        if (lua_isstring(L, -1)) *text = Wide(L, -1);
        lua_pop(L, 1);
        if (bad) {
            *err = "classpath must be a string";
            return false;
        }
        lua_getfield(L, 2, "java_home");
        if (lua_isstring(L, -1)) javaHome = lua_tostring(L, -1);
        lua_pop(L, 1);
    } else if (lua_isstring(L, 2)) {
        *text = Wide(L, 2);
    }
    if (pf::GetEnv("HOLM_REGISTRY")) return true;
    javaHome = ChooseJavaHome(javaHome);
    const char* path = pf::GetEnv("PATH");
    if (!pf::SetEnv("PATH", (javaHome + "/bin" + (path ? std::string(":") + path : std::string())).c_str())) {
        *err = "cannot set PATH for the JVM";
        return false;
    }
    return true;
}

// Help texts: the bridge writes its members' types in Java's terms. The
// bridge's own fields (the class, the class name) have no type text and are
// left out ("-").
int32_t (*g_describeMethod)(const hMethod*, char*, int32_t) = nullptr;
int32_t (*g_describeField)(const hField*, char*, int32_t) = nullptr;

std::string DescribeMethod(_hobject*, const hMethod* m) {
    if (!g_describeMethod) return "";
    char buf[1024];
    return g_describeMethod(m, buf, sizeof buf) > 0 ? std::string(buf) : std::string();
}

std::string DescribeField(_hobject*, const hField* f) {
    if (!f->typeText || !*f->typeText) return "-";
    if (!g_describeField) return "";
    char buf[1024];
    return g_describeField(f, buf, sizeof buf) > 0 ? std::string(buf) : std::string();
}

// A result or field of Java type boolean: its descriptor says Z.
bool ReturnsBoolean(const hMethod* m) {
    if (!m || !m->signature) return false;
    const wchar16* close = nullptr;
    for (const wchar16* p = m->signature; *p; ++p)
        if (*p == u')') close = p;
    return close && close[1] == u'Z' && close[2] == 0;
}

bool FieldIsBoolean(const hField* f) { return f->typeText && std::u16string(f->typeText) == u"Z"; }

// Java exceptions as error values: the bridge keeps the exception behind
// its last error on each thread.
decltype(&SorrelThrown) g_thrown = nullptr;
decltype(&SorrelCallerTakesError) g_callerTakesError = nullptr;
decltype(&SorrelOnUncaughtScriptError) g_onUncaught = nullptr;

bool Thrown(const std::string& text, hValue* out) { return g_thrown && g_thrown(text.c_str(), out) == 1; }

bool CallerTakesJavaError() { return g_callerTakesError && g_callerTakesError() == 1; }

void Closing() {
    if (g_onUncaught) g_onUncaught(nullptr);
}

// The bridge's exports by name, typed by their declarations.
#define SORREL_EXPORT(name) reinterpret_cast<decltype(&::name)>(pf::GetProcAddress(library, #name))

void Loaded(void* library, ValueHooks* hooks) {
    hooks->takeReference = SORREL_EXPORT(SorrelTakeReference);
    hooks->releaseReference = SORREL_EXPORT(SorrelReleaseReference);
    g_javaPart.sameObject = SORREL_EXPORT(SorrelSameObject);
    g_javaPart.arrays = {SORREL_EXPORT(SorrelArrayLength), SORREL_EXPORT(SorrelArrayGet), SORREL_EXPORT(SorrelArraySet)};
    hooks->arrayBytes = SORREL_EXPORT(SorrelArrayBytes);
    hooks->returnsBoolean = ReturnsBoolean;
    hooks->fieldIsBoolean = FieldIsBoolean;
    g_newArray = SORREL_EXPORT(SorrelNewArray);
    g_proxy = SORREL_EXPORT(SorrelProxy);
    g_describeMethod = SORREL_EXPORT(SorrelDescribeMethod);
    g_describeField = SORREL_EXPORT(SorrelDescribeField);
    // Lua's booleans and numbers are kinds of their own (0 is true): the
    // bridge keeps them apart as Java does.
    if (auto useScriptRules = SORREL_EXPORT(SorrelUseScriptRules)) useScriptRules(1);
    g_thrown = SORREL_EXPORT(SorrelThrown);
    g_callerTakesError = SORREL_EXPORT(SorrelCallerTakesError);
    g_onUncaught = SORREL_EXPORT(SorrelOnUncaughtScriptError);
    g_javaPart.thrown = Thrown;
    g_javaPart.thrownField = "java";
    g_javaPart.callerTakesError = CallerTakesJavaError;
    g_javaPart.closing = Closing;
    // A script function's error that ends a Java thread uncaught is reported
    // as other threads' errors are.
    if (g_onUncaught) g_onUncaught(ReportUncaughtError);
}
#undef SORREL_EXPORT

// Java windows on screen: the peer counts them (-1 when none exists).
int ShowingWindows() {
    _hobject* bridge = HolmFindClass(u"LBridge");
    if (!bridge) {
        TakeHostError();
        return -2;
    }
    hEnv* env = HolmEnv();
    hAutoArg none;
    hValue r;
    env->table->Invoke(env, nullptr, bridge, nullptr, nullptr, 0, u"showingWindows", &none, &r);
    if (HolmHasError()) {
        TakeHostError();
        return -2;
    }
    return r.AsInt();
}

// holm.proxy(interface, tableOrFunction): a Java object implementing the
// interface whose methods run the table's functions by name (a single
// function takes every abstract method).
int Proxy(lua_State* L) {
    const char* iface = luaL_checkstring(L, 1);
    luaL_argexpected(L, lua_istable(L, 2) || lua_isfunction(L, 2), 2, "table or function");
    if (!g_proxy) return luaL_error(L, "holm.proxy: load the Java bridge first (holm.load(\"sorrel\"))");
    // Only functions under string keys, checked before anything is made.
    if (lua_istable(L, 2)) {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            if (lua_type(L, -2) != LUA_TSTRING || !lua_isfunction(L, -1))
                return luaL_argerror(L, 2, "the table must map method names to functions");
            lua_pop(L, 1);
        }
    }
    _hobject* obj = HolmNewPlainObject();
    if (!obj) return luaL_error(L, "holm.proxy: cannot make a host object");
    HolmRetain(obj);
    if (lua_isfunction(L, 2)) {
        AttachFunction(L, obj, u"__call", 2, false);
    } else {
        lua_pushnil(L);
        while (lua_next(L, 2)) {
            AttachFunction(L, obj, Wide(L, -2), -1, false);
            lua_pop(L, 1);
        }
    }
    int n;
    {
        hValue out;
        TakeHostError();
        if (g_proxy(obj, iface, &out)) {
            n = PushValue(L, &out, false);  // the proxy keeps the host object
        } else {
            PushError(L, "holm.proxy: " + TakeHostError());
            n = -1;
        }
    }
    g_pendingRelease.push_back(obj);
    return n < 0 ? lua_error(L) : n;
}

// holm.array(type, n) / holm.array(type, table): a new Java array of the
// element type ("int", "java.lang.String", "double[]"), n elements zero or
// null, or the table's values.
int Array(lua_State* L) {
    const char* type = luaL_checkstring(L, 1);
    if (!g_newArray) return luaL_error(L, "holm.array: load the Java bridge first (holm.load(\"sorrel\"))");
    const bool fromTable = lua_istable(L, 2);
    const lua_Integer length = fromTable ? 0 : luaL_checkinteger(L, 2);
    if (length < 0 || length > INT32_MAX) return luaL_argerror(L, 2, "a length from 0 to 2147483647 expected");
    int n;
    {
        std::string err;
        ValueArena arena;
        hValue list, out;
        if (fromTable && !ToValue(L, 2, &list, &err, false, nullptr, &arena)) {
            err = "bad argument #2 to 'array' (" + err + ")";
        } else if (!g_newArray(type, int32_t(length), fromTable ? &list : nullptr, &out)) {
            err = "holm.array: " + TakeHostError();
        }
        if (err.empty()) {
            n = PushValue(L, &out, false);
        } else {
            PushError(L, err);
            n = -1;
        }
    }
    return n < 0 ? lua_error(L) : n;
}

// holm.bytes(byteArray): the bytes of a Java byte[] as a Lua string.
int Bytes(lua_State* L) {
    LuaObject* o = CheckObject(L, 1);
    const int32_t n = g_front.hooks.arrayBytes ? g_front.hooks.arrayBytes(o->obj, nullptr, 0) : -1;
    if (n < 0) return luaL_argerror(L, 1, "a Java byte array expected");
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, size_t(n));
    g_front.hooks.arrayBytes(o->obj, p, n);
    luaL_pushresultsize(&b, size_t(n));
    return 1;
}


void Extend(lua_State* L) {
    const luaL_Reg functions[] = {{"proxy", Proxy}, {"array", Array}, {"bytes", Bytes}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
}

}  // namespace

// Java's collections: a List (told by listIterator) indexed through get,
// set, add and size; a Map walked by its entries, an Iterable, an Iterator
// or an Enumeration counted from 1.
const char kJavaPairs[] = R"lua(
return function(obj, hasmethod)
  local it
  if hasmethod(obj, "entrySet") then
    it = obj:entrySet():iterator()
    return function() if it:hasNext() then local e = it:next(); return e:getKey(), e:getValue() end end
  end
  if hasmethod(obj, "iterator") then it = obj:iterator()
  elseif hasmethod(obj, "hasNext") then it = obj end
  if it then
    local i = 0
    return function() if it:hasNext() then i = i + 1; return i, it:next() end end
  end
  if hasmethod(obj, "hasMoreElements") then
    local i = 0
    return function() if obj:hasMoreElements() then i = i + 1; return i, obj:nextElement() end end
  end
end
)lua";

// The libjvm.so holm.load("sorrel") would load, found as the bridge looks
// for it (the registry file's JavaHome, the system's library search, then
// PATH with the chosen Java home's bin in front), without starting a VM;
// `how` says which rule found it. "" when none would be found.
std::string JavaVmToUse(std::string* how) {
    if (pf::GetEnv("HOLM_REGISTRY")) {
        pf::HKEY key = nullptr, sub = nullptr;
        char version[60] = {}, home[300] = {};
        pf::DWORD type = 0, bytes = sizeof version - 1;
        bool found = false;
        if (pf::RegOpenKeyExA(pf::HKEY_LOCAL_MACHINE, "Software\\JavaSoft\\Java Runtime Environment", 0,
                              pf::KEY_READ, &key) == pf::ERROR_SUCCESS) {
            if (pf::RegQueryValueExA(key, "CurrentVersion", nullptr, &type, reinterpret_cast<uint8_t*>(version),
                                     &bytes) == pf::ERROR_SUCCESS &&
                pf::RegOpenKeyExA(key, version, 0, pf::KEY_READ, &sub) == pf::ERROR_SUCCESS) {
                bytes = sizeof home - 1;
                found = pf::RegQueryValueExA(sub, "JavaHome", nullptr, &type, reinterpret_cast<uint8_t*>(home),
                                             &bytes) == pf::ERROR_SUCCESS;
                pf::RegCloseKey(sub);
            }
            pf::RegCloseKey(key);
        }
        const std::string vm = std::string(home) + "/lib/server/libjvm.so";
        if (found && pf::IsReadableFile(vm.c_str())) {
            *how = std::string("JavaHome of the registry file ") + pf::GetEnv("HOLM_REGISTRY");
            return vm;
        }
    }
    // Loaded to ask the loader, never started (only --version asks, and exits).
    if (void* h = dlopen("libjvm.so", RTLD_LAZY | RTLD_LOCAL)) {
        std::string file;
        if (const link_map* map = nullptr; dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) file = map->l_name;
        *how = "the system's library search";
        return file;
    }
    std::string path;
    std::string home;
    if (!pf::GetEnv("HOLM_REGISTRY")) {
        home = ChooseJavaHome("");
        if (!home.empty()) path = home + "/bin";
    }
    if (const char* p = pf::GetEnv("PATH")) path += (path.empty() ? "" : ":") + std::string(p);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string entry = path.substr(start, end - start);
        for (const char* tail : {"/libjvm.so", "/../lib/server/libjvm.so"}) {
            const std::string candidate = entry + tail;
            if (!entry.empty() && pf::IsReadableFile(candidate.c_str())) {
                char real[PATH_MAX];
                *how = !home.empty() && entry == home + "/bin" ? "the Java home " + home : "PATH";
                return realpath(candidate.c_str(), real) ? std::string(real) : candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

BridgePart g_javaPart{"sorrel",       Prepare, Loaded, ShowingWindows, Extend, nullptr,
                      DescribeMethod, DescribeField,
                      {"toString", "size", {"get", "set", "add", "size"}, {"listIterator", "get", "size"}, kJavaPairs}, {}};

}  // namespace holm::cli

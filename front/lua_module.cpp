// The holm module for an existing Lua 5.4: `local holm = require("holm")`
// in lua5.4 or any application that embeds Debian's liblua5.4 gives the API
// of the holm command. One Lua state per process may open it.
//
// What the application owns stays its own: the state (the module lets go of
// the bridges' objects when the state is closed), its threads (the thread
// that opened the module runs the script; events from the runtimes' threads
// run while it waits in holm.run(), holm.sleep() or a bridge's call), its
// signal handlers (the JVM runs with -Xrs; Mono chains signals) and its
// exit (the module registers nothing for it).
#include <lua.hpp>

#include <dlfcn.h>

#include <string>

#include "lua_host.h"

namespace {

// The directory of this module's file.
std::string ModuleDir() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleDir), &info) || !info.dli_fname) return ".";
    const std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

int StateEnding(lua_State*) {
    holm::cli::HolmStateEnding();
    return 0;
}

const char kSentinelKey = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_holm(lua_State* L) {
    if (!holm::cli::HolmIsOpen()) {
        // Plug-ins beside the module (the build tree), then where the install
        // puts them.
        const std::string dir = ModuleDir();
        holm::cli::OpenHolm(L, dir + ":" + dir + "/" HOLM_MODULE_PLUGIN_RELDIR, dir);
        // A value of the registry whose collection (the state's close) ends
        // the module's use of it.
        lua_newuserdatauv(L, 0, 0);
        lua_newtable(L);
        lua_pushcfunction(L, StateEnding);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kSentinelKey);
    } else {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kSentinelKey);
        const bool same = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!same) return luaL_error(L, "holm: another Lua state of this process has the module open");
    }
    lua_getglobal(L, "holm");
    return 1;
}

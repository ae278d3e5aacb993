// holm: runs Lua scripts against the bridges of the stand-in host.
#include <lua.hpp>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "lua_host.h"

namespace {

// Printed to stdout on -h and --help (exit 0), and appended after each option error on stderr
// (exit 2).
const char kUsage[] =
    "usage: holm [options] script.lua [args...]\n"
    "       holm [options] -e 'code' [args...]\n"
    "       holm [options]                 (interactive prompt)\n"
    "options:\n"
    "  -e CODE           run CODE instead of a script\n"
    "  -P, --plugins DIR look for plug-ins in DIR first (may be repeated)\n"
    "  -h, --help        show this text\n"
    "  -v, --version     show the version\n"
    "A script named '-' is read from standard input.\n";

std::string ProgramDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // When readlink fails, plug-ins are looked up relative to the working directory instead.
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string dir(buf);
    // Keeps everything before the last slash. For example, /opt/h/bin/holm gives /opt/h/bin.
    return dir.substr(0, dir.rfind('/'));
}

// Plug-ins sit next to the binary in the build tree, and in the library
// directory's holm/ when installed.
std::string DefaultPluginDirs() {
    const std::string dir = ProgramDir();
    // HOLM_PLUGIN_RELDIR must be a string literal, because it is pasted onto "/". With dir
    // /opt/h/bin this gives "/opt/h/bin:/opt/h/bin/" followed by that relative path.
    return dir + ":" + dir + "/" HOLM_PLUGIN_RELDIR;
}

// arg[0] is the script, arg[1..] its arguments, as the standalone lua does.
void SetArgs(lua_State* L, const char* script, const std::vector<std::string>& args) {
    // Reserves one array slot per argument and one hash slot, because index 0 is not stored in
    // Lua's array part.
    lua_createtable(L, int(args.size()), 1);
    lua_pushstring(L, script);
    lua_rawseti(L, -2, 0);
    for (size_t i = 0; i < args.size(); ++i) {
        lua_pushstring(L, args[i].c_str());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    lua_setglobal(L, "arg");
}

// A failed load leaves its message on the stack, so it is printed and popped. A loaded chunk also
// gets the arguments as its varargs (...) and returns no values.
int RunChunk(lua_State* L, int loadStatus, const std::vector<std::string>& args) {
    if (loadStatus != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return 1;
    }
    for (const auto& a : args) lua_pushstring(L, a.c_str());
    return holm::cli::RunProtected(L, int(args.size()), 0);
}

void Repl(lua_State* L) {
    // The prompt and the final newline appear only when stdin is a terminal, so piped input
    // produces just the results.
    const bool tty = isatty(0);
    std::string line;
    while (true) {
        if (tty) {
            std::fputs("> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        if (line.empty()) continue;
        // An expression prints its values; anything else runs as a statement.
        std::string expr = "return " + line;
        // The saved height lets the loop count the chunk's results and drop them afterwards.
        int top = lua_gettop(L);
        // "1+2" loads as "return 1+2", but "x = 1" fails as an expression, so its error is popped
        // and the line is loaded again as a statement.
        if (luaL_loadbuffer(L, expr.c_str(), expr.size(), "=stdin") != LUA_OK) {
            lua_pop(L, 1);
            if (luaL_loadbuffer(L, line.c_str(), line.size(), "=stdin") != LUA_OK) {
                std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
                lua_pop(L, 1);
                continue;
            }
        }
        if (holm::cli::RunProtected(L, 0, LUA_MULTRET) != 0) continue;
        const int n = lua_gettop(L) - top;
        if (n > 0) {
            lua_getglobal(L, "print");
            // Placing print below the n results calls it with exactly those values as its
            // arguments.
            lua_insert(L, top + 1);
            holm::cli::RunProtected(L, n, 0);
        }
        lua_settop(L, top);
    }
    if (tty) std::fputs("\n", stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string code;
    bool haveCode = false;
    std::string pluginDirs;
    // After the loop, i indexes the first argument that is not an option, or equals argc.
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--version") == 0) {
            std::printf("holm %s (%s)\n", HOLM_VERSION, LUA_RELEASE);
            return 0;
        }
        if (std::strcmp(a, "-e") == 0 || std::strcmp(a, "-P") == 0 || std::strcmp(a, "--plugins") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "holm: %s needs an argument\n%s", a, kUsage);
                return 2;
            }
            // "--plugins" has '-' at index 1, so only -e lands here. A repeated -e replaces the
            // earlier code.
            if (a[1] == 'e') {
                code = argv[++i];
                haveCode = true;
            } else {
                // Each directory ends with ':', so the user's directories come before the defaults
                // added after the loop.
                pluginDirs += std::string(argv[++i]) + ":";
            }
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        // A lone "-" is not an option: it names stdin as the script.
        if (a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "holm: unknown option '%s'\n%s", a, kUsage);
            return 2;
        }
        // Parsing stops at the script name, so later arguments reach the script even if they start
        // with '-'.
        break;
    }
    pluginDirs += DefaultPluginDirs();

    lua_State* L = luaL_newstate();
    if (!L) {
        std::fprintf(stderr, "holm: cannot create a Lua state\n");
        return 1;
    }
    luaL_openlibs(L);
    holm::cli::OpenHolm(L, pluginDirs, ProgramDir());

    int status = 0;
    if (haveCode) {
        // With -e there is no script name, so every remaining argument goes to the code.
        std::vector<std::string> args(argv + i, argv + argc);
        SetArgs(L, "-e", args);
        status = RunChunk(L, luaL_loadbuffer(L, code.c_str(), code.size(), "=(command line)"), args);
    } else if (i < argc) {
        const char* script = argv[i];
        std::vector<std::string> args(argv + i + 1, argv + argc);
        SetArgs(L, script, args);
        // Passing nullptr makes luaL_loadfile read standard input.
        status = RunChunk(L, luaL_loadfile(L, std::strcmp(script, "-") == 0 ? nullptr : script), args);
    } else {
        SetArgs(L, "", {});
        Repl(L);
    }
    std::fflush(stdout);
    // The bridges' runtimes stay up until the process ends; the Lua state is
    // closed first so that the objects it holds are released in order.
    holm::cli::CloseHolm(L);
    // The runtimes' own threads (the JVM's, the toolkit's) may still run:
    // leave without running static destructors under them.
    std::fflush(stderr);
    // The exit status is 0 unless RunChunk reported a failure.
    std::_Exit(status);
}

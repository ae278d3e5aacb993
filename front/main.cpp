// holm: runs Lua scripts against the bridges of the stand-in host.
#include <lua.hpp>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "lua_host.h"

#ifdef HOLM_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {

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

// Reads the /proc/self/exe link; readlink does not end the text with a zero, so one byte of the
// buffer is kept for it. For "/usr/bin/holm" this gives "/usr/bin"; if the link cannot be read it
// gives ".".
std::string ProgramDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string dir(buf);
    return dir.substr(0, dir.rfind('/'));
}

// Plug-ins sit next to the binary in the build tree, and in the library
// directory's holm/ when installed.
std::string DefaultPluginDirs() {
    const std::string dir = ProgramDir();
    // The -P directories come before these because main appends this after them. For a binary in
    // /opt/h/bin the result is "/opt/h/bin:/opt/h/bin/" followed by HOLM_PLUGIN_RELDIR.
    return dir + ":" + dir + "/" HOLM_PLUGIN_RELDIR;
}

// arg[0] is the script, arg[1..] its arguments, as the standalone lua does.
void SetArgs(lua_State* L, const char* script, const std::vector<std::string>& args) {
    // The hash part gets one slot because index 0 lies outside Lua's array part. The array part
    // gets args.size() slots for indices 1..n.
    lua_createtable(L, int(args.size()), 1);
    lua_pushstring(L, script);
    lua_rawseti(L, -2, 0);
    for (size_t i = 0; i < args.size(); ++i) {
        lua_pushstring(L, args[i].c_str());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    lua_setglobal(L, "arg");
}

// loadStatus is the result of luaL_loadbuffer or luaL_loadfile, with the chunk or its error on top
// of the stack. The arguments are pushed again so the chunk also receives them as `...`. The
// result, 0 or 1, becomes the process's exit status.
int RunChunk(lua_State* L, int loadStatus, const std::vector<std::string>& args) {
    if (loadStatus != LUA_OK) {
        std::fprintf(stderr, "holm: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return 1;
    }
    for (const auto& a : args) lua_pushstring(L, a.c_str());
    return holm::cli::RunProtected(L, int(args.size()), 0);
}

// Runs one line at the prompt: an expression prints its values; anything
// else runs as a statement.
void RunLine(lua_State* L, const std::string& line) {
    // The line is tried as an expression first, so "1+2" prints 3. "x = 1" does not compile after
    // "return", so it runs as written, and only that second compile error is shown.
    std::string expr = "return " + line;
    int top = lua_gettop(L);
    if (luaL_loadbuffer(L, expr.c_str(), expr.size(), "=stdin") != LUA_OK) {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, line.c_str(), line.size(), "=stdin") != LUA_OK) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            lua_pop(L, 1);
            return;
        }
    }
    if (holm::cli::RunProtected(L, 0, LUA_MULTRET) != 0) return;
    // lua_pcall with LUA_MULTRET leaves every result above `top`. print is slid beneath them so it
    // receives all n of them, and settop then clears whatever is left.
    const int n = lua_gettop(L) - top;
    if (n > 0) {
        lua_getglobal(L, "print");
        lua_insert(L, top + 1);
        holm::cli::RunProtected(L, n, 0);
    }
    lua_settop(L, top);
}

#ifdef HOLM_HAVE_READLINE
// Tab completion at the prompt: after "obj." or "obj:" the members of what
// the name before names (an object's methods and fields, a table's keys);
// inside a string, the class names the script used; else the globals.
lua_State* g_replState = nullptr;

// Takes the word under the cursor and whether it is quoted, and returns the full replacement
// words. For "holm.cl" the pattern splits base "holm", sep "." and start "cl", then offers
// "holm.class" and "holm.clock" from the holm table. Each step of the walk down the base uses
// pcall, so an index that raises offers nothing.
const char kCandidatesChunk[] = R"lua(
local text, quoted = ...
local out = {}
local function offer(prefix, names, start)
  for _, n in ipairs(names) do
    if type(n) == "string" and n:sub(1, #start) == start then out[#out + 1] = prefix .. n end
  end
end
if quoted then offer("", holm.classnames(), text) return out end
local base, sep, start = text:match("^([%a_][%w_%.]*)([%.:])([%w_]*)$")
if not base then
  local names = {}
  for k in pairs(_G) do names[#names + 1] = k end
  offer("", names, text)
  return out
end
local value = _G
for part in base:gmatch("[^%.]+") do
  if type(value) ~= "table" and not holm.isobject(value) then return out end
  local ok, v = pcall(function() return value[part] end)
  if not ok then return out end
  value = v
end
local names = {}
if holm.isobject(value) then
  names = holm.members(value)
elseif type(value) == "table" then
  for k in pairs(value) do names[#names + 1] = k end
end
offer(base .. sep, names, start)
return out
)lua";

// Filled by Complete for each Tab press, then read back one entry at a time by NextCandidate.
std::vector<std::string> g_candidates;

// Readline calls this with state 0 for the first match and nonzero after that, and frees each
// returned copy. Filtering by the typed text already happened in Lua, so the text argument is
// ignored.
char* NextCandidate(const char*, int state) {
    static size_t next = 0;
    if (state == 0) next = 0;
    return next < g_candidates.size() ? strdup(g_candidates[next++].c_str()) : nullptr;
}

char** Complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;  // no file names
    rl_completion_append_character = '\0';  // "obj:size" stays open for "(" or a longer name
    // Keeps readline from closing an open quote after the match, so a class name can be extended
    // further.
    rl_completion_suppress_quote = 1;
    lua_State* L = g_replState;
    g_candidates.clear();
    // Quote characters are also word breaks, so the quote just before the word marks a string even
    // when readline reports none.
    const bool quoted = rl_completion_quote_character != 0 ||
                        (start > 0 && (rl_line_buffer[start - 1] == '"' || rl_line_buffer[start - 1] == '\''));
    const int top = lua_gettop(L);
    if (luaL_loadbuffer(L, kCandidatesChunk, sizeof kCandidatesChunk - 1, "=complete") == LUA_OK) {
        lua_pushstring(L, text);
        lua_pushboolean(L, quoted);
        if (lua_pcall(L, 2, 1, 0) == LUA_OK && lua_istable(L, -1)) {
            const lua_Integer n = luaL_len(L, -1);
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, -1, i);
                if (const char* c = lua_tostring(L, -1)) g_candidates.emplace_back(c);
                lua_pop(L, 1);
            }
        }
    }
    // The stack is restored whether the chunk failed to load, raised an error or returned.
    lua_settop(L, top);
    std::sort(g_candidates.begin(), g_candidates.end());
    // Duplicates are dropped from the sorted list so readline does not show the same name twice.
    g_candidates.erase(std::unique(g_candidates.begin(), g_candidates.end()), g_candidates.end());
    return rl_completion_matches(text, NextCandidate);
}

std::string HistoryFile() {
    const char* home = std::getenv("HOME");
    // With HOME unset or empty, the result is an empty name, which turns history off in Repl.
    return home && *home ? std::string(home) + "/.holm_history" : std::string();
}
#endif

void Repl(lua_State* L) {
#ifdef HOLM_HAVE_READLINE
    if (isatty(0)) {
        // Line editing and history (kept in ~/.holm_history), Tab completion.
        g_replState = L;
        rl_readline_name = "holm";
        rl_attempted_completion_function = Complete;
        rl_completer_quote_characters = const_cast<char*>("\"'");
        rl_completer_word_break_characters = const_cast<char*>(" \t\n\"\\'`@$><=;|&{(,+-*/%^#~[]");
        const std::string history = HistoryFile();
        // read_history fails when the file does not exist yet; writing it creates the file so that
        // append_history has something to append to.
        if (!history.empty() && read_history(history.c_str()) != 0) write_history(history.c_str());
        while (char* raw = readline("> ")) {
            std::string line(raw);
            std::free(raw);
            if (line.empty()) continue;
            add_history(line.c_str());
            // Each line is appended at once, so the history survives a script that ends the
            // process.
            if (!history.empty()) append_history(1, history.c_str());
            RunLine(L, line);
        }
        // The history file is cut to its last 1000 entries only when the prompt ends normally.
        if (!history.empty()) history_truncate_file(history.c_str(), 1000);
        // Moves past the prompt left on screen by end of input (Ctrl-D).
        std::fputs("\n", stdout);
        return;
    }
#endif
    // Without readline, or when input is piped, the prompt shows only on a terminal. Each line
    // still compiles on its own.
    const bool tty = isatty(0);
    std::string line;
    while (true) {
        if (tty) {
            std::fputs("> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) break;
        if (line.empty()) continue;
        RunLine(L, line);
    }
    if (tty) std::fputs("\n", stdout);
}

}  // namespace

// Options are read up to the first word that is not one. After the loop, i indexes the script
// name, or for -e the first script argument.
int main(int argc, char** argv) {
    std::string code;
    bool haveCode = false;
    std::string pluginDirs;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--version") == 0) {
            std::printf("holm %s (%s)\n", HOLM_VERSION, LUA_RELEASE);
            // The runtimes the bridges would use, found as they find them
            // (neither is started).
            std::string how, version;
            const std::string jvm = holm::cli::JavaVmToUse(&how);
            if (jvm.empty()) std::printf("java: no libjvm.so found (set JAVA_HOME or HOLM_REGISTRY)\n");
            else std::printf("java: %s (from %s)\n", jvm.c_str(), how.c_str());
            const std::string mono = holm::cli::MonoToUse(&version);
            if (mono.empty()) std::printf("mono: no libmonosgen-2.0.so.1 found\n");
            else std::printf("mono: %s%s%s%s\n", mono.c_str(), version.empty() ? "" : " (", version.c_str(),
                             version.empty() ? "" : ")");
            std::fflush(stdout);
            // _Exit does not flush stdio, hence the fflush before it; it also skips static
            // destructors and atexit handlers.
            std::_Exit(0);
        }
        // a[1] tells -e apart from -P and --plugins, whose second characters are 'P' and '-'. Each
        // -P adds "DIR:", so repeated directories are searched in the order given.
        if (std::strcmp(a, "-e") == 0 || std::strcmp(a, "-P") == 0 || std::strcmp(a, "--plugins") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "holm: %s needs an argument\n%s", a, kUsage);
                return 2;
            }
            if (a[1] == 'e') {
                code = argv[++i];
                haveCode = true;
            } else {
                pluginDirs += std::string(argv[++i]) + ":";
            }
            continue;
        }
        // Whatever follows "--" is the script, even when it starts with '-'.
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        // A lone "-" is not an option: it names a script read from standard input.
        if (a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "holm: unknown option '%s'\n%s", a, kUsage);
            return 2;
        }
        break;
    }
    // For example, "-P /a -P /b" yields "/a:/b:" followed by the defaults.
    pluginDirs += DefaultPluginDirs();

    lua_State* L = luaL_newstate();
    if (!L) {
        std::fprintf(stderr, "holm: cannot create a Lua state\n");
        return 1;
    }
    // The standard libraries are opened first because OpenHolm reads the globals error, tostring,
    // pairs and string while building its metatables.
    luaL_openlibs(L);
    holm::cli::OpenHolm(L, pluginDirs, ProgramDir());

    int status = 0;
    if (haveCode) {
        // For "holm -e 'print(...)' x y", args is {"x","y"} and arg[0] is "-e".
        std::vector<std::string> args(argv + i, argv + argc);
        SetArgs(L, "-e", args);
        status = RunChunk(L, luaL_loadbuffer(L, code.c_str(), code.size(), "=(command line)"), args);
    } else if (i < argc) {
        const char* script = argv[i];
        std::vector<std::string> args(argv + i + 1, argv + argc);
        SetArgs(L, script, args);
        // luaL_loadfile reads standard input when given null, which is how "-" works.
        status = RunChunk(L, luaL_loadfile(L, std::strcmp(script, "-") == 0 ? nullptr : script), args);
    } else {
        SetArgs(L, "", {});
        Repl(L);
    }
    // stdout is flushed here, before the state closes, because the _Exit that ends main does not
    // flush it.
    std::fflush(stdout);
    // The bridges' runtimes stay up until the process ends; the Lua state is
    // closed first so that the objects it holds are released in order.
    holm::cli::CloseHolm(L);
    // The runtimes' own threads (the JVM's, the toolkit's) may still run:
    // leave without running static destructors under them.
    std::fflush(stderr);
    // status is 1 when loading or running the chunk failed and 0 otherwise; the prompt always
    // leaves it at 0.
    std::_Exit(status);
}

// The Lua face of the stand-in host: the `holm` module through which scripts
// load bridges, make and use objects, and receive events.
#pragma once

#include <string>

struct lua_State;

namespace holm::cli {

// Opens the `holm` module in L (as the global `holm`) and takes the script
// lock for the thread that runs the script. `pluginDirs` are searched, in
// order, for plug-ins named without a path; `programDir` is the directory
// of the holm binary (holm.dir).
void OpenHolm(lua_State* L, const std::string& pluginDirs, const std::string& programDir);

// Closes the state: events arriving later run nothing, and the objects the
// state held are released.
void CloseHolm(lua_State* L);

// For a state the application closes itself (the Lua module): called while
// the state is being closed, after the objects it held were collected.
void HolmStateEnding();
// Whether a state has the module open (one state per process may).
bool HolmIsOpen();

// Runs the chunk on top of the stack with `nargs` arguments above it under a
// traceback handler. Returns 0 on success; otherwise prints the message and
// traceback on standard error and returns 1.
int RunProtected(lua_State* L, int nargs, int nresults);

// For `holm --version`: the libjvm.so that loading the Java bridge would
// load (`how`: the rule that found it) and the Mono library the .NET bridge
// would use (`version`: its build description), found without starting
// either runtime; "" for one that would not be found.
std::string JavaVmToUse(std::string* how);
std::string MonoToUse(std::string* version);

}  // namespace holm::cli

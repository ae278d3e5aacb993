#include "runtime_vars.h"

RuntimeVars_t g_RuntimeVars = {nullptr, nullptr, nullptr};

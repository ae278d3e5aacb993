/*
 * Storage for the host records, all null until SetDefaultVM fills them.
 */
#include "runtime_vars.h"

RuntimeVars_t g_RuntimeVars = {nullptr, nullptr, nullptr};
const wchar16* g_VM_Param = nullptr;

// The host records the .NET bridge core keeps, filled by its SetDefaultVM.
#pragma once

#include "holm/host/host_records.h"

#pragma pack(push, 1)
struct RuntimeVars_t {
    hVM* vm;
    hEnv* env;
    hFactory* factory;
};
#pragma pack(pop)

extern RuntimeVars_t g_RuntimeVars;
// The text the last SetDefaultVM received (nothing reads it).
extern const wchar16* g_VM_Param;

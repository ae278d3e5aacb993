// The operating-system services the bridges use, behind one interface.
//
// The names and contracts follow the Windows calls the bridges were designed
// around; platform_posix.cpp carries them out on Linux. Every system call the
// layer makes goes through the table returned by Syscalls(), so a test can
// make any one of them fail without touching the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "holm/host/wchar16.h"

namespace holm::platform {

using HMODULE = void*;
using DWORD = uint32_t;
using LONG = int32_t;
struct RegKey;
using HKEY = RegKey*;

// ---------------------------------------------------------------------------
// Dynamic libraries.

constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;

// Loads a shared library (dlopen). Returns null on failure; LastLoadError()
// then tells why. Handles are never shared between callers' meanings: each
// successful load must be balanced by FreeLibrary if the caller wants it gone.
HMODULE LoadLibraryA(const char* file);
HMODULE LoadLibraryExA(const char* file, void* reserved, DWORD flags);
// Loads with the library's symbols made global (RTLD_GLOBAL).
HMODULE LoadLibraryGlobal(const char* file);
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);
// A symbol of any library already loaded in the process (the program and its
// global libraries first); null when none exports it.
void* FindLoadedSymbol(const char* name);
// Whether a library is already loaded, without loading it (RTLD_NOLOAD). The
// handle returned must be balanced by FreeLibrary.
HMODULE LoadedLibrary(const char* file);
// The file of the library (or program) that holds the code or data at
// address, as the loader names it; false when none does.
bool ModuleFileOf(const void* address, std::string* file);
// The loader's message for the last failed load on this thread.
std::string LastLoadError();

// Resolves a module file the way the loader would search for it (a name with
// a slash against the working directory, a bare name against the working
// directory and then the library path) without loading it or running any of
// its code. Writes the absolute path; false when no readable regular file.
bool ResolveModuleFile(const wchar16* name, std::u16string* absolutePath);

// ---------------------------------------------------------------------------
// Registry: read-only, kept in a Windows .reg export file named by the
// environment variable HOLM_REGISTRY. No file means no keys.

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

// Opens a key below root (a predefined key or one opened before). Only read
// access is granted. The key is released with RegCloseKey.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD samDesired, HKEY* result);
// Reads a value: with data null, reports type and byte size (a string's size
// counts its terminator); with data too small, ERROR_MORE_DATA and the size.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, uint8_t* data,
                      DWORD* size);
LONG RegCloseKey(HKEY key);

// ---------------------------------------------------------------------------
// Text conversions: the "ANSI code page" is UTF-8.

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// inLen -1 converts through the terminator (and counts it). outCap 0 asks for
// the size needed. Returns the units written, or 0 when the output does not
// fit or the input is invalid under MB_ERR_INVALID_CHARS. Invalid input
// without that flag becomes U+FFFD.
int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* in, int inLen, wchar16* out,
                        int outCap);
int WideCharToMultiByte(unsigned codePage, DWORD flags, const wchar16* in, int inLen, char* out,
                        int outCap, const char* defaultChar, int* usedDefault);

// ---------------------------------------------------------------------------
// Environment, messages, windows.

// Copies the variable with its terminator into buf and returns its length;
// when buf is too small returns the size needed (terminator included) and
// writes nothing; 0 when the variable does not exist.
DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD size);
// The variable's value, or null when it does not exist; valid until the
// environment changes.
const char* GetEnv(const char* name);
// Sets a variable for this process and the programs it starts; false on
// failure. Not to be called while other threads read the environment.
bool SetEnv(const char* name, const char* value);
// True for a readable regular file.
bool IsReadableFile(const char* path);
// The names of the entries of a directory ("." and ".." left out), in the
// order the system gives them; false when it cannot be read.
bool ListDirectory(const char* path, std::vector<std::string>* names);

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;
// Writes "<title>: <text>" as one line on standard error.
int MessageBoxW(void* owner, const wchar16* text, const wchar16* title, unsigned type);

// The X11 top-level window whose title is windowName (UTF-8), searching the
// whole tree below the root; null without a display or when none matches.
// The class name is accepted for the caller's sake but never matched.
void* FindWindowA(const char* className, const char* windowName);

// ---------------------------------------------------------------------------
// The system-call table.

struct SyscallTable {
    void* (*dlopen)(const char* file, int mode);
    void* (*dlsym)(void* handle, const char* name);
    int (*dlclose)(void* handle);
    char* (*dlerror)();
    char* (*getenv)(const char* name);
    int (*setenv)(const char* name, const char* value, int overwrite);
    // The library holding an address (dladdr); 0 when none.
    int (*dladdr)(const void* address, Dl_info* info);
    // Reads a whole file; false when it cannot be opened or read.
    bool (*readFile)(const char* path, std::string* out);
    // True for a readable regular file.
    bool (*isReadableFile)(const char* path);
    // The entries of a directory ("." and ".." left out); false when it
    // cannot be read.
    bool (*listDirectory)(const char* path, std::vector<std::string>* names);
    char* (*getcwd)(char* buf, size_t size);
    // Writes bytes to standard error.
    void (*writeStderr)(const char* data, size_t n);
};

// The live table; tests may replace entries and must restore them.
SyscallTable& Syscalls();
// The table as it was at start.
const SyscallTable& DefaultSyscalls();

}  // namespace holm::platform

// The live table of the library this layer is linked into, exported by
// name so that a test can reach the copy inside a plug-in (each plug-in
// links its own) and make its calls fail.
extern "C" __attribute__((visibility("default"))) holm::platform::SyscallTable* HolmPlatformCalls();

// The platform layer on POSIX: dlopen, a .reg-file registry, UTF-8 as the
// narrow code page, standard error for message boxes, Xlib for windows.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "holm/platform/platform.h"
#include "holm/host/wtext.h"

namespace holm::platform {

// ---------------------------------------------------------------------------
// System-call table.

namespace {

// Reads the file in binary mode. An open failure or a stream error while copying gives false and
// leaves *out untouched.
bool RealReadFile(const char* path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return false;
    *out = ss.str();
    return true;
}

// stat follows links, so a link to a readable regular file counts. Directories and devices do not.
bool RealIsReadableFile(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, R_OK) == 0;
}

bool RealListDirectory(const char* path, std::vector<std::string>* names) {
    DIR* dir = ::opendir(path);
    if (!dir) return false;
    // The 64-bit entries: on a 32-bit build the plain ones fail (EOVERFLOW)
    // on file systems whose directory offsets need 64 bits (ext4's hashes).
    while (const dirent64* e = ::readdir64(dir)) {
        const std::string name = e->d_name;
        // Entries are appended to *names, which is not cleared first.
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return true;
}

// Loops because write may accept fewer bytes than asked. An error or a zero-length write ends the
// loop quietly.
void RealWriteStderr(const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(2, data, n);
        if (w <= 0) return;
        data += w;
        n -= size_t(w);
    }
}

char* RealGetenv(const char* name) { return ::getenv(name); }

// The members follow the declaration order of SyscallTable. A test restores a replaced entry from
// DefaultSyscalls.
const SyscallTable kDefaultSyscalls = {
    ::dlopen, ::dlsym, ::dlclose, ::dlerror, RealGetenv, ::setenv, ::dladdr,
    RealReadFile, RealIsReadableFile, RealListDirectory, ::getcwd, RealWriteStderr,
};

// Calls in this file and in registry_posix.cpp read entries from here at the moment of each call,
// so a replaced entry takes effect at once.
SyscallTable g_syscalls = kDefaultSyscalls;

// The message is kept per thread, so a failed load on one thread does not overwrite the message
// another thread reads.
thread_local std::string t_lastLoadError;

}  // namespace

SyscallTable& Syscalls() { return g_syscalls; }
const SyscallTable& DefaultSyscalls() { return kDefaultSyscalls; }

}  // namespace holm::platform

// Returns the table of the library this file is linked into; each such library has its own
// g_syscalls.
extern "C" holm::platform::SyscallTable* HolmPlatformCalls() { return &holm::platform::g_syscalls; }

namespace holm::platform {

// ---------------------------------------------------------------------------
// Dynamic libraries.

namespace {
// RTLD_NOW resolves every symbol at load time, so unresolved symbols fail the load here. extra
// chooses local or global visibility.
HMODULE Load(const char* file, int extra) {
    // Null and empty names fail with a message of their own and never reach dlopen.
    if (!file || !*file) {
        t_lastLoadError = "no library name";
        return nullptr;
    }
    void* h = g_syscalls.dlopen(file, RTLD_NOW | extra);
    if (!h) {
        const char* e = g_syscalls.dlerror();
        // dlerror may return null, in which case a message naming the file is stored instead.
        t_lastLoadError = e ? e : std::string("cannot load ") + file;
    }
    return h;
}
}  // namespace

HMODULE LoadLibraryA(const char* file) { return Load(file, RTLD_LOCAL); }
// The reserved pointer and the flags, LOAD_WITH_ALTERED_SEARCH_PATH included, do not change how
// the library is loaded.
HMODULE LoadLibraryExA(const char* file, void*, DWORD) { return Load(file, RTLD_LOCAL); }
HMODULE LoadLibraryGlobal(const char* file) { return Load(file, RTLD_GLOBAL); }

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    return g_syscalls.dlsym(module, name);
}

bool FreeLibrary(HMODULE module) { return module && g_syscalls.dlclose(module) == 0; }

// RTLD_DEFAULT searches the program and its global-scope libraries in load order.
void* FindLoadedSymbol(const char* name) { return name ? g_syscalls.dlsym(RTLD_DEFAULT, name) : nullptr; }

HMODULE LoadedLibrary(const char* file) {
    // RTLD_NOLOAD returns a handle only for a library already loaded, and that handle counts as a
    // reference, so FreeLibrary must balance it.
    return file && *file ? g_syscalls.dlopen(file, RTLD_NOW | RTLD_NOLOAD) : nullptr;
}

bool ModuleFileOf(const void* address, std::string* file) {
    Dl_info info{};
    // An address inside no loaded object, or inside one without a file name, gives false.
    if (!g_syscalls.dladdr(address, &info) || !info.dli_fname) return false;
    *file = info.dli_fname;
    return true;
}

std::string LastLoadError() { return t_lastLoadError; }

namespace {

// An empty directory gives the bare name, and a directory already ending in '/' does not get a
// second one.
std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Removes "." and ".." segments of an absolute path without touching the disk.
std::string Normalize(const std::string& abs) {
    std::vector<std::string> parts;
    size_t i = 0;
    // The loop runs through i == size so that the last segment is handled. Empty and "." segments
    // are dropped. Example: "/a/./b/../c" gives "/a/c", and ".." at the top stays at "/".
    while (i <= abs.size()) {
        size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        std::string seg = abs.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// An empty result means getcwd failed, including when the working directory does not fit in the
// buffer.
std::string Cwd() {
    char buf[4096];
    return g_syscalls.getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

// Candidates are listed in search order and the first readable regular file wins. The result is
// normalized textually, and symbolic links are left as they are.
bool ResolveModuleFile(const wchar16* name, std::u16string* absolutePath) {
    if (!name || !*name || !absolutePath) return false;
    std::string n = wtext::ToUtf8(name);
    if (n.find('\0') != std::string::npos) return false;
    std::vector<std::string> candidates;
    const std::string cwd = Cwd();
    if (n.front() == '/') {
        candidates.push_back(n);
    } else if (n.find('/') != std::string::npos) {
        // A relative name containing a slash needs the working directory; without it, nothing is
        // tried.
        if (cwd.empty()) return false;
        candidates.push_back(JoinPath(cwd, n));
    } else {
        // A bare name is tried in the working directory, then in each LD_LIBRARY_PATH entry, then
        // in /lib, /usr/lib and /usr/local/lib. Empty list entries, as in "a::b", are skipped.
        if (!cwd.empty()) candidates.push_back(JoinPath(cwd, n));
        if (const char* lp = g_syscalls.getenv("LD_LIBRARY_PATH")) {
            std::string list(lp);
            size_t i = 0;
            while (i <= list.size()) {
                size_t j = list.find(':', i);
                if (j == std::string::npos) j = list.size();
                std::string dir = list.substr(i, j - i);
                if (!dir.empty()) candidates.push_back(JoinPath(dir, n));
                i = j + 1;
            }
        }
        for (const char* dir : {"/lib", "/usr/lib", "/usr/local/lib"}) candidates.push_back(JoinPath(dir, n));
    }
    for (const auto& c : candidates) {
        // Candidates built from a relative LD_LIBRARY_PATH entry are skipped, so the path written
        // is always absolute.
        if (c.front() != '/') continue;
        if (g_syscalls.isReadableFile(c.c_str())) {
            *absolutePath = wtext::FromUtf8(Normalize(c));
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Text conversions.

namespace {

// Decodes UTF-8; invalid sequences become U+FFFD and set *invalid.
std::u16string DecodeUtf8(const char* s, size_t n, bool* invalid) {
    // Example: "\xEF\xBF\xBD" round-trips and is valid. "\xC0\x80" gives two U+FFFD that re-encode
    // to six bytes, so it is invalid.
    std::u16string out = wtext::FromUtf8(s, n);
    // FromUtf8 writes U+FFFD only for invalid input or for an encoded U+FFFD;
    // tell them apart by re-encoding.
    *invalid = out.find(char16_t(0xFFFD)) != std::u16string::npos && wtext::ToUtf8(out) != std::string(s, n);
    return out;
}

}  // namespace

int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* in, int inLen, wchar16* out, int outCap) {
    // inLen 0, and negative lengths other than -1, give 0, the same as a failure.
    if (!in || outCap < 0 || inLen < -1 || inLen == 0) return 0;
    if (codePage != CP_ACP && codePage != CP_UTF8) return 0;
    // With -1 the terminator is converted too and counted, so "ab" gives 3.
    size_t n = inLen == -1 ? std::strlen(in) + 1 : size_t(inLen);
    bool invalid = false;
    std::u16string w = DecodeUtf8(in, n, &invalid);
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) return 0;
    // outCap 0 only measures; out is not touched and may be null.
    if (outCap == 0) return int(w.size());
    // With too little room, nothing at all is written.
    if (!out || w.size() > size_t(outCap)) return 0;
    std::copy(w.begin(), w.end(), out);
    return int(w.size());
}

int WideCharToMultiByte(unsigned codePage, DWORD flags, const wchar16* in, int inLen, char* out, int outCap,
                        const char*, int* usedDefault) {
    // usedDefault is always reported 0 and defaultChar is ignored. Without WC_ERR_INVALID_CHARS,
    // lone surrogates become U+FFFD.
    if (usedDefault) *usedDefault = 0;
    if (!in || outCap < 0 || inLen < -1 || inLen == 0) return 0;
    if (codePage != CP_ACP && codePage != CP_UTF8) return 0;
    size_t n = inLen == -1 ? wtext::Length(in) + 1 : size_t(inLen);
    // With the flag, a lone surrogate anywhere fails the whole call before anything is written. A
    // valid high-low pair is stepped over as one.
    if (flags & WC_ERR_INVALID_CHARS) {
        for (size_t i = 0; i < n; ++i) {
            wchar16 c = in[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                return 0;
            }
        }
    }
    std::string s = wtext::ToUtf8(in, n);
    if (outCap == 0) return int(s.size());
    if (!out || s.size() > size_t(outCap)) return 0;
    std::memcpy(out, s.data(), s.size());
    return int(s.size());
}

// ---------------------------------------------------------------------------
// Environment and messages.

DWORD GetEnvironmentVariableA(const char* name, char* buf, DWORD size) {
    // Example: for the value "abc", size 4 copies "abc" with its terminator and returns 3, while
    // size 3 writes nothing and returns 4.
    if (!name) return 0;
    const char* v = g_syscalls.getenv(name);
    if (!v) return 0;
    size_t n = std::strlen(v);
    if (!buf || size <= n) return DWORD(n + 1);
    std::memcpy(buf, v, n + 1);
    return DWORD(n);
}

const char* GetEnv(const char* name) { return name ? g_syscalls.getenv(name) : nullptr; }

bool SetEnv(const char* name, const char* value) {
    // Empty names are refused. The overwrite argument is 1, so an existing value is replaced.
    return name && *name && value && g_syscalls.setenv(name, value, 1) == 0;
}

bool IsReadableFile(const char* path) { return path && g_syscalls.isReadableFile(path); }

bool ListDirectory(const char* path, std::vector<std::string>* names) {
    return path && names && g_syscalls.listDirectory(path, names);
}

// The owner and type are ignored; the line goes through the table's writeStderr.
int MessageBoxW(void*, const wchar16* text, const wchar16* title, unsigned) {
    std::string line = wtext::ToUtf8(title ? title : u"") + ": " + wtext::ToUtf8(text ? text : u"") + "\n";
    g_syscalls.writeStderr(line.data(), line.size());
    return 1;  // IDOK
}

// ---------------------------------------------------------------------------
// Windows over X11, with Xlib loaded at run time.

namespace {

struct Xlib {
    decltype(&XOpenDisplay) OpenDisplay;
    decltype(&XCloseDisplay) CloseDisplay;
    decltype(&XDefaultRootWindow) DefaultRoot;
    decltype(&XQueryTree) QueryTree;
    decltype(&XFree) Free;
    decltype(&XFetchName) FetchName;
    decltype(&XGetWindowProperty) GetWindowProperty;
    decltype(&XInternAtom) InternAtom;
    decltype(&XSetErrorHandler) SetErrorHandler;
    decltype(&XSync) Sync;
    decltype(&XInitThreads) InitThreads;
};

// The first call opens libX11.so.6 and looks up every function. If any lookup fails, the result is
// null for the rest of the process, because call_once does not run again. The handle stays open so
// the pointers remain valid.
const Xlib* LoadXlib() {
    static std::once_flag once;
    static Xlib x;
    static bool ok = false;
    std::call_once(once, [] {
        void* h = g_syscalls.dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        auto sym = [&](const char* n) { return g_syscalls.dlsym(h, n); };
#define HOLM_X(f) x.f = reinterpret_cast<decltype(x.f)>(sym("X" #f)); if (!x.f) return;
        // XDefaultRootWindow is looked up by its full name, because HOLM_X(DefaultRoot) would ask
        // for "XDefaultRoot".
        HOLM_X(OpenDisplay) HOLM_X(CloseDisplay) x.DefaultRoot = reinterpret_cast<decltype(x.DefaultRoot)>(sym("XDefaultRootWindow")); if (!x.DefaultRoot) return; HOLM_X(QueryTree)
        HOLM_X(Free) HOLM_X(FetchName) HOLM_X(GetWindowProperty) HOLM_X(InternAtom)
        HOLM_X(SetErrorHandler) HOLM_X(Sync) HOLM_X(InitThreads)
#undef HOLM_X
        ok = true;
    });
    return ok ? &x : nullptr;
}

// The mutex serializes whole searches, because the Xlib error handler is process-wide and the two
// globals below are shared by every search.
std::mutex g_findMutex;
// Holds the connection of the search in progress, and null between searches; QuietErrors compares
// against it.
Display* g_searchDisplay = nullptr;
XErrorHandler g_previousHandler = nullptr;

// Windows can vanish while the tree is walked: errors on our own connection
// are expected and ignored; others go to whoever handled them before.
int QuietErrors(Display* d, XErrorEvent* e) {
    // Returning 0 drops the error. Xlib's default handler would instead end the process on a
    // window that vanished mid-walk.
    if (d == g_searchDisplay) return 0;
    return g_previousHandler ? g_previousHandler(d, e) : 0;
}

// Tries the UTF-8 _NET_WM_NAME first, reading up to 4096 32-bit units (16384 bytes) and comparing
// byte for byte. If it is absent or differs, the WM_NAME from XFetchName is compared instead.
bool TitleMatches(const Xlib& x, Display* d, Window w, Atom netWmName, Atom utf8, const char* title) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* prop = nullptr;
    if (x.GetWindowProperty(d, w, netWmName, 0, 4096, False, utf8, &type, &format, &count, &after, &prop) ==
            Success &&
        prop) {
        // Format 8 means count is in bytes. A title longer than the read limit arrives cut and
        // cannot match.
        bool match = format == 8 && std::string(reinterpret_cast<char*>(prop), count) == title;
        x.Free(prop);
        if (match) return true;
    }
    char* name = nullptr;
    if (x.FetchName(d, w, &name) && name) {
        bool match = std::strcmp(name, title) == 0;
        x.Free(name);
        return match;
    }
    return false;
}

}  // namespace

// Without DISPLAY or libX11, null is returned before any connection opens. Each search opens its
// own connection and closes it at the end.
void* FindWindowA(const char*, const char* windowName) {
    if (!windowName) return nullptr;
    const char* disp = g_syscalls.getenv("DISPLAY");
    if (!disp || !*disp) return nullptr;
    const Xlib* x = LoadXlib();
    if (!x) return nullptr;
    std::lock_guard<std::mutex> lock(g_findMutex);
    Display* d = x->OpenDisplay(nullptr);
    if (!d) return nullptr;
    g_searchDisplay = d;
    // The handler is installed only for this search, and the mutex is held until the previous
    // handler is restored.
    g_previousHandler = x->SetErrorHandler(QuietErrors);
    Atom netWmName = x->InternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = x->InternAtom(d, "UTF8_STRING", False);

    // Breadth first, so that top-level windows are seen before their children.
    Window found = 0;
    // The root is visited first but never matched (visited > 1); it is only asked for its
    // children.
    std::deque<Window> queue{x->DefaultRoot(d)};
    size_t visited = 0;
    // The search stops at the first match or after 200000 windows.
    while (!queue.empty() && !found && visited < 200000) {
        Window w = queue.front();
        queue.pop_front();
        ++visited;
        if (visited > 1 && TitleMatches(*x, d, w, netWmName, utf8, windowName)) {
            found = w;
            break;
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (x->QueryTree(d, w, &root, &parent, &children, &n) && children) {
            for (unsigned i = 0; i < n; ++i) queue.push_back(children[i]);
            x->Free(children);
        }
    }
    // XSync makes the server deliver pending errors while QuietErrors is still installed, before
    // the old handler returns.
    x->Sync(d, False);
    x->SetErrorHandler(g_previousHandler);
    g_searchDisplay = nullptr;
    x->CloseDisplay(d);
    // The Window id is returned as a pointer, null when nothing matched.
    return reinterpret_cast<void*>(found);
}

}  // namespace holm::platform

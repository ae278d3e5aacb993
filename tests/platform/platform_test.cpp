// The platform layer: libraries, the .reg-file registry, text conversions,
// environment, messages; with system calls made to fail through the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "holm/platform/platform.h"
#include "holm/host/wtext.h"

namespace {

using namespace holm::platform;

// Restores the system-call table after a test replaced entries.
class PlatformTest : public ::testing::Test {
protected:
    // Syscalls() is one table shared by every test, so restoring the defaults here keeps a
    // replaced dlopen, readFile, writeStderr or getenv from reaching later tests. Unsetting
    // HOLM_REGISTRY means no test starts with a registry file it did not set itself.
    void TearDown() override {
        Syscalls() = DefaultSyscalls();
        unsetenv("HOLM_REGISTRY");
    }
    // The file is written in binary mode, so CRLF line ends and UTF-16 bytes reach it unchanged.
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the path is returned.
    std::string WriteFile(const std::string& name, const std::string& text) {
        std::string path = ::testing::TempDir() + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// A real library loads, and only its real symbols resolve. A missing library yields null and
// leaves its name in LastLoadError. A null name or a null module yields null rather than a crash.
TEST_F(PlatformTest, LoadsLibrariesAndReportsMissingOnes) {
    HMODULE m = LoadLibraryA("libm.so.6");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "cos"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "no_such_symbol_here"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(LoadLibraryA("libdoes-not-exist.so"), nullptr);
    // Only the file name is required to appear somewhere in the message, not the exact wording.
    EXPECT_NE(LastLoadError().find("libdoes-not-exist.so"), std::string::npos);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
}

// LoadLibraryA goes through the table's dlopen and takes its error text from the table's dlerror,
// so LastLoadError returns exactly the injected string.
TEST_F(PlatformTest, InjectedLoaderFailureIsReported) {
    Syscalls().dlopen = [](const char*, int) -> void* { return nullptr; };
    Syscalls().dlerror = []() -> char* { return const_cast<char*>("injected failure"); };
    EXPECT_EQ(LoadLibraryA("libm.so.6"), nullptr);
    EXPECT_EQ(LastLoadError(), "injected failure");
}

TEST_F(PlatformTest, ResolvesModuleFilesWithoutLoadingThem) {
    // The file holds plain text, not a library. It still resolves, because ResolveModuleFile only
    // locates the file and returns its full path without loading it.
    std::string path = WriteFile("holm_module.dll", "not a library at all");
    std::u16string out;
    ASSERT_TRUE(ResolveModuleFile(holm::wtext::FromUtf8(path).c_str(), &out));
    EXPECT_EQ(holm::wtext::ToUtf8(out), path);
    // A relative name resolves against the working directory.
    std::string dir = path.substr(0, path.rfind('/'));
    // The working directory is saved and restored at the end, because relative names are resolved
    // against it.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_TRUE(ResolveModuleFile(u"holm_module.dll", &out));
    EXPECT_EQ(holm::wtext::ToUtf8(out), path);
    EXPECT_TRUE(ResolveModuleFile(u"./holm_module.dll", &out));
    EXPECT_EQ(holm::wtext::ToUtf8(out), path);
    // A missing name, an empty name and a directory all fail.
    EXPECT_FALSE(ResolveModuleFile(u"missing.dll", &out));
    EXPECT_FALSE(ResolveModuleFile(u"", &out));
    EXPECT_FALSE(ResolveModuleFile(u".", &out));  // a directory is no module
    ASSERT_EQ(chdir(old), 0);
}

// This is a .reg export with CRLF line ends and two keys. Its values cover a plain string, escaped
// quotes and backslashes, a dword, and a hex value whose trailing backslash continues it onto the
// next line.
const char* kRegistry =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment]\r\n"
    "\"CurrentVersion\"=\"1.6\"\r\n"
    "\"Quoted\"=\"say \\\"hi\\\" C:\\\\jre\"\r\n"
    "\"Number\"=dword:0000002a\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  ff\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment\\1.6]\r\n"
    "\"JavaHome\"=\"/opt/jdk\"\r\n";

TEST_F(PlatformTest, RegistryReadsStringValuesFromTheRegFile) {
    // HOLM_REGISTRY names the .reg file that the registry calls read.
    setenv("HOLM_REGISTRY", WriteFile("reg1.reg", kRegistry).c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\JavaSoft\\Java Runtime Environment", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // A null data pointer asks only for the type and the size needed.
    ASSERT_EQ(RegQueryValueExA(key, "CurrentVersion", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4u);  // "1.6" and its terminator
    char buf[60];
    size = sizeof buf;
    // The lower-case spelling still finds CurrentVersion.
    ASSERT_EQ(RegQueryValueExA(key, "currentversion", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "1.6");
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "Quoted", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "say \"hi\" C:\\jre");
    ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(RegQueryValueExA(key, "Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    // The size is three bytes: 01 and 02 from the first line, and ff from the continued line.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // Too small a buffer: ERROR_MORE_DATA with the size needed, nothing written past it.
    char small[2] = {'#', '#'};
    size = 2;
    // The 4 bytes needed do not fit into 2, so the call fails and size reports 4.
    EXPECT_EQ(RegQueryValueExA(key, "CurrentVersion", nullptr, &type, reinterpret_cast<uint8_t*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    HKEY sub = nullptr;
    // A subkey opens relative to an open key: "1.6" under key is the file's second section.
    ASSERT_EQ(RegOpenKeyExA(key, "1.6", 0, KEY_READ, &sub), ERROR_SUCCESS);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(sub, "JavaHome", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "/opt/jdk");
    EXPECT_EQ(RegCloseKey(sub), ERROR_SUCCESS);
    // A handle closed once is invalid both for a second close and for any query.
    EXPECT_EQ(RegCloseKey(sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(sub, "JavaHome", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Malformed and unusual value lines, one per case: each is read into the
// one key on its own, and the value is found (with its type and bytes) or
// not at all; a bad line never takes the lines after it with it.
TEST_F(PlatformTest, RegistryValueLinesAsACaseTable) {
    // Each case holds one value line, whether V should be found, and the type and exact bytes
    // expected, terminator included for strings.
    struct Case {
        const char* line;
        bool found;
        uint32_t type;
        std::string data;  // the bytes read back
    } const cases[] = {
        {"\"V\"=\"plain\"", true, REG_SZ, std::string("plain\0", 6)},
        {"\"V\"=\"unterminated", false, 0, ""},
        {"\"V=\"x\"", false, 0, ""},                    // the name's quote never closes
        {"\"V\" = \"spaced\"", true, REG_SZ, std::string("spaced\0", 7)},
        {"\"V\"=\"a \\\"q\\\" b\"", true, REG_SZ, std::string("a \"q\" b\0", 8)},
        {"\"V\"=dword:0000002a", true, REG_DWORD, std::string("\x2a\0\0\0", 4)},
        {"\"V\"=dword:", false, 0, ""},
        {"\"V\"=dword:123456789", false, 0, ""},          // nine digits
        {"\"V\"=dword:12zz", false, 0, ""},
        {"\"V\"=hex:0a,ff", true, REG_BINARY, std::string("\x0a\xff", 2)},
        {"\"V\"=hex:0g", false, 0, ""},
        {"\"V\"=hex(2):41,00,00,00", false, 0, ""},       // typed hex forms are not kept
        {"\"V\"=hex(7):41,00,00,00,00,00", false, 0, ""},
        {"\"V\"=-", false, 0, ""},                         // a deletion
        {"; \"V\"=\"commented out\"", false, 0, ""},
        {"   ;\"V\"=\"indented comment\"", false, 0, ""},
        {"V=\"no quotes around the name\"", false, 0, ""},
        {"@=\"default\"", false, 0, ""},                   // the default value has no name "V"
    };
    // Each case rewrites the file with key T holding the case line and then "After". Reading After
    // proves that a bad line did not swallow the line after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\T]\n") +
                           c.line + "\n\"After\"=\"still read\"\n";
        setenv("HOLM_REGISTRY", WriteFile("cases.reg", text.c_str()).c_str(), 1);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\T", 0, KEY_READ, &key), ERROR_SUCCESS);
        // size starts as the buffer size and comes back as the byte count, so std::string(buf,
        // size) holds the exact bytes. For example, "plain" gives size 6 with its terminator.
        uint32_t type = 0, size = 64;
        char buf[64] = {};
        const int32_t rc = RegQueryValueExA(key, "V", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size);
        EXPECT_EQ(rc == ERROR_SUCCESS, c.found);
        // Type and bytes are compared only for values expected and actually found. A mismatch in
        // whether the value was found is already reported by the check above.
        if (c.found && rc == ERROR_SUCCESS) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(std::string(buf, size), c.data);
        }
        // size is reset because the query for V may have changed it.
        size = sizeof buf;
        EXPECT_EQ(RegQueryValueExA(key, "After", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size), ERROR_SUCCESS);
        EXPECT_STREQ(buf, "still read");
        RegCloseKey(key);
    }
}

TEST_F(PlatformTest, RegistryKeysExistOnlyWhereTheFileSays) {
    setenv("HOLM_REGISTRY", WriteFile("reg2.reg", kRegistry).c_str(), 1);
    HKEY key = nullptr;
    // Software\JavaSoft heads no section of its own, yet it opens because sections below it exist.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\JavaSoft", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A failed open writes null to the handle. key still held the closed handle before this call.
    EXPECT_EQ(key, nullptr);
    // Every section in the file lies under HKEY_LOCAL_MACHINE, so HKEY_CURRENT_USER has nothing to
    // open.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\JavaSoft", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // The registry is read-only.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\JavaSoft", 0, 0xF003F, &key), ERROR_ACCESS_DENIED);
    unsetenv("HOLM_REGISTRY");
    // With no registry file named, no key exists.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\JavaSoft", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformTest, RegistryFileThatCannotBeReadHasNoKeys) {
    setenv("HOLM_REGISTRY", WriteFile("reg3.reg", kRegistry).c_str(), 1);
    // The file is read through the table's readFile. When that read fails, the registry has no
    // keys, and opening reports the same error as a missing key.
    Syscalls().readFile = [](const char*, std::string*) { return false; };
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\JavaSoft", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformTest, RegistryAcceptsUtf16Exports) {
    // This builds UTF-16LE bytes: the FF FE byte-order mark, then each code unit with its low byte
    // first.
    std::u16string text = holm::wtext::FromUtf8(std::string(kRegistry));
    std::string raw = "\xFF\xFE";
    for (char16_t c : text) {
        raw.push_back(char(c & 0xFF));
        raw.push_back(char(c >> 8));
    }
    setenv("HOLM_REGISTRY", WriteFile("reg4.reg", raw).c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\JavaSoft\\Java Runtime Environment\\1.6", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    DWORD type, size;
    EXPECT_EQ(RegQueryValueExA(key, "JavaHome", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // The size is 9: "/opt/jdk" is 8 narrow characters plus the terminator. A UTF-16 file still
    // yields narrow values.
    EXPECT_EQ(size, 9u);
    RegCloseKey(key);
}

TEST_F(PlatformTest, TextConversionsFollowTheWindowsContract) {
    wchar16 w[8];
    // Narrow text under CP_ACP is read as UTF-8: "h" plus the two-byte é gives 2 wide units.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "h\xC3\xA9", 3, w, 8), 2);
    EXPECT_EQ(w[1], u'\u00E9');
    // A length of -1 means null-terminated text, so the terminator is counted. A null output with
    // size 0 asks for the units needed.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);  // size asked, terminator counted
    // Six units do not fit into three, so the call returns 0 rather than cutting the text.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 6, w, 3), 0);     // does not fit
    // The invalid byte becomes U+FFFD unless MB_ERR_INVALID_CHARS is given, in which case the
    // whole call returns 0.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xFF", 2, w, 8), 2);      // invalid input replaced
    EXPECT_EQ(w[1], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xFF", 2, w, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, w, 8), 0);

    char n[8];
    const wchar16 text[] = {u'h', u'\u00E9', 0};
    // h takes 1 byte and é takes 2, giving 3. Counting the terminator gives 4, and a 2-byte buffer
    // cannot hold the 3 bytes needed.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, text, 2, n, 8, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 2, n, 2, nullptr, nullptr), 0);
    const wchar16 lone[] = {0xDC00, 0};
    // A lone low surrogate fails under WC_ERR_INVALID_CHARS. Without that flag it is still
    // written, as 3 bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, lone, 1, n, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, 1, n, 8, nullptr, nullptr), 3);
}

TEST_F(PlatformTest, EnvironmentVariablesReportSizes) {
    setenv("HOLM_TEST_VAR", "value", 1);
    char buf[16];
    // On success the length excludes the terminator (5). When the buffer is too small, the return
    // is the size needed including the terminator (6), and the buffer is left untouched.
    EXPECT_EQ(GetEnvironmentVariableA("HOLM_TEST_VAR", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "value");
    char small[3] = {'#', '#', '#'};
    EXPECT_EQ(GetEnvironmentVariableA("HOLM_TEST_VAR", small, 3), 6u);  // needs 6, writes nothing
    EXPECT_EQ(small[0], '#');
    EXPECT_EQ(GetEnvironmentVariableA("HOLM_TEST_VAR_MISSING", buf, sizeof buf), 0u);
    unsetenv("HOLM_TEST_VAR");
}

// The replacement writer captures nothing, so it reaches the test's string through this pointer.
std::string* g_captured;

TEST_F(PlatformTest, MessageBoxIsOneLineOnStandardError) {
    std::string captured;
    g_captured = &captured;
    Syscalls().writeStderr = [](const char* d, size_t n) { g_captured->append(d, n); };
    // The caption, ": ", the text and a newline arrive at the table's writeStderr as one line.
    MessageBoxW(nullptr, u"Can not load java vm \"x\".", u"Holm", MB_OK | MB_ICONERROR);
    EXPECT_EQ(captured, "Holm: Can not load java vm \"x\".\n");
}

TEST_F(PlatformTest, FindWindowWithoutDisplayIsNull) {
    // Only DISPLAY reads as unset; every other name goes to the real getenv.
    Syscalls().getenv = [](const char* n) -> char* { return std::strcmp(n, "DISPLAY") ? ::getenv(n) : nullptr; };
    EXPECT_EQ(FindWindowA("javax.swing.JFrame", "anything"), nullptr);
    Syscalls() = DefaultSyscalls();
    // With the default table back, a null title still finds no window here.
    EXPECT_EQ(FindWindowA("javax.swing.JFrame", nullptr), nullptr);
}

}  // namespace

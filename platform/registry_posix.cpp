// The platform layer's registry on POSIX: read-only keys and values kept in
// a Windows .reg export file named by HOLM_REGISTRY (no file, no keys).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <cctype>
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "holm/host/wtext.h"
#include "holm/platform/platform.h"

namespace holm::platform {

// data holds exactly the bytes a query copies out: a REG_SZ string with its terminator, a
// REG_DWORD as four bytes in host order, or REG_BINARY bytes as given.
struct RegValue {
    DWORD type = REG_NONE;
    std::string data;  // bytes as the ANSI query returns them
};

// Keys and value names are stored lower-cased, so every lookup ignores case.
struct RegistryData {
    // Lower-case key path (root included) -> lower-case value name -> value.
    std::map<std::string, std::map<std::string, RegValue>> keys;
};

// A handle keeps a shared pointer to the snapshot it was opened from. It goes on reading that
// snapshot even after later opens load the file afresh.
struct RegKey {
    std::shared_ptr<const RegistryData> data;
    std::string path;  // lower case, no trailing backslash
};

namespace {

std::string Lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "hklm" and "hkcu" map to the long names, so both spellings reach the same key. Other roots are
// only lower-cased.
std::string CanonicalRoot(const std::string& name) {
    std::string l = Lower(name);
    if (l == "hkey_local_machine" || l == "hklm") return "hkey_local_machine";
    if (l == "hkey_current_user" || l == "hkcu") return "hkey_current_user";
    return l;
}

// Joins segments, dropping empty ones, in lower case.
std::string CanonicalPath(const std::string& path) {
    // The first non-empty segment is treated as the root. Example: "HKLM\Software\\Foo\" gives
    // "hkey_local_machine\software\foo".
    std::string out;
    size_t i = 0;
    bool first = true;
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (!seg.empty()) {
            if (first) {
                out = CanonicalRoot(seg);
                first = false;
            } else {
                out += "\\" + Lower(seg);
            }
        }
        i = j + 1;
    }
    return out;
}

// Reads a quoted .reg string starting after the opening quote; returns the
// position after the closing quote, or npos when unterminated.
size_t ReadQuoted(const std::string& line, size_t pos, std::string* out) {
    out->clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return pos;
        if (c == '\\' && pos < line.size()) c = line[pos++];
        out->push_back(c);
    }
    return std::string::npos;
}

// Bytes are hex digits separated by commas, blanks or backslashes. A single digit is allowed ("a"
// gives 0x0A), but three or more digits, or any other character, reject the value.
bool ParseHexBytes(const std::string& text, std::string* out) {
    out->clear();
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (c == ',' || std::isspace(static_cast<unsigned char>(c)) || c == '\\') {
            if (!digits.empty()) {
                if (digits.size() > 2) return false;
                out->push_back(char(std::stoi(digits, nullptr, 16)));
                digits.clear();
            }
        } else {
            return false;
        }
    }
    if (!digits.empty()) {
        if (digits.size() > 2) return false;
        out->push_back(char(std::stoi(digits, nullptr, 16)));
    }
    return true;
}

// A UTF-16LE file with its byte-order mark is turned into UTF-8, dropping a trailing odd byte. A
// UTF-8 mark is removed, and anything else is used as it is.
std::string DecodeRegFile(const std::string& raw) {
    // Windows writes .reg exports as UTF-16LE with a byte-order mark.
    if (raw.size() >= 2 && uint8_t(raw[0]) == 0xFF && uint8_t(raw[1]) == 0xFE) {
        std::u16string w;
        for (size_t i = 2; i + 1 < raw.size(); i += 2)
            w.push_back(char16_t(uint8_t(raw[i]) | (uint8_t(raw[i + 1]) << 8)));
        return wtext::ToUtf8(w);
    }
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
    return raw;
}

// The file is read again on every open of a predefined root, so each such open sees the current
// contents. A missing or unreadable file gives an empty registry, not an error.
std::shared_ptr<const RegistryData> LoadRegistry() {
    auto data = std::make_shared<RegistryData>();
    const char* file = Syscalls().getenv("HOLM_REGISTRY");
    std::string raw;
    if (!file || !*file || !Syscalls().readFile(file, &raw)) return data;
    std::string text = DecodeRegFile(raw);

    // Join continuation lines (a trailing backslash in hex data).
    std::vector<std::string> lines;
    std::string cur;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cur += line;
        // Only lines holding "=hex" continue: the backslash is removed and the next line is
        // appended. A string value ending in a backslash stands alone.
        if (!cur.empty() && cur.back() == '\\' && cur.find("=hex") != std::string::npos) {
            cur.pop_back();
            continue;
        }
        lines.push_back(cur);
        cur.clear();
    }
    // A final continued line with nothing after it is still kept.
    if (!cur.empty()) lines.push_back(cur);

    std::map<std::string, RegValue>* section = nullptr;
    for (auto& l : lines) {
        size_t s = l.find_first_not_of(" \t");
        if (s == std::string::npos || l[s] == ';') continue;
        std::string t = l.substr(s);
        if (t.front() == '[') {
            size_t e = t.rfind(']');
            // "[-...]" headers, "[]" and headers without ']' all end the current section, so the
            // values after them are skipped until the next valid header.
            if (e == std::string::npos || t.size() < 3 || t[1] == '-') {
                section = nullptr;
                continue;
            }
            // The entry is created here, so a key with no values still exists.
            section = &data->keys[CanonicalPath(t.substr(1, e - 1))];
            continue;
        }
        if (!section) continue;
        std::string name;
        size_t pos;
        // '@' names the key's default value, which is stored under the empty name.
        if (t.front() == '@') {
            pos = 1;
        } else if (t.front() == '"') {
            pos = ReadQuoted(t, 1, &name);
            if (pos == std::string::npos) continue;
        } else {
            continue;
        }
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
        if (pos >= t.size() || t[pos] != '=') continue;
        ++pos;
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
        std::string rest = t.substr(pos);
        RegValue v;
        if (!rest.empty() && rest.front() == '"') {
            std::string str;
            if (ReadQuoted(rest, 1, &str) == std::string::npos) continue;
            v.type = REG_SZ;
            v.data = str;
            v.data.push_back('\0');
        } else if (rest.rfind("dword:", 0) == 0) {
            std::string hex = rest.substr(6);
            if (hex.empty() || hex.size() > 8 ||
                !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit((unsigned char)c); }))
                continue;
            uint32_t d = uint32_t(std::stoul(hex, nullptr, 16));
            v.type = REG_DWORD;
            v.data.assign(reinterpret_cast<const char*>(&d), 4);
        } else if (rest.rfind("hex:", 0) == 0) {
            if (!ParseHexBytes(rest.substr(4), &v.data)) continue;
            v.type = REG_BINARY;
        } else if (rest == "-") {
            // A "=-" value is skipped like any other form not kept.
            continue;
        } else {
            continue;  // other typed hex forms are not kept
        }
        (*section)[Lower(name)] = std::move(v);
    }
    return data;
}

bool IsPredefined(HKEY k) { return k == HKEY_LOCAL_MACHINE || k == HKEY_CURRENT_USER; }

// Example: with only "a\b\c" stored, "a\b" exists because lower_bound("a\b\") lands on "a\b\c".
// The trailing backslash keeps "a\bc" from counting.
bool KeyExists(const RegistryData& d, const std::string& path) {
    if (d.keys.count(path)) return true;
    // A key exists when a key below it does.
    auto it = d.keys.lower_bound(path + "\\");
    return it != d.keys.end() && it->first.compare(0, path.size() + 1, path + "\\") == 0;
}

std::mutex g_keysMutex;
// A handle is valid exactly while it is in this list, which owns it.
std::vector<std::unique_ptr<RegKey>> g_openKeys;  // keys handed out and not closed

// A linear scan; the caller must hold g_keysMutex.
bool IsOpenKey(HKEY k) {
    for (auto& p : g_openKeys)
        if (p.get() == k) return true;
    return false;
}

}  // namespace

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, DWORD samDesired, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Read-only registry: any right beyond reading is refused.
    if (samDesired & ~KEY_READ & ~0x0300u /* WOW64 view bits */) return ERROR_ACCESS_DENIED;
    std::shared_ptr<const RegistryData> data;
    std::string base;
    if (IsPredefined(root)) {
        // A predefined root loads a fresh snapshot from the file, while an open key passes its own
        // snapshot on to the subkey.
        data = LoadRegistry();
        base = root == HKEY_LOCAL_MACHINE ? "hkey_local_machine" : "hkey_current_user";
    } else {
        std::lock_guard<std::mutex> lock(g_keysMutex);
        // The parent is checked and its data copied under the lock, so a concurrent RegCloseKey
        // cannot destroy it in between.
        if (!IsOpenKey(root)) return ERROR_INVALID_HANDLE;
        data = root->data;
        base = root->path;
    }
    std::string path = base;
    if (subKey && *subKey) {
        // CanonicalPath treats the first segment as a root, so "x" goes first and is cut off
        // again. That leaves the subkey lower-cased with a leading backslash: "Software\Foo" gives
        // "\software\foo".
        std::string sub = CanonicalPath(std::string("x\\") + subKey);  // keep case rules, drop empties
        path += sub.substr(1);
    }
    // A key that exists only as the parent of stored keys opens; its value queries then give
    // ERROR_FILE_NOT_FOUND.
    if (!KeyExists(*data, path)) return ERROR_FILE_NOT_FOUND;
    auto key = std::make_unique<RegKey>();
    key->data = std::move(data);
    key->path = std::move(path);
    // The raw pointer handed out stays valid until RegCloseKey erases its owner.
    std::lock_guard<std::mutex> lock(g_keysMutex);
    *result = key.get();
    g_openKeys.push_back(std::move(key));
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, uint8_t* data, DWORD* size) {
    std::shared_ptr<const RegistryData> d;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_keysMutex);
        if (!key || !IsOpenKey(key)) return ERROR_INVALID_HANDLE;
        d = key->data;
        path = key->path;
    }
    // The lookup runs after the lock is released; the local shared pointer keeps the snapshot
    // alive even if the key is closed meanwhile.
    auto k = d->keys.find(path);
    if (k == d->keys.end()) return ERROR_FILE_NOT_FOUND;
    // A null name reads the default value, which is stored under "".
    auto v = k->second.find(Lower(name ? name : ""));
    if (v == k->second.end()) return ERROR_FILE_NOT_FOUND;
    // data without size is refused only after the value is found, so a missing value still gives
    // ERROR_FILE_NOT_FOUND.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (type) *type = v->second.type;
    const DWORD need = DWORD(v->second.data.size());
    if (data) {
        // Example: REG_SZ "ab" needs 3 bytes. With *size 2, nothing is copied, *size becomes 3 and
        // ERROR_MORE_DATA is returned, with *type already set.
        if (*size < need) {
            *size = need;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v->second.data.data(), need);
    }
    if (size) *size = need;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // Predefined roots are never in g_openKeys, so closing one succeeds and does nothing.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_keysMutex);
    auto it = std::find_if(g_openKeys.begin(), g_openKeys.end(), [&](auto& p) { return p.get() == key; });
    if (it == g_openKeys.end()) return ERROR_INVALID_HANDLE;
    // Erasing destroys the RegKey; its snapshot is freed once no other key or running query holds
    // it.
    g_openKeys.erase(it);
    return ERROR_SUCCESS;
}

}  // namespace holm::platform

// UTF-16 number and text routines shared by every deliverable.
#include "holm/host/wtext.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace holm::wtext {
namespace {

// Blank means a space or a control character from tab through carriage return, the same set
// isspace gives in the C locale.
bool IsBlank(wchar16 c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Parses [blanks][sign]digits with saturation at [lo, hi].
template <typename T>
T ParseInt(const wchar16* s) {
    if (!s) return 0;
    while (IsBlank(*s)) ++s;
    bool neg = false;
    // Only one sign is taken, so "--5" stops at the second minus and gives 0.
    if (*s == u'+' || *s == u'-') neg = (*s++ == u'-');
    using U = std::make_unsigned_t<T>;
    // The magnitude is gathered unsigned so that the negative limit fits: for int32_t, a minus
    // sign allows 2147483648, which becomes -2147483648 without overflow.
    const U limit = neg ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
    U acc = 0;
    bool over = false;
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        U d = U(*s - u'0');
        // acc*10+d would pass limit exactly when acc > (limit-d)/10. Once that happens, the
        // remaining digits are still consumed but ignored, so Wtoi of "99999999999" gives
        // 2147483647.
        if (over || acc > (limit - d) / 10) {
            over = true;
            continue;
        }
        acc = acc * 10 + d;
    }
    if (over) return neg ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    // The negation is done in the unsigned type, where it wraps, and the result is then converted
    // back.
    return neg ? T(U(0) - acc) : T(acc);
}

locale_t CLocale() {
    // The locale is created once on first use and kept for the life of the process. strtod_l and
    // FormatFixed use it so that the decimal point is '.' whatever locale the process has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

}  // namespace

size_t Length(const wchar16* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

int Cmp(const wchar16* a, const wchar16* b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}


int32_t Wtoi(const wchar16* s) { return ParseInt<int32_t>(s); }
int64_t Wtoi64(const wchar16* s) { return ParseInt<int64_t>(s); }

double Wcstod(const wchar16* s, const wchar16** end) {
    // *end is set before anything is read, so a text with no digits reports s itself.
    if (end) *end = s;
    if (!s) return 0.0;
    // Match [blanks][sign]digits[.digits][(e|E)[sign]digits]: decimal only,
    // as the classic runtime reads it (no hexadecimal, infinity or NaN).
    std::string narrow;
    const wchar16* p = s;
    while (IsBlank(*p)) ++p;
    if (*p == u'+' || *p == u'-') narrow.push_back(char(*p++));
    size_t digits = 0;
    // digits counts integer and fraction digits together, so ".5" and "5." are accepted. A lone
    // "." or "+" gives 0 with *end still at s.
    for (; *p >= u'0' && *p <= u'9'; ++p, ++digits) narrow.push_back(char(*p));
    if (*p == u'.') {
        narrow.push_back('.');
        ++p;
        for (; *p >= u'0' && *p <= u'9'; ++p, ++digits) narrow.push_back(char(*p));
    }
    if (digits == 0) return 0.0;
    // The exponent is copied only when a digit follows the optional sign. For "1e+", parsing stops
    // before the 'e', and *end points at it.
    if (*p == u'e' || *p == u'E') {
        const wchar16* q = p + 1;
        if (*q == u'+' || *q == u'-') ++q;
        if (*q >= u'0' && *q <= u'9') {
            for (; p < q; ++p) narrow.push_back(char(*p));
            for (; *p >= u'0' && *p <= u'9'; ++p) narrow.push_back(char(*p));
        }
    }
    if (end) *end = p;
    return strtod_l(narrow.c_str(), nullptr, CLocale());
}

std::string I64toa(int64_t v) { return std::to_string(v); }

double Atof(const char* s) { return s ? strtod_l(s, nullptr, CLocale()) : 0.0; }

size_t Ui64tow(uint64_t v, wchar16* out, int radix) {
    // A radix outside 2 to 36 falls back to decimal.
    if (radix < 2 || radix > 36) radix = 10;
    wchar16 tmp[65];
    size_t n = 0;
    // A do-while is used so that 0 still writes "0". Digits come out least significant first and
    // are reversed into out; 64 binary digits plus the terminator fill the 65 units.
    do {
        unsigned d = unsigned(v % unsigned(radix));
        tmp[n++] = wchar16(d < 10 ? u'0' + d : u'a' + d - 10);
        v /= unsigned(radix);
    } while (v);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return n;
}

std::u16string FormatInt(int32_t v) {
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d", v);
    return std::u16string(buf, buf + n);
}

std::u16string FormatFixed(double v) {
    // "%f" of a double is at most 317 characters (sign, 309 digits, point, six decimals).
    char buf[400];
    // snprintf runs under the C locale on this thread only, and the previous locale is restored
    // right after.
    locale_t old = uselocale(CLocale());
    int n = snprintf(buf, sizeof buf, "%f", v);
    uselocale(old);
    if (n < 0) n = 0;
    if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
    return std::u16string(buf, buf + n);
}

std::u16string FromUtf8(const char* s, size_t n) {
    // At most one unit per byte: the text is written in place, then cut.
    std::u16string out(n, u'\0');
    wchar16* w = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            *w++ = wchar16(c);
            ++i;
            continue;
        }
        unsigned cp;
        size_t len;
        if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { *w++ = 0xFFFD; ++i; continue; }
        if (i + len > n) { *w++ = 0xFFFD; ++i; continue; }
        bool bad = false;
        for (size_t k = 1; k < len; ++k) {
            // On a bad or truncated sequence, only the lead byte is replaced and i advances by
            // one. The bytes after it are then decoded again from the next position.
            if ((p[i + k] & 0xC0) != 0x80) { bad = true; break; }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // These are the smallest code points each length may encode, so overlong forms are
        // rejected; for example, C0 80 decodes to 0 and becomes U+FFFD.
        static const unsigned kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (bad || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *w++ = 0xFFFD; ++i; continue;
        }
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives a high unit of 0xD83D and a low
        // unit of 0xDE00.
        if (cp >= 0x10000) {  // four bytes give two units
            cp -= 0x10000;
            *w++ = wchar16(0xD800 + (cp >> 10));
            *w++ = wchar16(0xDC00 + (cp & 0x3FF));
        } else {
            *w++ = wchar16(cp);
        }
        i += len;
    }
    out.resize(size_t(w - out.data()));
    return out;
}

std::u16string FromUtf8(const std::string& s) { return FromUtf8(s.data(), s.size()); }

std::string ToUtf8(const wchar16* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned cp = s[i];
        // A high surrogate is joined only with a low one that follows within the n units. Unpaired
        // halves become U+FFFD, which is written as three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) out.push_back(char(cp));
        else if (cp < 0x800) { out.push_back(char(0xC0 | (cp >> 6))); out.push_back(char(0x80 | (cp & 0x3F))); }
        else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string ToUtf8(const wchar16* s) { return s ? ToUtf8(s, Length(s)) : std::string(); }
std::string ToUtf8(const std::u16string& s) { return ToUtf8(s.data(), s.size()); }

}  // namespace holm::wtext

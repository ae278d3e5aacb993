// UTF-16 versions of the C runtime's number and text routines.
//
// Linux wchar_t is 32 bits wide, so the host interface cannot use the wide
// C library. These behave like the Windows runtime's routines: leading
// blanks and an optional sign are accepted, conversion stops at the first
// other character, and integer overflow saturates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "holm/host/wchar16.h"

namespace holm::wtext {

size_t Length(const wchar16* s);  // null gives 0
int Cmp(const wchar16* a, const wchar16* b);  // like wcscmp; null sorts first
// Most names differ in their first unit: that is looked at inline.
inline bool Equal(const wchar16* a, const wchar16* b) {
    if (a == b) return true;
    if (!a || !b || *a != *b) return false;
    return Cmp(a, b) == 0;
}

int32_t Wtoi(const wchar16* s);
int64_t Wtoi64(const wchar16* s);
// Reads a decimal floating-point number; *end (if given) gets the first
// character not used, or s itself when nothing was read.
double Wcstod(const wchar16* s, const wchar16** end);

// The decimal text of a signed 64-bit number.
std::string I64toa(int64_t v);
// Reads a number from narrow text the way atof does.
double Atof(const char* s);
// Writes v in the radix (2 .. 36) into out, which must hold 65 characters;
// returns the number of characters written before the terminator.
size_t Ui64tow(uint64_t v, wchar16* out, int radix);

// "%d" and "%f" of the C runtime.
std::u16string FormatInt(int32_t v);
std::u16string FormatFixed(double v);

// UTF-8 <-> UTF-16 for texts that the bridges build themselves. Invalid
// sequences become U+FFFD.
std::u16string FromUtf8(const char* s, size_t n);
std::u16string FromUtf8(const std::string& s);
std::string ToUtf8(const wchar16* s, size_t n);
std::string ToUtf8(const wchar16* s);
std::string ToUtf8(const std::u16string& s);

}  // namespace holm::wtext

// The character type of every text at the host interface: UTF-16 code units.
#pragma once

#if defined(_WIN32)
using wchar16 = wchar_t;
#else
using wchar16 = char16_t;
#endif

// u"..." literals have type const char16_t[]; on Linux that is wchar16 already.
#define W16(s) u##s

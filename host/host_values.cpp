// Operations of hValue, hAutoArg and LWideString.
//
// Compiled once per flavour. HOLM_IFACE_X87_LDOUBLE selects the Java bridge's
// behaviour: a 10-byte x87 long double payload, and 64-bit integers read as
// unsigned when converted to floating point. Without it, long double payloads
// are 8-byte doubles and 64-bit integers convert as signed numbers through
// their decimal text.
#include <cstring>
#include <limits>

#include "holm/host/host_records.h"
#include "holm/host/host_values.h"
#include "holm/host/wtext.h"

namespace holm::iface {
namespace {
// Null until SetInterfaceVM; with no VM, string creation gives null and frees do nothing.
hVM* g_vm = nullptr;
}
void SetInterfaceVM(hVM* vm) { g_vm = vm; }
hVM* InterfaceVM() { return g_vm; }
}  // namespace holm::iface

using holm::iface::InterfaceVM;

namespace {

template <typename T>
T ReadPayload(const hValue* v) {
    return v->Payload<T>();
}

// Writes the first sizeof(T) bytes only (a value's other payload bytes stay).
template <typename T>
void WritePayload(hValue* v, T t) {
    // For example, writing an int into a value that held a double changes bytes 0 to 3 only, and
    // bytes 4 to 7 of the double stay.
    std::memcpy(v->data, &t, sizeof t);
}

// In the x87 flavour the payload holds the 10 bytes of an extended-precision number; otherwise the
// 8-byte payload is read as a double and widened.
long double ReadLongDouble(const hValue* v) {
#if defined(HOLM_IFACE_X87_LDOUBLE) && (defined(__i386__) || defined(__x86_64__))
    long double ld = 0;
    std::memcpy(&ld, v->data, 10);
    return ld;
#else
    return ReadPayload<double>(v);
#endif
}

void WriteLongDouble(hValue* v, long double ld) {
#if defined(HOLM_IFACE_X87_LDOUBLE) && (defined(__i386__) || defined(__x86_64__))
    std::memcpy(v->data, &ld, 10);
#else
    WritePayload<double>(v, static_cast<double>(ld));
#endif
}

// In the x87 flavour -1 converts as 18446744073709551615, about 1.8447e19; otherwise it goes
// through the text "-1" and gives -1.0.
double Int64ToDouble(int64_t i) {
#if defined(HOLM_IFACE_X87_LDOUBLE)
    return static_cast<double>(static_cast<uint64_t>(i));
#else
    return holm::wtext::Atof(holm::wtext::I64toa(i).c_str());
#endif
}

// x86 truncation: a value outside the target range gives the "integer
// indefinite" (the most negative number), never undefined behaviour.
template <typename I>
I Truncate(long double d) {
    // Both bounds are exclusive and NaN fails both tests: for int32, 3e9 gives INT32_MIN, while
    // -2147483648.7 passes the tests and truncates toward zero to -2147483648.
    if (!(d > static_cast<long double>(std::numeric_limits<I>::min()) - 1.0L) ||
        !(d < -static_cast<long double>(std::numeric_limits<I>::min())))
        return std::numeric_limits<I>::min();
    return static_cast<I>(d);
}

// The three text cases that convert to zero: no string object, no buffer,
// or a first character that is the digit 0.
const wchar16* NumericText(const hValue* v) {
    // For example, "012" and "0.5" both convert to 0, while "12" is parsed.
    if (!v->string || !v->string->buffer || v->string->buffer[0] == u'0') return nullptr;
    return v->string->buffer;
}

bool IsFloatKind(int32_t k) { return k == HVK_FLOAT || k == HVK_DOUBLE || k == HVK_LDOUBLE; }

// Any kind other than float or double is read as a long double; callers pass only the three float
// kinds.
long double FloatPayload(const hValue* v) {
    switch (v->kind) {
        case HVK_FLOAT: return ReadPayload<float>(v);
        case HVK_DOUBLE: return ReadPayload<double>(v);
        default: return ReadLongDouble(v);
    }
}

// The shared integer dispatch; `Own` is the conversion's own payload type for
// kinds outside the table.
template <typename Own>
int64_t IntegerOf(const hValue* v, bool narrowTo32) {
    // Unsigned kinds zero-extend and signed kinds sign-extend; float kinds truncate at 32 or 64
    // bits as narrowTo32 picks, strings parse with Wtoi or Wtoi64, and an object gives 1 or 0.
    switch (v->kind) {
        case HVK_UINT: return ReadPayload<uint32_t>(v);
        case HVK_BYTE: return ReadPayload<uint8_t>(v);
        case HVK_WCHAR: return ReadPayload<uint16_t>(v);
        case HVK_SHORT: return ReadPayload<int16_t>(v);
        case HVK_INT: return ReadPayload<int32_t>(v);
        case HVK_FLOAT:
        case HVK_DOUBLE:
        case HVK_LDOUBLE:
            return narrowTo32 ? Truncate<int32_t>(FloatPayload(v)) : Truncate<int64_t>(FloatPayload(v));
        case HVK_INT64: return ReadPayload<int64_t>(v);
        case HVK_WSTRING: {
            const wchar16* t = NumericText(v);
            if (!t) return 0;
            return narrowTo32 ? holm::wtext::Wtoi(t) : holm::wtext::Wtoi64(t);
        }
        case HVK_OBJECT: return v->object ? 1 : 0;
        // The remaining kinds read the first sizeof(Own) payload bytes as Own and widen them.
        default: return static_cast<int64_t>(ReadPayload<Own>(v));
    }
}

// Uses the same table as IntegerOf, except that int64 goes through Int64ToDouble, which depends on
// the flavour, and strings parse with Wcstod; Own only picks the read for unlisted kinds.
template <typename Own>
long double FloatingOf(const hValue* v) {
    switch (v->kind) {
        case HVK_UINT: return ReadPayload<uint32_t>(v);
        case HVK_BYTE: return ReadPayload<uint8_t>(v);
        case HVK_WCHAR: return ReadPayload<uint16_t>(v);
        case HVK_SHORT: return ReadPayload<int16_t>(v);
        case HVK_INT: return ReadPayload<int32_t>(v);
        case HVK_FLOAT:
        case HVK_DOUBLE:
        case HVK_LDOUBLE: return FloatPayload(v);
        case HVK_INT64: return Int64ToDouble(ReadPayload<int64_t>(v));
        case HVK_WSTRING: {
            const wchar16* t = NumericText(v);
            return t ? holm::wtext::Wcstod(t, nullptr) : 0.0;
        }
        case HVK_OBJECT: return v->object ? 1.0 : 0.0;
        default:
            if constexpr (std::is_same_v<Own, long double>) return ReadLongDouble(v);
            else return ReadPayload<double>(v);
    }
}

// Goes through the VM's FreeString; nothing happens with a null string or no VM.
void FreeStringObject(LWideString* s) {
    hVM* vm = InterfaceVM();
    if (s && vm) vm->table->FreeString(vm, nullptr, s);
}

}  // namespace

// ---------------------------------------------------------------------------
// hValue

hValue::hValue(const wchar16* text) { *this = text; }

// Frees the string object but leaves the string pointer and kind as they are.
void hValue::DropString() { FreeStringObject(string); }

// Frees any attached string and then zeroes the whole value, so kind becomes 0 and the payload and
// pointers become null.
void hValue::Reset() {
    if (string) FreeStringObject(string);
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

// Each non-text setter calls this first, so switching from text to a number frees the string
// object; a string attached under another kind stays attached.
void hValue::ReleaseIfString() {
    if (kind == HVK_WSTRING) {
        FreeStringObject(string);
        string = nullptr;
        kind = 0;
    }
}

// Gives null when there is no VM or CreateString fails.
LWideString* hValue::EnsureString() {
    // A string object attached under another kind is reused rather than
    // replaced, so that it is never lost.
    if (!string) {
        hVM* vm = InterfaceVM();
        string = vm ? vm->table->CreateString(vm, nullptr) : nullptr;
    }
    return string;
}

// The kind becomes HVK_WSTRING even when no string object could be made.
hValue& hValue::operator=(const wchar16* text) {
    if (LWideString* s = EnsureString()) *s = text;
    kind = HVK_WSTRING;
    return *this;
}

// Each setter writes only its own width, so the payload bytes above it keep their earlier
// contents.
hValue& hValue::operator=(wchar16 c) {
    ReleaseIfString();
    kind = HVK_WCHAR;
    WritePayload<uint16_t>(this, c);
    return *this;
}

hValue& hValue::operator=(short v) {
    ReleaseIfString();
    kind = HVK_SHORT;
    WritePayload<int16_t>(this, v);
    return *this;
}

hValue& hValue::operator=(float v) {
    ReleaseIfString();
    kind = HVK_FLOAT;
    WritePayload(this, v);
    return *this;
}

hValue& hValue::operator=(double v) {
    ReleaseIfString();
    kind = HVK_DOUBLE;
    WritePayload(this, v);
    return *this;
}

hValue& hValue::operator=(int v) {
    ReleaseIfString();
    kind = HVK_INT;
    WritePayload<int32_t>(this, v);
    return *this;
}

hValue& hValue::operator=(_hobject* obj) {
    ReleaseIfString();
    kind = HVK_OBJECT;
    object = obj;
    return *this;
}

void hValue::SetByte(uint8_t v) {
    ReleaseIfString();
    kind = HVK_BYTE;
    WritePayload(this, v);
}

void hValue::SetUInt(uint32_t v) {
    ReleaseIfString();
    kind = HVK_UINT;
    WritePayload(this, v);
}

void hValue::SetInt64(int64_t v) {
    ReleaseIfString();
    kind = HVK_INT64;
    WritePayload(this, v);
}

void hValue::SetLongDouble(long double v) {
    ReleaseIfString();
    kind = HVK_LDOUBLE;
    WriteLongDouble(this, v);
}

// Only the pointer is stored, not the text, so the text must outlive the value or its conversion
// by Ascii2String.
void hValue::SetAString(const char* text) {
    ReleaseIfString();
    kind = HVK_ASTRING;
    WritePayload(this, text);
}

const char* hValue::AStringPointer() const { return ReadPayload<const char*>(this); }

// The count is clamped to 1..kValuePayloadBytes and kept in the kind: n 0 becomes 1 with kind
// HVK_BYTES + 1, and null bytes leave the payload all zero.
void hValue::SetBytes(const uint8_t* bytes, int n) {
    if (n < 1) n = 1;
    if (n > kValuePayloadBytes) n = kValuePayloadBytes;
    ReleaseIfString();
    kind = HVK_BYTES + n;
    std::memset(data, 0, sizeof data);
    if (bytes) std::memcpy(data, bytes, static_cast<size_t>(n));
}

// Integer kinds are not reduced to 0 or 1: int 5 gives 5, and int64 keeps only its low 32 bits, so
// 0x100000000 gives 0.
int hValue::AsBool() const {
    switch (kind) {
        case HVK_UINT: return static_cast<int>(ReadPayload<uint32_t>(this));
        case HVK_BYTE: return ReadPayload<uint8_t>(this);
        case HVK_WCHAR: return ReadPayload<uint16_t>(this);
        case HVK_SHORT: return ReadPayload<int16_t>(this);
        case HVK_INT: return ReadPayload<int32_t>(this);
        case HVK_FLOAT:
        case HVK_DOUBLE:
        case HVK_LDOUBLE: return FloatPayload(this) != 0.0L ? 1 : 0;
        case HVK_INT64: return static_cast<int32_t>(static_cast<uint32_t>(ReadPayload<uint64_t>(this)));
        case HVK_WSTRING: return NumericText(this) ? 1 : 0;
        case HVK_OBJECT: return object ? 1 : 0;
        default: return ReadPayload<int32_t>(this);
    }
}

// Narrowing keeps the low bits: AsByte of int 300 gives 44, and AsShort of 70000 gives 4464.
uint8_t hValue::AsByte() const { return static_cast<uint8_t>(IntegerOf<uint8_t>(this, true)); }
int16_t hValue::AsShort() const {
    return static_cast<int16_t>(static_cast<uint16_t>(IntegerOf<int16_t>(this, true)));
}
int32_t hValue::AsInt() const {
    return static_cast<int32_t>(static_cast<uint32_t>(IntegerOf<int32_t>(this, true)));
}
// With narrowTo32 false, floats truncate at 64 bits and strings parse with Wtoi64.
int64_t hValue::AsInt64() const { return IntegerOf<int64_t>(this, false); }
// AsFloat and AsDouble read unlisted kinds as double, while AsLongDouble reads them through
// ReadLongDouble, 10 bytes in the x87 flavour.
float hValue::AsFloat() const { return static_cast<float>(FloatingOf<double>(this)); }
double hValue::AsDouble() const { return static_cast<double>(FloatingOf<double>(this)); }
long double hValue::AsLongDouble() const { return FloatingOf<long double>(this); }

// The narrow text is converted as UTF-8 by LWideString's char assignment.
void hValue::Ascii2String() {
    const char* narrow = AStringPointer();
    if (LWideString* s = EnsureString()) *s = narrow;
    kind = HVK_WSTRING;
}

// Text kinds return their attached object, converting narrow text only once; float kinds are
// formatted from AsDouble and the listed integer kinds from AsInt; bytes render like "(1,2,3)";
// the result is null when there is no VM.
LWideString* hValue::AsString() {
    if (kind == HVK_WSTRING) return string;
    if (kind == HVK_ASTRING) {
        if (!string) Ascii2String();
        return string;
    }
    std::u16string text;
    if (IsFloatKind(kind)) {
        text = holm::wtext::FormatFixed(AsDouble());
    } else if (kind == HVK_UINT || kind == HVK_BYTE || kind == HVK_WCHAR || kind == HVK_INT ||
               kind == HVK_INT64) {
        text = holm::wtext::FormatInt(AsInt());
    } else if (IsBytesKind(kind)) {
        // The record holds 32 bytes; a longer count renders what it holds.
        int n = kind - HVK_BYTES;
        if (n > kValuePayloadBytes) n = kValuePayloadBytes;
        text = u"(";
        for (int i = 0; i < n; ++i) {
            if (i) text += u',';
            text += holm::wtext::FormatInt(data[i]);
        }
        text += u')';
    }
    if (LWideString* s = EnsureString()) *s = text.c_str();
    return string;
}

// ---------------------------------------------------------------------------
// hAutoArg

void hAutoArg::Clear() {
    // Items are freed only when owned, with count clamped to 0..kMaxArgs; count is reset either
    // way.
    if (owns) {
        int n = count < 0 ? 0 : (count > kMaxArgs ? kMaxArgs : count);
        for (int i = 0; i < n; ++i) {
            hValue* v = items[i];
            if (!v) continue;
            if (v->string) {
                FreeStringObject(v->string);
                v->string = nullptr;
            }
            delete v;
        }
    }
    count = 0;
}

// ---------------------------------------------------------------------------
// LWideString

LWideString::~LWideString() {
    // The buffer goes back through the VM's Free; with no VM nothing is freed.
    hVM* vm = InterfaceVM();
    if (vm) vm->table->Free(vm, nullptr, buffer);
}

// A length of 0 or less empties the string but keeps its buffer; a length within capacity changes
// nothing; otherwise the old text is freed, not kept.
void LWideString::ResetSize(int len) {
    if (len <= 0) {
        if (buffer) buffer[0] = 0;
        length = 0;
        return;
    }
    if (len <= capacity) return;
    hVM* vm = InterfaceVM();
    if (vm) vm->table->Free(vm, nullptr, buffer);
    buffer = nullptr;
    capacity = 0;
    length = 0;
    // Capacity rounds down to a multiple of 8 and adds 16: len 5 gives 16, len 8 gives 24 and len
    // 17 gives 32; AllocText is asked for cap + 8 units.
    const int64_t cap = 8 * (static_cast<int64_t>(len) / 8) + 16;
    // This limit keeps cap + 8 within int32; past it, or with no VM, the string stays empty with a
    // null buffer.
    if (cap > std::numeric_limits<int32_t>::max() - 8 || !vm) return;
    wchar16* b = vm->table->AllocText(vm, this, static_cast<int32_t>(cap + 8));
    if (!b) return;  // no storage: the string stays empty
    buffer = b;
    capacity = static_cast<int32_t>(cap);
    // Small sizes are cleared with constant-size stores (a variable-size
    // clear costs more than the rest of a short string's set-up).
    switch (capacity) {
        case 16: std::memset(buffer, 0, 16 * sizeof(wchar16)); break;
        case 24: std::memset(buffer, 0, 24 * sizeof(wchar16)); break;
        case 32: std::memset(buffer, 0, 32 * sizeof(wchar16)); break;
        case 40: std::memset(buffer, 0, 40 * sizeof(wchar16)); break;
        case 48: std::memset(buffer, 0, 48 * sizeof(wchar16)); break;
        default: std::memset(buffer, 0, static_cast<size_t>(capacity) * sizeof(wchar16)); break;
    }
}

// Self-assignment does nothing, and the copy stops at the first NUL in rhs.
LWideString& LWideString::operator=(const LWideString& rhs) {
    if (this != &rhs) *this = static_cast<const wchar16*>(rhs.buffer);
    return *this;
}

// Text longer than INT32_MAX - 32 units leaves the string unchanged.
LWideString& LWideString::operator=(const wchar16* rhs) {
    const size_t n = holm::wtext::Length(rhs);
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) return *this;
    // Assigning a string's own text to itself must not read freed storage.
    if (rhs && rhs == buffer) return *this;
    ResetSize(static_cast<int>(n));
    if (n == 0 || !buffer) return *this;
    std::memcpy(buffer, rhs, n * sizeof(wchar16));
    length = static_cast<int32_t>(n);
    buffer[n] = 0;
    return *this;
}

// A null pointer counts as empty text.
LWideString& LWideString::operator=(const char* rhs) {
    const size_t n = rhs ? std::strlen(rhs) : 0;
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 32)) return *this;
    ResetSize(static_cast<int>(n));
    if (n == 0 || !buffer) return *this;
    // UTF-8 (the narrow code page here): at most one unit per byte.
    const std::u16string w = holm::wtext::FromUtf8(rhs, n);
    std::memcpy(buffer, w.data(), w.size() * sizeof(wchar16));
    length = static_cast<int32_t>(w.size());
    buffer[length] = 0;
    return *this;
}

// Copies exactly wchar_len units, embedded NULs included; a zero or negative length or a null rhs
// empties the string.
LWideString& LWideString::Copy(const wchar16* rhs, int wchar_len) {
    if (wchar_len <= 0 || !rhs) {
        ResetSize(0);
        return *this;
    }
    if (rhs == buffer && wchar_len <= capacity) {  // own text: already in place
        length = wchar_len;
        buffer[wchar_len] = 0;
        return *this;
    }
    ResetSize(wchar_len);
    if (!buffer) return *this;
    std::memcpy(buffer, rhs, static_cast<size_t>(wchar_len) * sizeof(wchar16));
    length = wchar_len;
    buffer[wchar_len] = 0;
    return *this;
}

// Zeroes the whole capacity and keeps the buffer.
void LWideString::Clear() {
    if (buffer) std::memset(buffer, 0, static_cast<size_t>(capacity) * sizeof(wchar16));
    length = 0;
}

// The sign is the reverse of strcmp: "b" against "a" gives -1, and "ab" against "abc" stops at i 2
// where 0 < 'c' and gives 1; a null buffer gives 1 against any text and 0 against null.
int LWideString::Compare(const wchar16* s) const {
    if (!buffer) return s ? 1 : 0;
    if (!s) return -1;
    int i = 0;
    for (; i < length && s[i]; ++i)
        if (buffer[i] != s[i]) return buffer[i] > s[i] ? -1 : 1;
    if (buffer[i] > s[i]) return -1;
    if (buffer[i] < s[i]) return 1;
    return 0;
}

// Compares up to min(n, length) units and then the units at that index in both: "abc" against
// "abd" with n 2 ends at index 2 and gives 1.
int LWideString::Compare(const wchar16* s, int n) const {
    if (!buffer) return s ? 1 : 0;
    if (!s) return -1;
    int i = 0;
    for (; i < n && i < length; ++i)
        if (buffer[i] != s[i]) return buffer[i] > s[i] ? -1 : 1;
    if (buffer[i] > s[i]) return -1;
    if (buffer[i] < s[i]) return 1;
    return 0;
}

// Compares over the other string's own length.
int LWideString::Compare(const LWideString& o) const { return Compare(o.buffer, o.length); }

// Values, argument lists and strings that cross the host interface.
//
// The three records are shared byte for byte with the host. Their operations
// are compiled into every deliverable; all string storage comes from the hVM
// record that deliverable was handed (see SetInterfaceVM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "holm/host/wchar16.h"

struct hVM;
struct _hobject;
class LWideString;

// Value kinds. The numbers are shared with the host.
constexpr int32_t HVK_UINT = 0x10000001;
constexpr int32_t HVK_BYTE = 0x10000002;
constexpr int32_t HVK_ASTRING = 0x10000003;
constexpr int32_t HVK_WCHAR = 0x10000004;
constexpr int32_t HVK_SHORT = 0x10000005;
constexpr int32_t HVK_FLOAT = 0x10000006;
constexpr int32_t HVK_DOUBLE = 0x10000007;
constexpr int32_t HVK_LDOUBLE = 0x10000008;
constexpr int32_t HVK_INT = 0x10000009;
constexpr int32_t HVK_INT64 = 0x10000010;
constexpr int32_t HVK_WSTRING = 0x10000012;
constexpr int32_t HVK_VOID = 0x10000013;
constexpr int32_t HVK_OBJECT = 0x10000200;
constexpr int32_t HVK_HANDLE = 0x10000201;
constexpr int32_t HVK_BYTES = 0x40000000;  // + n, n = 1 .. 4096
// An extension of this host's front end, not a kind of the documented
// interface: a list of values (a script's table) for a parameter that takes
// an array. The object slot points at an hValueList that the sender owns for
// the length of the call; bridges that do not know the kind see no value.
constexpr int32_t HVK_LIST = 0x10000030;
constexpr int32_t kMaxBytesKind = 4096;
constexpr int32_t kObjectRangeEnd = 0x40000000;

// Payload bytes a value record holds inline (offsets 4 .. 35).
constexpr int kValuePayloadBytes = 32;
// Values an argument list holds.
constexpr int kMaxArgs = 32;

inline bool IsBytesKind(int32_t kind) { return kind > HVK_BYTES && kind <= HVK_BYTES + kMaxBytesKind; }
inline bool IsObjectRange(int32_t kind) { return kind >= HVK_OBJECT && kind < kObjectRangeEnd; }

namespace holm::iface {
// The VM record whose services hold this deliverable's string storage. Set it
// once, in SetDefaultVM, before any text operation runs.
void SetInterfaceVM(hVM* vm);
hVM* InterfaceVM();
}  // namespace holm::iface

#pragma pack(push, 1)

// The host's string class: a UTF-16 buffer from the host's AllocText.
class LWideString {
public:
    wchar16* buffer = nullptr;  // 0
    int32_t capacity = 0;       // 4
    int32_t length = 0;         // 8

    LWideString() = default;
    ~LWideString();
    LWideString(const LWideString&) = delete;
    // Takes the other's buffer (for returning texts by value).
    LWideString(LWideString&& other) noexcept : buffer(other.buffer), capacity(other.capacity), length(other.length) {
        other.buffer = nullptr;
        other.capacity = 0;
        other.length = 0;
    }

    const wchar16* GetText() const { return buffer; }
    int32_t GetLength() const { return length; }

    // Makes room for len characters. Growing drops the old text.
    void ResetSize(int len);
    LWideString& operator=(const LWideString& rhs);
    LWideString& operator=(const wchar16* rhs);
    LWideString& operator=(const char* rhs);  // UTF-8
    // Copies exactly wchar_len characters (zeros included).
    LWideString& Copy(const wchar16* rhs, int wchar_len);
    void Clear();
    // 1 when the argument orders after this string, -1 before, 0 equal.
    int Compare(const wchar16* large_then_me) const;
    int Compare(const wchar16* large_then_me, int char_len) const;
    int Compare(const LWideString& s) const;
    bool operator==(const wchar16* rhs) const { return Compare(rhs) == 0; }
};

struct hValue;
// What an HVK_LIST value points at: `count` values (lists may nest).
struct hValueList {
    int32_t count;
    hValue* items;
};

// A value. Owns the attached string object; never owns `object`.
struct hValue {
    int32_t kind = 0;                        // 0
    uint8_t data[kValuePayloadBytes] = {};   // 4
    LWideString* string = nullptr;           // 36
    _hobject* object = nullptr;              // 40
    uint8_t reserved[4] = {};                // 44

    hValue() = default;
    explicit hValue(const wchar16* text);

    // The payload read as a T (its first sizeof(T) bytes), and written as
    // one (the rest zeroed); the kind is the caller's to set or check.
    template <typename T>
    T Payload() const {
        static_assert(sizeof(T) <= kValuePayloadBytes, "larger than a value's payload");
        T t;
        std::memcpy(&t, data, sizeof t);
        return t;
    }
    template <typename T>
    void SetPayload(T t) {
        static_assert(sizeof(T) <= kValuePayloadBytes, "larger than a value's payload");
        std::memset(data, 0, sizeof data);
        std::memcpy(data, &t, sizeof t);
    }
    ~hValue() {
        if (string) DropString();
    }
    hValue(const hValue&) = delete;
    hValue& operator=(const hValue&) = delete;

    hValue& operator=(const wchar16* text);
    hValue& operator=(wchar16 c);
    hValue& operator=(short v);
    hValue& operator=(float v);
    hValue& operator=(double v);
    hValue& operator=(int v);
    hValue& operator=(_hobject* obj);
    void SetByte(uint8_t v);
    void SetUInt(uint32_t v);
    void SetInt64(int64_t v);
    void SetLongDouble(long double v);
    // Points the value at a narrow text it does not own.
    void SetAString(const char* text);
    void SetBytes(const uint8_t* bytes, int n);  // n = 1 .. 32

    int AsBool() const;
    uint8_t AsByte() const;
    int16_t AsShort() const;
    int32_t AsInt() const;
    int64_t AsInt64() const;
    float AsFloat() const;
    double AsDouble() const;
    long double AsLongDouble() const;
    // The value as text; the string stays owned by the value. May be null
    // when the host could not create a string object.
    LWideString* AsString();
    void Ascii2String();

    // Releases the attached string object and empties the value.
    void Reset();
    const char* AStringPointer() const;

private:
    void DropString();
    void ReleaseIfString();
    LWideString* EnsureString();
};

// An argument list of at most 32 values.
struct hAutoArg {
    int32_t count = 0;        // 0
    uint8_t owns = 0;         // 4
    uint8_t pad[3] = {};      // 5
    hValue* items[kMaxArgs];  // 8: null beyond count, unless made Uncleared

    hAutoArg() : items{} {}
    // A list whose slots beyond count are left unset, for a caller that hands
    // it only to callees that read the items below count (clearing all 32
    // costs more than a short call).
    struct Uncleared {};
    explicit hAutoArg(Uncleared) {}
    ~hAutoArg() {
        if (owns) Clear();
    }
    hAutoArg(const hAutoArg&) = delete;
    hAutoArg& operator=(const hAutoArg&) = delete;

    // Deletes the values when the list owns them; always empties the list.
    void Clear();
    // Appends a value; false when the list is full.
    bool Append(hValue* v) {
        if (count < 0 || count >= kMaxArgs) return false;
        items[count++] = v;
        return true;
    }
};

#pragma pack(pop)

#define HOLM_VALUE_CHECK(T, f, o32, o64) \
    static_assert(offsetof(T, f) == (sizeof(void*) == 4 ? (o32) : (o64)), #T "::" #f " offset")
HOLM_VALUE_CHECK(hValue, kind, 0, 0);
HOLM_VALUE_CHECK(hValue, data, 4, 4);
HOLM_VALUE_CHECK(hValue, string, 36, 36);
HOLM_VALUE_CHECK(hValue, object, 40, 44);
static_assert(sizeof(hValue) == (sizeof(void*) == 4 ? 48 : 56), "hValue size");
HOLM_VALUE_CHECK(hAutoArg, count, 0, 0);
HOLM_VALUE_CHECK(hAutoArg, owns, 4, 4);
HOLM_VALUE_CHECK(hAutoArg, items, 8, 8);
static_assert(sizeof(hAutoArg) == (sizeof(void*) == 4 ? 136 : 264), "hAutoArg size");
HOLM_VALUE_CHECK(LWideString, buffer, 0, 0);
HOLM_VALUE_CHECK(LWideString, capacity, 4, 8);
HOLM_VALUE_CHECK(LWideString, length, 8, 12);
static_assert(sizeof(LWideString) == (sizeof(void*) == 4 ? 12 : 16), "LWideString size");
#undef HOLM_VALUE_CHECK

// Help texts of the bridge's members in Java's terms, from the descriptors
// the records carry.
#include <cstring>
#include <string>

#include "jtypes.h"
#include "holm/host/host_records.h"
#include "holm/host/wtext.h"
#include "sorrel/sorrel.h"

namespace {

// Copies the text into out, cut to size-1 bytes plus a terminator, and returns the whole length so
// a caller can tell it was cut: 12 bytes of text with size 8 writes 7 bytes and returns 12.
int32_t Write(const std::string& text, char* out, int32_t size) {
    // With no buffer or a size of zero or less, nothing is written and only the length is
    // returned.
    if (out && size > 0) {
        const size_t n = std::min(text.size(), size_t(size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    return int32_t(text.size());
}

}  // namespace

extern "C" {

HOLM_EXPORT int32_t SorrelDescribeMethod(const hMethod* method, char* out, int32_t size) {
    // A missing method or signature is described from an empty descriptor.
    const std::string s = method && method->signature ? holm::wtext::ToUtf8(method->signature) : std::string();
    return Write(sorrel::DescribeMethodDescriptor(s), out, size);
}

HOLM_EXPORT int32_t SorrelDescribeField(const hField* field, char* out, int32_t size) {
    const std::string s = field && field->typeText ? holm::wtext::ToUtf8(field->typeText) : std::string();
    return Write(sorrel::DescribeFieldDescriptor(s), out, size);
}

}  // extern "C"

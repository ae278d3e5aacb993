// Description intake helpers shared with the factory and invocation code.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

// What the bridge keeps per method or field record (in its plug-in slot):
// whether the member is static, and its JNI id once looked up.
struct JavaMemberInfo {
    bool isStatic;
    jmethodID method;
    jfieldID field;
};

namespace sorrel {

// The primitive keyword a name begins with: its kind, and its letter in
// *letter; 0 when none.
int32_t PrimitiveKindOf(const std::string& name, char* letter);
// The JNI descriptor of a method text and return type; returns the result
// kind (0 for reference types), or -1 when the text has no parameter list.
int32_t ComposeMethodSignature(const std::string& text, const std::string& returnType, std::string* out);
// The JNI field descriptor of a field declaration (the type is the word
// between its last two blanks) and its kind (0 for reference types).
int32_t ParseFieldType(const std::string& text, std::string* typeText);

}  // namespace sorrel

// Description intake helpers shared with the factory and invocation code.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

// What the bridge keeps per method or field record (in its plug-in slot):
// whether the member is static, its JNI id once looked up, and for methods
// what a call needs without looking at the record's wide texts again.
struct JavaMemberInfo {
    bool isStatic;
    char result;       // the descriptor's return letter ('L' for any reference)
    bool setVisible;   // the method is "setVisible" (the JFrame window step)
    bool needsFrame;   // more reference parameters than a thread's local references are sure to hold
    jmethodID method;  // written once, read without a lock: accessed atomically
    jfieldID field;
    const char* name;        // narrow name and descriptor, in the same block
    const char* descriptor;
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

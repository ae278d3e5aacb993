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
    bool isFinal;      // a field that refuses writes
    bool peer;         // a method the peer declares (its reflection takes script objects as Object)
    bool varargs;      // the last parameter is variable-arity
    char result;       // the descriptor's return letter ('L' for any reference)
    bool setVisible;   // the method is "setVisible" (the JFrame window step)
    bool needsFrame;   // more reference parameters than a thread's local references are sure to hold
    jmethodID method;  // written once, read without a lock: accessed atomically
    jfieldID field;
    const char* name;        // narrow name and descriptor, in the same block
    const char* descriptor;
};

namespace sorrel {

// Types and descriptors: jtypes.h.

}  // namespace sorrel

// Pending Java exceptions turned into the bridge's Java error.
#include "jni/checked.h"

#include "jni/refs.h"
#include "parts.h"

namespace sorrel {

JavaError TakeJavaError(JNIEnv* env, const char* where) {
    JavaError error;
    if (where) error.where = where;
    const LocalRef<jthrowable> ex(env, env->ExceptionOccurred());
    env->ExceptionClear();
    const LocalRef<jclass> objectClass(env, env->FindClass("java/lang/Object"));
    jmethodID toString = objectClass ? env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;") : nullptr;
    const LocalRef<jstring> s(env, toString ? static_cast<jstring>(env->CallObjectMethod(ex, toString)) : nullptr);
    DropException(env);
    if (s) {
        if (const char* chars = env->GetStringUTFChars(s, nullptr)) {
            error.thrown = chars;
            env->ReleaseStringUTFChars(s, chars);
        }
    } else {
        error.thrown = "a Java exception";
    }
    return error;
}

bool ReportException(JNIEnv* env, const char* where) {
    ReportError(TakeJavaError(env, where).Text());
    return true;
}

}  // namespace sorrel

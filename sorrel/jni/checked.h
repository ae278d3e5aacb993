// The checked boundary: every JNI call that can throw is made through
// Checked (or followed by TakeException), which turns a pending Java
// exception into the bridge's Java error and clears it, so that no
// exception stays pending behind the bridge's back (-Xcheck:jni holds every
// call to that).
//
// The Java error is reported through the host's error slot as
//   "<where>: <Throwable.toString()>"
// that is where it was caught, then the exception's class and, when it has
// one, ": " and its message ("getLength: java.lang.IllegalStateException:
// closed"). Scripts and tests read that text.
//
// The forms are inline and cost one ExceptionCheck after the call; the
// description is made only when something was thrown.
#pragma once

#include <jni.h>

#include <string>

namespace sorrel {

// A Java exception taken at the boundary.
struct JavaError {
    std::string where;   // what the bridge was doing; may be empty
    std::string thrown;  // Throwable.toString(): the class, then ": message" when there is one
    // The text the host's error slot gets.
    std::string Text() const { return where.empty() ? thrown : where + ": " + thrown; }
};

// Takes the pending exception (there must be one) and clears it.
JavaError TakeJavaError(JNIEnv* env, const char* where);

// Reports the pending exception (there must be one) as thrown at `where`
// and clears it; returns true.
bool ReportException(JNIEnv* env, const char* where);

// Checks for a pending Java exception; if there is one, reports it as
// thrown at `where`, clears it and returns true.
inline bool TakeException(JNIEnv* env, const char* where) {
    return env->ExceptionCheck() && ReportException(env, where);
}

// Clears a pending exception without a word, for calls whose failure the
// caller answers itself (a class that may not be there, an optional id);
// true when there was one.
inline bool DropException(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// Calls a JNI function that can throw: true when it returned normally (its
// result in *out), false when it threw (reported as thrown at `where`).
//   jint n;
//   if (!Checked(env, "LBridge.reserveChunk failed", &n, &JNIEnv::CallIntMethodA, bridge, mid, args)) return;
template <typename R, typename... P, typename... A>
[[nodiscard]] inline bool Checked(JNIEnv* env, const char* where, R* out, R (JNIEnv::*fn)(P...), A... a) {
    *out = (env->*fn)(a...);
    return !TakeException(env, where);
}
template <typename R, typename... P, typename... A>
[[nodiscard]] inline bool Checked(JNIEnv* env, const char* where, R* out, R (JNIEnv::*fn)(P..., ...), A... a) {
    *out = (env->*fn)(a...);
    return !TakeException(env, where);
}
// The same for a function without a result.
template <typename... P, typename... A>
inline bool Checked(JNIEnv* env, const char* where, void (JNIEnv::*fn)(P...), A... a) {
    (env->*fn)(a...);
    return !TakeException(env, where);
}
template <typename... P, typename... A>
inline bool Checked(JNIEnv* env, const char* where, void (JNIEnv::*fn)(P..., ...), A... a) {
    (env->*fn)(a...);
    return !TakeException(env, where);
}

}  // namespace sorrel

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
// closed"); a throwable without a message of its own is followed by its
// cause ("java.lang.ExceptionInInitializerError (caused by java.lang.
// NumberFormatException: For input string: "x")"). Scripts and tests read
// that text. The exception itself is kept for the calling thread with the
// text it was reported with, until the host asks for it (TakeThrown) or the
// next one replaces it: a front end gives it to the script with the error.
//
// The forms are inline and cost one ExceptionCheck after the call; the
// description is made only when something was thrown.
#pragma once

#include <jni.h>

#include <string>

#include "holm/host/host_values.h"

namespace sorrel {

// A Java exception taken at the boundary.
struct JavaError {
    std::string where;   // what the bridge was doing; may be empty
    std::string thrown;  // Throwable.toString(): the class, then ": message" when there is one (or the cause)
    // The text the host's error slot gets.
    std::string Text() const { return where.empty() ? thrown : where + ": " + thrown; }
};

// Takes the pending exception (there must be one) and clears it; with
// `kept`, a new global reference to it goes there (null when the VM refused
// one).
JavaError TakeJavaError(JNIEnv* env, const char* where, jthrowable* kept = nullptr);

// Reports the pending exception (there must be one) as thrown at `where`
// and clears it, keeping it for the thread (KeepThrown); returns true.
bool ReportException(JNIEnv* env, const char* where);

// Keeps a global reference to an exception (taken over; null keeps none) as
// the one behind the error just reported on this thread with `text`; the
// one kept before goes.
void KeepThrown(JNIEnv* env, jthrowable global, const std::string& text);

// The exception kept on this thread, when the error the host took (`text`,
// which may have more before it) ends with the text it was reported with:
// an HVK_HANDLE value in *out that the receiver owns, and true. Either way
// the kept exception is forgotten. False when there is none for the text.
bool TakeThrown(const char* text, hValue* out);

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

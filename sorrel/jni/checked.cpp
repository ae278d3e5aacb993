// Pending Java exceptions turned into the bridge's Java error.
#include "jni/checked.h"

#include <atomic>
#include <string_view>

#include "jni/refs.h"
#include "parts.h"

namespace sorrel {

namespace {

// Throwable's methods the description uses, found once (ids hold on every
// thread).
struct ThrowableIds {
    jmethodID toString = nullptr;
    jmethodID getMessage = nullptr;
    jmethodID getCause = nullptr;
};

const ThrowableIds* Ids(JNIEnv* env) {
    static std::atomic<ThrowableIds*> known{nullptr};
    if (ThrowableIds* ids = known.load(std::memory_order_acquire)) return ids;
    const LocalRef<jclass> c(env, env->FindClass("java/lang/Throwable"));
    if (!c) {
        DropException(env);
        return nullptr;
    }
    auto* ids = new ThrowableIds{env->GetMethodID(c, "toString", "()Ljava/lang/String;"),
                                 env->GetMethodID(c, "getMessage", "()Ljava/lang/String;"),
                                 env->GetMethodID(c, "getCause", "()Ljava/lang/Throwable;")};
    if (DropException(env) || !ids->toString || !ids->getMessage || !ids->getCause) {
        delete ids;
        return nullptr;
    }
    ThrowableIds* expected = nullptr;
    if (!known.compare_exchange_strong(expected, ids, std::memory_order_acq_rel)) {
        delete ids;  // another thread's is kept
        return expected;
    }
    return ids;
}

std::string Utf(JNIEnv* env, jstring s) {
    std::string out;
    if (const char* chars = s ? env->GetStringUTFChars(s, nullptr) : nullptr) {
        out = chars;
        env->ReleaseStringUTFChars(s, chars);
    }
    DropException(env);
    return out;
}

// Throwable.toString(); for a throwable without a message of its own (an
// ExceptionInInitializerError, an InvocationTargetException), which would
// say nothing of what went wrong, its cause follows: "java.lang.
// ExceptionInInitializerError (caused by java.lang.NumberFormatException:
// For input string: "x")". Empty when it cannot be described.
std::string Describe(JNIEnv* env, const ThrowableIds* ids, jthrowable ex, int depth) {
    const LocalRef<jstring> s(env, static_cast<jstring>(env->CallObjectMethod(ex, ids->toString)));
    if (DropException(env) || !s) return {};
    std::string text = Utf(env, s);
    if (depth >= 8) return text;
    const LocalRef<jstring> message(env, static_cast<jstring>(env->CallObjectMethod(ex, ids->getMessage)));
    if (DropException(env) || message) return text;
    const LocalRef<jthrowable> cause(env, static_cast<jthrowable>(env->CallObjectMethod(ex, ids->getCause)));
    if (DropException(env) || !cause || env->IsSameObject(cause, ex)) return text;
    const std::string because = Describe(env, ids, cause, depth + 1);
    if (!because.empty()) text += " (caused by " + because + ")";
    return text;
}

// The exception behind the last Java error reported on this thread, with
// the text it was reported with (a global reference; null when none).
thread_local jthrowable t_thrown = nullptr;
thread_local std::string t_thrownText;

void Forget(JNIEnv* env) {
    if (t_thrown) env->DeleteGlobalRef(t_thrown);
    t_thrown = nullptr;
    t_thrownText.clear();
}

}  // namespace

JavaError TakeJavaError(JNIEnv* env, const char* where, jthrowable* kept) {
    JavaError error;
    if (where) error.where = where;
    const LocalRef<jthrowable> ex(env, env->ExceptionOccurred());
    env->ExceptionClear();
    if (const ThrowableIds* ids = Ids(env)) error.thrown = Describe(env, ids, ex, 0);
    if (error.thrown.empty()) error.thrown = "a Java exception";
    if (kept) *kept = static_cast<jthrowable>(env->NewGlobalRef(ex));
    return error;
}

bool ReportException(JNIEnv* env, const char* where) {
    jthrowable thrown = nullptr;
    const std::string text = TakeJavaError(env, where, &thrown).Text();
    ReportError(text);
    KeepThrown(env, thrown, text);
    return true;
}

void KeepThrown(JNIEnv* env, jthrowable global, const std::string& text) {
    Forget(env);
    if (!global) return;
    t_thrown = global;
    t_thrownText = text;
}

bool TakeThrown(const char* text, hValue* out) {
    if (!t_thrown) return false;
    JNIEnv* env = CurrentEnv();
    if (!env) return false;
    const std::string_view error(text ? text : "");
    const std::string& kept = t_thrownText;
    const bool same = !kept.empty() && error.size() >= kept.size() &&
                      error.compare(error.size() - kept.size(), kept.size(), kept) == 0;
    if (!same) {
        Forget(env);
        return false;
    }
    out->Reset();
    out->kind = HVK_HANDLE;
    out->object = reinterpret_cast<_hobject*>(t_thrown);  // the receiver's now
    t_thrown = nullptr;
    t_thrownText.clear();
    return true;
}

}  // namespace sorrel

// Ownership at the JNI boundary: a local frame, local and global references,
// and the attachment of a thread to the VM, each released by its destructor
// so that no path (an early return, a failed check) leaks one.
#pragma once

#include <jni.h>

#include <utility>

namespace sorrel {

// A local frame for the length of one host-to-Java operation: every local
// reference made inside it goes when it ends. `ok` is false when the VM
// could not make room (its exception is pending then).
class LocalFrame {
public:
    explicit LocalFrame(JNIEnv* env, jint capacity = 32)
        : env_(env), ok_(env && env->PushLocalFrame(capacity) == JNI_OK) {}
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    ~LocalFrame() {
        if (ok_) env_->PopLocalFrame(nullptr);
    }
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }

private:
    JNIEnv* env_;
    bool ok_;
};

// A LocalFrame pushed only once a path asks for it (Need), for functions
// whose common path makes no local reference at all.
class LazyLocalFrame {
public:
    explicit LazyLocalFrame(JNIEnv* env, jint capacity = 32) : env_(env), capacity_(capacity) {}
    LazyLocalFrame(const LazyLocalFrame&) = delete;
    LazyLocalFrame& operator=(const LazyLocalFrame&) = delete;
    ~LazyLocalFrame() {
        if (pushed_) env_->PopLocalFrame(nullptr);
    }
    void Need() {
        if (!pushed_) pushed_ = env_->PushLocalFrame(capacity_) == JNI_OK;
    }

private:
    JNIEnv* env_;
    jint capacity_;
    bool pushed_ = false;
};

// One local reference, deleted at the end of the scope (for loops and
// long-lived native frames, where a frame's end is too late).
template <typename T = jobject>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    LocalRef(LocalRef&& o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
    ~LocalRef() {
        if (ref_) env_->DeleteLocalRef(ref_);
    }
    T get() const { return ref_; }
    operator T() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference on; the caller deletes it.
    T release() { return std::exchange(ref_, nullptr); }

private:
    JNIEnv* env_;
    T ref_;
};

// A global reference owned for the length of a scope on one thread (it is
// deleted through the environment it was made with). Made from a local one,
// which stays the caller's, or adopted as it is; null when there was none or
// the VM refused. Global references kept in the records live as raw fields
// and are owned by the record (see globals.h).
template <typename T = jobject>
class GlobalRef {
public:
    GlobalRef(JNIEnv* env, T local) : env_(env), ref_(local ? static_cast<T>(env->NewGlobalRef(local)) : nullptr) {}
    static GlobalRef Adopt(JNIEnv* env, T global) { return GlobalRef(env, global, 0); }
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;
    GlobalRef(GlobalRef&& o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
    ~GlobalRef() {
        if (ref_) env_->DeleteGlobalRef(ref_);
    }
    T get() const { return ref_; }
    operator T() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the reference on; the caller deletes it.
    T release() { return std::exchange(ref_, nullptr); }

private:
    GlobalRef(JNIEnv* env, T global, int) : env_(env), ref_(global) {}
    JNIEnv* env_;
    T ref_;
};

// A global reference for a local one, which is deleted: for results handed
// on to the host, which owns the global one. Null for null.
template <typename T>
T ToGlobal(JNIEnv* env, T local) {
    if (!local) return nullptr;
    T global = static_cast<T>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

// The calling thread's JNI environment, attaching the thread to the VM (as a
// daemon, so that it never holds the VM up at exit) when it is not yet. A
// thread this bridge attached stays attached while it runs and is detached
// when it ends. Null when there is no VM or the attachment fails.
JNIEnv* CurrentEnv();

}  // namespace sorrel

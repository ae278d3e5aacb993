// Ownership at the JNI boundary: local and global references with their
// deleter, local frames, references kept in host values, and the
// references a Java object record owns.
//
// Kinds of reference, and who may delete them:
// - local: valid on the thread that made it until its native frame or local
//   frame ends (on a host thread outside any native frame: until the thread
//   detaches, and on the thread that created the VM for ever, so every
//   host-to-Java operation runs inside a LocalFrame);
// - global: valid on every thread until deleted; what the bridge keeps
//   beyond one operation (class references, the record's Java object, the
//   values handed to the host as HVK_HANDLE) is a global reference.
// A Ref deletes what it holds through the environment it was made with, so
// it lives on one thread; hand a global reference on with release().
#pragma once

#include <jni.h>

#include <utility>

#include "globals.h"

namespace sorrel {

struct LocalKind {
    static void Delete(JNIEnv* env, jobject ref) { env->DeleteLocalRef(ref); }
};
struct GlobalKind {
    static void Delete(JNIEnv* env, jobject ref) { env->DeleteGlobalRef(ref); }
};

// One reference of kind Kind, deleted at the end of the scope. Made from a
// reference it adopts as it is (null: none).
template <typename T, typename Kind>
class Ref {
public:
    Ref(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
    ~Ref() {
        if (ref_) Kind::Delete(env_, ref_);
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

// A local reference owned by the scope (for loops and long-lived native
// frames, where a frame's end is too late).
template <typename T = jobject>
using LocalRef = Ref<T, LocalKind>;
// A global reference owned by the scope on one thread.
template <typename T = jobject>
using GlobalRef = Ref<T, GlobalKind>;

// A new global reference for `ref` (which stays the caller's), owned by the
// scope; null for null or when the VM refused.
template <typename T>
GlobalRef<T> NewGlobal(JNIEnv* env, T ref) {
    return GlobalRef<T>(env, ref ? static_cast<T>(env->NewGlobalRef(ref)) : nullptr);
}

// A global reference for a local one, which is deleted: for results handed
// on to the host, which owns the global one. Null for null.
template <typename T>
T ToGlobal(JNIEnv* env, T local) {
    if (!local) return nullptr;
    T global = static_cast<T>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

// A local frame for the length of one host-to-Java operation: every local
// reference made inside it goes when it ends. Pushed at once, or, made
// lazy, only once a path asks for it (Need), for functions whose common
// path makes no local reference at all. A null env pushes nothing. `ok` is
// false when the VM could not make room (its exception is pending then).
class LocalFrame {
public:
    explicit LocalFrame(JNIEnv* env, jint capacity = 32) : env_(env), capacity_(capacity) { Need(); }
    static LocalFrame Lazy(JNIEnv* env, jint capacity = 32) { return LocalFrame(env, capacity, 0); }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    LocalFrame(LocalFrame&& o) noexcept
        : env_(o.env_), capacity_(o.capacity_), pushed_(std::exchange(o.pushed_, false)) {}
    ~LocalFrame() {
        if (pushed_) env_->PopLocalFrame(nullptr);
    }
    void Need() {
        if (!pushed_ && env_) pushed_ = env_->PushLocalFrame(capacity_) == JNI_OK;
    }
    bool ok() const { return pushed_; }
    explicit operator bool() const { return pushed_; }

private:
    LocalFrame(JNIEnv* env, jint capacity, int) : env_(env), capacity_(capacity) {}
    JNIEnv* env_;
    jint capacity_;
    bool pushed_ = false;
};

// References in host values: an HVK_HANDLE value holds a global reference,
// which whoever receives the value releases (SorrelReleaseReference, or
// SorrelTakeReference which hands it over).
//
// Sets v to HVK_HANDLE holding a new global reference for `ref` (which
// stays the caller's); null for null. False when the VM refused one (v then
// holds null). The value's previous contents are the caller's to clear.
inline bool PutHandle(JNIEnv* env, hValue* v, jobject ref) {
    jobject global = ref ? env->NewGlobalRef(ref) : nullptr;
    v->kind = HVK_HANDLE;
    v->object = reinterpret_cast<_hobject*>(global);
    return global || !ref;
}
// The reference an HVK_HANDLE value holds (still the value's); null for
// any other value.
inline jobject HandleIn(const hValue* v) {
    return v->kind == HVK_HANDLE ? reinterpret_cast<jobject>(v->object) : nullptr;
}
// Deletes the global reference an HVK_HANDLE value holds and leaves it null.
inline void DropHandle(JNIEnv* env, hValue* v) {
    if (jobject ref = HandleIn(v)) {
        env->DeleteGlobalRef(ref);
        v->object = nullptr;
    }
}

// The references of a Java object record. The record is a host block of
// fixed layout that no constructor or destructor runs on, so its two
// references are owned through these functions, each of which deletes what
// it replaces:
// - `peer`: the Java object, a global reference the record owns;
// - `clazz`: the object's class, a global reference the record owns, or
//   (kObjectSharedClass) one kept for the process that it only uses.
inline jobject PeerOf(const JavaObject* jo) { return static_cast<jobject>(jo->peer); }
// Takes over a global reference as the record's object.
inline void AdoptPeer(JNIEnv* env, JavaObject* jo, jobject global) {
    if (jo->peer) env->DeleteGlobalRef(PeerOf(jo));
    jo->peer = global;
}
// Makes the record's object a new global reference for `ref`.
inline void SetPeer(JNIEnv* env, JavaObject* jo, jobject ref) {
    AdoptPeer(env, jo, ref ? env->NewGlobalRef(ref) : nullptr);
}
inline void DropPeer(JNIEnv* env, JavaObject* jo) { AdoptPeer(env, jo, nullptr); }

inline void DropClass(JNIEnv* env, JavaObject* jo) {
    if (jo->clazz && !(jo->flags & kObjectSharedClass)) env->DeleteGlobalRef(jo->clazz);
    jo->clazz = nullptr;
    jo->flags &= ~kObjectSharedClass;
}
// Takes over a global reference as the record's own class.
inline void AdoptClass(JNIEnv* env, JavaObject* jo, jclass global) {
    DropClass(env, jo);
    jo->clazz = global;
}
// Makes the record's own class a new global reference for `ref`.
inline void SetClass(JNIEnv* env, JavaObject* jo, jclass ref) {
    AdoptClass(env, jo, ref ? static_cast<jclass>(env->NewGlobalRef(ref)) : nullptr);
}
// Uses a class reference kept for the process (never deleted by the record).
inline void ShareClass(JNIEnv* env, JavaObject* jo, jclass kept) {
    DropClass(env, jo);
    jo->clazz = kept;
    if (kept) jo->flags |= kObjectSharedClass;
}

}  // namespace sorrel

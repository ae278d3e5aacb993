// The calling thread's JNI environment, and the detachment of the threads
// the bridge attached (the rule is in thread.h).
#include "jni/thread.h"

#include "globals.h"

namespace sorrel {

namespace {

// The environment of a thread whose attachment this bridge made (it created
// the VM on the thread, or attached the thread): valid while the thread runs,
// so it is not asked of the VM again. Other threads (the VM's own, or
// attached by someone who may detach them) ask every time. Read on every
// call: in the static TLS block (a pointer fits the room the C library keeps
// for libraries loaded later), not looked up through __tls_get_addr.
thread_local __attribute__((tls_model("initial-exec"))) JNIEnv* t_ownEnv = nullptr;

// Made on the first attachment only, so calls pay nothing for it.
void DetachAtThreadEnd() {
    thread_local ThreadAttachment attachment;
    attachment.attached = true;
}

// A thread the bridge attaches gets the class path's loader (the system
// class loader) as its context class loader, as the VM's own threads have
// it (an attached thread starts with none): Java code that finds classes or
// services through it (ServiceLoader, JDBC's DriverManager, the XML
// factories) finds the script's classes. Local references go with the frame.
void GiveContextLoader(JNIEnv* env) {
    if (env->PushLocalFrame(8) != 0) {
        env->ExceptionClear();
        return;
    }
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jclass threadClass = loaderClass ? env->FindClass("java/lang/Thread") : nullptr;
    jmethodID systemLoader =
        threadClass ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
    jmethodID current =
        systemLoader ? env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;") : nullptr;
    jmethodID setLoader =
        current ? env->GetMethodID(threadClass, "setContextClassLoader", "(Ljava/lang/ClassLoader;)V") : nullptr;
    jobject loader = setLoader ? env->CallStaticObjectMethod(loaderClass, systemLoader) : nullptr;
    jobject thread = loader && !env->ExceptionCheck() ? env->CallStaticObjectMethod(threadClass, current) : nullptr;
    if (thread && !env->ExceptionCheck()) env->CallVoidMethod(thread, setLoader, loader);
    if (env->ExceptionCheck()) env->ExceptionClear();  // the thread keeps none
    env->PopLocalFrame(nullptr);
}

}  // namespace

ThreadAttachment::~ThreadAttachment() {
    // The VM would otherwise keep a Thread object for the thread (and count
    // it) for good.
    t_ownEnv = nullptr;
    if (!attached) return;
    if (JavaVM* vm = g_java.javaVM) vm->DetachCurrentThread();
}

void KeepCreatorEnv(JNIEnv* env) { t_ownEnv = env; }

JNIEnv* CurrentEnv() {
    if (JNIEnv* own = t_ownEnv) return own;
    JavaVM* vm = g_java.javaVM;
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    jint rc = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    if (rc == JNI_EDETACHED) {
        JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("holm"), nullptr};
        if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
        t_ownEnv = env;
        DetachAtThreadEnd();
        GiveContextLoader(env);
    } else if (rc != JNI_OK) {
        return nullptr;
    }
    return env;
}

}  // namespace sorrel

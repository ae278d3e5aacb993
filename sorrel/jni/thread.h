// Threads and the VM: which JNI environment a thread uses, and who attaches
// and detaches it.
//
// The thread rule:
// - A JNIEnv is valid only on its own thread. Every entry into the bridge
//   takes the calling thread's environment from CurrentEnv (a native takes
//   the one the VM passes it) and never keeps it for another thread.
// - A host thread the VM has not seen is attached on its first call, as a
//   daemon (it never holds the VM up at exit), and stays attached while it
//   runs: its environment is kept for it in thread-local storage.
// - The bridge detaches the threads it attached, and only those, when they
//   end (ThreadAttachment below). Threads the VM made, or that someone else
//   attached, are asked of the VM every time and never detached here.
// - The thread that created the VM keeps its attachment for the process.
#pragma once

#include <jni.h>

namespace sorrel {

// The calling thread's JNI environment, attaching the thread (as above)
// when it is not attached yet. Null when there is no VM or the attachment
// fails.
JNIEnv* CurrentEnv();

// The environment JNI_CreateJavaVM gave the calling thread: kept for it
// like an attachment of the bridge's, but never detached.
void KeepCreatorEnv(JNIEnv* env);

// Detaches the calling thread when it ends, if the bridge attached it.
// Made once per thread, on its attachment; copy and assignment are deleted.
class ThreadAttachment {
public:
    ThreadAttachment() = default;
    ThreadAttachment(const ThreadAttachment&) = delete;
    ThreadAttachment& operator=(const ThreadAttachment&) = delete;
    ~ThreadAttachment();
    bool attached = false;
};

}  // namespace sorrel

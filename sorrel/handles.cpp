// Handles of the peer's object table for the records this bridge makes. The
// peer keeps its table in chunks of slots that never move; this side reserves
// whole chunks (one call into Java per chunk) and fills and empties their
// slots itself, so that making or ending an object costs an array store
// instead of a synchronized Java call.
#include <atomic>
#include <mutex>
#include <vector>

#include "parts.h"
#include "jni/layer.h"

namespace sorrel {
namespace {

constexpr int32_t kChunk = 1024;      // LBridge.CHUNK
constexpr int32_t kMaxChunks = 1 << 15;  // beyond that, handles come from the peer's setObject

// The reserved chunks' arrays by the peer's chunk number (global references,
// kept for the process); written once under g_handleMutex, read without it.
std::atomic<jobjectArray>* const g_chunks = new std::atomic<jobjectArray>[kMaxChunks]();
std::mutex g_handleMutex;
std::vector<int32_t>& g_freeHandles = *new std::vector<int32_t>();  // under g_handleMutex

jobjectArray ChunkOf(int32_t handle) {
    if (handle <= 0) return nullptr;
    const int32_t k = (handle - 1) / kChunk;
    return k < kMaxChunks ? g_chunks[k].load(std::memory_order_acquire) : nullptr;
}

// One more chunk's handles into the free list; false when the peer gave none.
bool ReserveChunk(JNIEnv* env) {
    if (!g_java.midReserveChunk || !g_java.midChunk) return false;
    jint k;
    if (!Checked(env, "LBridge.reserveChunk failed", &k, &JNIEnv::CallIntMethodA, g_java.bridgeObject,
                 g_java.midReserveChunk, nullptr) ||
        k < 0 || k >= kMaxChunks)
        return false;
    jvalue arg;
    arg.i = k;
    jobject array;
    if (!Checked(env, "LBridge.chunk failed", &array, &JNIEnv::CallObjectMethodA, g_java.bridgeObject, g_java.midChunk,
                 &arg))
        return false;
    const LocalRef<jobjectArray> local(env, static_cast<jobjectArray>(array));
    auto* global = NewGlobal(env, local.get()).release();  // kept for the process
    if (!global) return false;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    g_chunks[k].store(global, std::memory_order_release);
    // Lowest handles first out.
    for (int32_t i = kChunk; i >= 1; --i) g_freeHandles.push_back(k * kChunk + i);
    return true;
}

}  // namespace

int32_t TakeHandle(JNIEnv* env, jobject object) {
    if (!object) return 0;
    int32_t handle = 0;
    for (int attempt = 0; attempt < 2 && !handle; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(g_handleMutex);
            if (!g_freeHandles.empty()) {
                handle = g_freeHandles.back();
                g_freeHandles.pop_back();
            }
        }
        if (!handle && !ReserveChunk(env)) break;
    }
    jobjectArray chunk = ChunkOf(handle);
    if (!chunk) return HandleOfObject(object);  // the peer's own slots
    // An Object[] takes any object, and the index is inside the chunk: the
    // store cannot throw.
    env->SetObjectArrayElement(chunk, (handle - 1) % kChunk, object);
    return handle;
}

void GiveHandle(JNIEnv* env, int32_t handle) {
    if (jobjectArray chunk = ChunkOf(handle)) {
        env->SetObjectArrayElement(chunk, (handle - 1) % kChunk, nullptr);
        std::lock_guard<std::mutex> lock(g_handleMutex);
        g_freeHandles.push_back(handle);
        return;
    }
    if (!handle || !g_java.midReleaseObject) return;
    jvalue arg;
    arg.i = handle;
    Checked(env, "LBridge.releaseObject failed", &JNIEnv::CallVoidMethodA, g_java.bridgeObject,
            g_java.midReleaseObject, &arg);
}

}  // namespace sorrel

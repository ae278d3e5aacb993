// The Java bridge's per-call cost against the raw JNI floor, in one run:
// a raw JNI call with a cached method id on the same object, the same method
// through the host's Invoke (by name, and by the resolved record), object
// creation by class name, and a call with a string argument.
#include <benchmark/benchmark.h>
#include <jni.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "holm/host/host_values.h"
#include "holm/runtime.h"

namespace {

using GetObjectFn = jobject (*)(int32_t, JavaVM**);

// Starts the Java bridge and holds two views of the same objects: host records for the bridge
// rows, and raw JNI references and method ids for the floor rows.
struct Java {
    _hobject* list = nullptr;
    _hobject* builder = nullptr;
    JavaVM* vm = nullptr;
    // A global reference to the very ArrayList that `list` wraps, so the raw rows and the bridge
    // rows call size() on one object.
    jobject raw = nullptr;
    jmethodID size = nullptr;
    // The other cases of bench/lua_bench.sh, done directly.
    jobject textObject = nullptr;
    jmethodID indexOfInt = nullptr, indexOfString = nullptr;
    jclass builderClass = nullptr;
    jmethodID builderInit = nullptr;
    jclass integerClass = nullptr;
    jmethodID parseInt = nullptr;
    // Stays false when the bridge fails to load, an object cannot be made, or any method id is
    // missing; every benchmark then skips.
    bool ok = false;

    Java() {
        holm::iface::SetInterfaceVM(HolmVM());
        // Writes a registry file whose JavaSoft keys name version 1.8 with HOLM_JDK as its
        // JavaHome. HOLM_REGISTRY then points the bridge at that file before it loads.
        std::string reg = "/tmp/holm_bench.reg";
        std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment]\n"
                              "\"CurrentVersion\"=\"1.8\"\n\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment\\1.8]\n"
                              "\"JavaHome\"=\"" HOLM_JDK "\"\n";
        setenv("HOLM_REGISTRY", reg.c_str(), 1);
        char err[512];
        // HolmLoadPlugin answers 1 on success; otherwise err holds the reason, which is printed,
        // and ok stays false.
        if (HolmLoadPlugin(HOLM_SORREL, u"", err, sizeof err) != 1) {
            std::fprintf(stderr, "cannot start the Java bridge: %s\n", err);
            return;
        }
        hEnv* env = HolmEnv();
        list = env->table->CreateObject(env, nullptr, u"java.util.ArrayList", nullptr);
        hAutoArg args;
        hValue text(u"some text to search in");
        args.Append(&text);
        // The StringBuilder is made from the same text textObject holds, so the bridge's indexOf
        // row and the raw rows search the same string.
        builder = env->table->CreateObject(env, nullptr, u"java.lang.StringBuilder", &args);
        if (!list || !builder) return;
        HolmRetain(list);
        HolmRetain(builder);
        // RTLD_NOLOAD only returns a handle to the plug-in HolmLoadPlugin already loaded; it does
        // not load a second copy.
        auto getObject = reinterpret_cast<GetObjectFn>(dlsym(dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD), "getObject"));
        // Reads a 32-bit handle at a fixed offset inside the list record; the offset differs
        // between 32- and 64-bit builds. getObject turns the handle into a local jobject and also
        // fills vm.
        const int32_t handle = *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + (sizeof(void*) == 4 ? 240 : 268));
        jobject local = getObject(handle, &vm);
        JNIEnv* jenv = nullptr;
        vm->GetEnv(reinterpret_cast<void**>(&jenv), JNI_VERSION_1_6);
        // A global reference keeps the ArrayList valid after the constructor returns; the local
        // reference is then released.
        raw = jenv->NewGlobalRef(local);
        jenv->DeleteLocalRef(local);
        jclass c = jenv->GetObjectClass(raw);
        size = jenv->GetMethodID(c, "size", "()I");
        jenv->DeleteLocalRef(c);
        jstring s = jenv->NewStringUTF("some text to search in");
        textObject = jenv->NewGlobalRef(s);
        jenv->DeleteLocalRef(s);
        jclass stringClass = jenv->FindClass("java/lang/String");
        // The two indexOf overloads are told apart only by their JNI signatures: an int, or a
        // String.
        indexOfInt = jenv->GetMethodID(stringClass, "indexOf", "(I)I");
        indexOfString = jenv->GetMethodID(stringClass, "indexOf", "(Ljava/lang/String;)I");
        jenv->DeleteLocalRef(stringClass);
        jclass sb = jenv->FindClass("java/lang/StringBuilder");
        // The StringBuilder and Integer classes are kept as global references because later loops
        // use them. The String class serves only to look up method ids, so its local reference is
        // dropped.
        builderClass = static_cast<jclass>(jenv->NewGlobalRef(sb));
        builderInit = jenv->GetMethodID(sb, "<init>", "()V");
        jenv->DeleteLocalRef(sb);
        jclass integer = jenv->FindClass("java/lang/Integer");
        integerClass = static_cast<jclass>(jenv->NewGlobalRef(integer));
        parseInt = jenv->GetStaticMethodID(integer, "parseInt", "(Ljava/lang/String;)I");
        jenv->DeleteLocalRef(integer);
        ok = size && indexOfInt && indexOfString && builderInit && parseInt;
    }
};

Java& J() {
    static Java j;
    return j;
}

void BM_RawJniFloor(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = nullptr;
    // GetEnv gives the JNIEnv of the calling thread. It is fetched once, outside the timed loop,
    // so the lookup is not measured.
    j.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    // A real caller checks for an exception after every call.
    for (auto _ : state) {
        benchmark::DoNotOptimize(env->CallIntMethod(j.raw, j.size));
        benchmark::DoNotOptimize(env->ExceptionCheck());
    }
}
BENCHMARK(BM_RawJniFloor);

// The bare JNI call without the check: what the JVM itself costs.
void BM_RawJniUnchecked(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = nullptr;
    j.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    for (auto _ : state) benchmark::DoNotOptimize(env->CallIntMethod(j.raw, j.size));
}
BENCHMARK(BM_RawJniUnchecked);

// The other cases of the Lua benchmark done directly, for their own floors.
JNIEnv* RawEnv(Java& j) {
    JNIEnv* env = nullptr;
    j.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    return env;
}

void BM_RawJniIndexOfInt(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = RawEnv(j);
    for (auto _ : state) {
        // An int argument needs no conversion, so this row creates no local reference.
        benchmark::DoNotOptimize(env->CallIntMethod(j.textObject, j.indexOfInt, jint(120)));
        benchmark::DoNotOptimize(env->ExceptionCheck());
    }
}
BENCHMARK(BM_RawJniIndexOfInt);

void BM_RawJniNewObject(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = RawEnv(j);
    // Checked, and kept as a global reference as a bridge keeps what it
    // makes; let go again inside the loop.
    for (auto _ : state) {
        // Each iteration frees both of its references, so no references pile up across iterations.
        jobject o = env->NewObject(j.builderClass, j.builderInit);
        benchmark::DoNotOptimize(env->ExceptionCheck());
        jobject kept = env->NewGlobalRef(o);
        env->DeleteLocalRef(o);
        env->DeleteGlobalRef(kept);
    }
}
BENCHMARK(BM_RawJniNewObject);

void BM_RawJniIndexOfString(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = RawEnv(j);
    for (auto _ : state) {
        // The jstring is made inside the loop because the bridge converts its text argument on
        // every call. Deleting it afterwards matters: the local frame never returns here, so
        // without DeleteLocalRef the local references would keep growing.
        jstring s = env->NewStringUTF("search");
        benchmark::DoNotOptimize(env->ExceptionCheck());
        benchmark::DoNotOptimize(env->CallIntMethod(j.textObject, j.indexOfString, s));
        benchmark::DoNotOptimize(env->ExceptionCheck());
        env->DeleteLocalRef(s);
    }
}
BENCHMARK(BM_RawJniIndexOfString);

// A static call with a text argument on a class without a constructor that
// takes no arguments: Integer.parseInt("123").
void BM_RawJniParseInt(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = RawEnv(j);
    for (auto _ : state) {
        jstring s = env->NewStringUTF("123");
        benchmark::DoNotOptimize(env->ExceptionCheck());
        // A static call goes through the class's global reference, not through an object.
        benchmark::DoNotOptimize(env->CallStaticIntMethod(j.integerClass, j.parseInt, s));
        benchmark::DoNotOptimize(env->ExceptionCheck());
        env->DeleteLocalRef(s);
    }
}
BENCHMARK(BM_RawJniParseInt);

// The same call through the jvalue-array entry the bridge uses, with the
// exception check every bridge call needs.
void BM_RawJniArrayCallChecked(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    JNIEnv* env = nullptr;
    j.vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
    // A one-element array even though size takes no arguments: CallIntMethodA reads no element of
    // it but still needs a pointer.
    jvalue none[1];
    for (auto _ : state) {
        benchmark::DoNotOptimize(env->CallIntMethodA(j.raw, j.size, none));
        benchmark::DoNotOptimize(env->ExceptionCheck());
    }
}
BENCHMARK(BM_RawJniArrayCallChecked);

void BM_BridgeCallByName(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    hEnv* env = HolmEnv();
    hAutoArg args;
    hValue r;
    // Passes no record and the name "size", so the bridge resolves the method on every call.
    for (auto _ : state) env->table->Invoke(env, nullptr, j.list, nullptr, nullptr, 0, u"size", &args, &r);
}
BENCHMARK(BM_BridgeCallByName);

void BM_BridgeCallByRecord(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    hEnv* env = HolmEnv();
    hAutoArg args;
    hValue r;
    // Resolved once before the loop with the same empty argument list. The loop then passes the
    // record with a null name, leaving only the call and its conversions in the timing.
    hMethod* m = j.list->factory->table->ResolveMethod(j.list->factory, j.list, u"size", &args);
    for (auto _ : state) env->table->Invoke(env, nullptr, j.list, nullptr, m, 0, nullptr, &args, &r);
}
BENCHMARK(BM_BridgeCallByRecord);

void BM_BridgeStringArgument(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    hEnv* env = HolmEnv();
    hAutoArg args;
    hValue needle(u"search");
    // The argument is appended once and the same list is reused on every call; only the bridge's
    // conversion of the text is repeated.
    args.Append(&needle);
    hValue r;
    for (auto _ : state) env->table->Invoke(env, nullptr, j.builder, nullptr, nullptr, 0, u"indexOf", &args, &r);
}
BENCHMARK(BM_BridgeStringArgument);

void BM_BridgeCreateObject(benchmark::State& state) {
    Java& j = J();
    if (!j.ok) return state.SkipWithError("no Java bridge");
    hEnv* env = HolmEnv();
    for (auto _ : state) {
        // Each new object is retained and released straight away, so the row times creation
        // together with one retain and release pair.
        _hobject* o = env->table->CreateObject(env, nullptr, u"java.lang.StringBuilder", nullptr);
        HolmRetain(o);
        HolmRelease(o);
    }
}
BENCHMARK(BM_BridgeCreateObject);

}  // namespace

BENCHMARK_MAIN();

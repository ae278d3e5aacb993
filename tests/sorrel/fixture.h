// The Java bridge loaded into the stand-in host against the real JVM, with
// the helpers its tests share.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../host_support.h"
#include "holm/host/host_values.h"
#include "holm/host_ref.h"
#include "holm/runtime.h"
#include "holm/host/wtext.h"

#ifndef HOLM_SORREL
#error "HOLM_SORREL must name libsorrel.so"
#endif

namespace sorrel_test {

using holm::HostRef;
using holm_test::SuiteSetUp;

inline hEnv* env() { return HolmEnv(); }

inline std::string TakeError() {
    char buf[1024];
    HolmTakeError(buf, sizeof buf);
    return buf;
}

inline std::u16string Text(const hValue& v) {
    return v.string && v.string->buffer ? std::u16string(v.string->buffer, size_t(v.string->length)) : u"";
}

// One value list built from C++ values.
struct Args {
    hAutoArg list;
    hValue values[8];
    int n = 0;
    Args& operator<<(int i) { values[n] = i; list.Append(&values[n++]); return *this; }
    Args& operator<<(double d) { values[n] = d; list.Append(&values[n++]); return *this; }
    Args& operator<<(const char16_t* s) { values[n] = s; list.Append(&values[n++]); return *this; }
    Args& operator<<(_hobject* o) { values[n] = o; list.Append(&values[n++]); return *this; }
    Args& Int64(int64_t v) { values[n].SetInt64(v); list.Append(&values[n++]); return *this; }
    // A list of values (what a script's table becomes); `items` outlives the call.
    Args& List(hValueList* items) { values[n].kind = HVK_LIST; values[n].object = reinterpret_cast<_hobject*>(items); list.Append(&values[n++]); return *this; }
    Args& Handle(void* ref) { values[n].kind = HVK_HANDLE; values[n].object = static_cast<_hobject*>(ref); list.Append(&values[n++]); return *this; }
};

class SorrelFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUp_.Run(StartTheVm); }
    void SetUp() override {
        ASSERT_TRUE(setUp_.Done());
        TakeError();
    }

    // The bridge loaded on the VM the build used, named by a registry file.
    static void StartTheVm() {
        holm::iface::SetInterfaceVM(HolmVM());
        // One file per process: the suites run in parallel, and a file another
        // process is rewriting reads as empty (no registry: no VM found).
        std::string reg = ::testing::TempDir() + "sorrel_test_" + std::to_string(getpid()) + ".reg";
        std::ofstream(reg) << "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment]\n"
                              "\"CurrentVersion\"=\"1.8\"\n\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\JavaSoft\\Java Runtime Environment\\1.8]\n"
                              "\"JavaHome\"=\"" HOLM_JDK "\"\n";
        setenv("HOLM_REGISTRY", reg.c_str(), 1);
        char err[512] = "";
        std::u16string cp = holm::wtext::FromUtf8(std::string(HOLM_TEST_CLASSES));
        static std::u16string keep = cp;  // the bridge keeps the class path's address
        ASSERT_EQ(HolmLoadPlugin(HOLM_SORREL, keep.c_str(), err, sizeof err), 1) << err;
        void* h = dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD);
        releaseRef_ = reinterpret_cast<void (*)(void*)>(dlsym(h, "SorrelReleaseReference"));
        takeRef_ = reinterpret_cast<int32_t (*)(void*, hValue*)>(dlsym(h, "SorrelTakeReference"));
    }

    // An object of a class by name, held; null with the reason in the error slot.
    static HostRef New(const char16_t* cls, Args* args = nullptr) {
        return HostRef::Retain(env()->table->CreateObject(env(), nullptr, cls, args ? &args->list : nullptr));
    }
    // Calls a method; the result kind must be `kind` unless kind is 0.
    static void Call(_hobject* o, const char16_t* name, Args& args, hValue* result) {
        env()->table->Invoke(env(), nullptr, o, nullptr, nullptr, 0, name, &args.list, result);
    }
    static int CallInt(_hobject* o, const char16_t* name) {
        Args none;
        return CallInt(o, name, none);
    }
    static int CallInt(_hobject* o, const char16_t* name, Args& args) {
        hValue r;
        Call(o, name, args, &r);
        EXPECT_EQ(r.kind, HVK_INT) << TakeError();
        return r.AsInt();
    }
    static hField* Field(_hobject* o, const char16_t* name) {
        return o->factory->table->LookupField(o->factory, o, name);
    }
    static void Read(_hobject* o, const char16_t* name, hValue* out) {
        o->factory->table->FetchField(o->factory, o, nullptr, name, out);
    }
    static void Write(_hobject* o, const char16_t* name, hValue* in) {
        o->factory->table->WriteField(o->factory, o, nullptr, name, in);
    }
    static int32_t HandleOf(_hobject* o) {
        return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(o) + (sizeof(void*) == 4 ? 240 : 268));
    }
    // This thread's JNI environment, found through the bridge's getObject.
    static JNIEnv* Jni(_hobject* o) {
        auto getObject = reinterpret_cast<jobject(STDCALL*)(int32_t, JavaVM**)>(
            dlsym(dlopen(HOLM_SORREL, RTLD_NOW | RTLD_NOLOAD), "getObject"));
        JavaVM* vm = nullptr;
        JNIEnv* env = nullptr;
        if (jobject local = getObject(HandleOf(o), &vm)) {
            vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
            env->DeleteLocalRef(local);
        }
        return env;
    }
    static inline SuiteSetUp setUp_;
    static inline void (*releaseRef_)(void*) = nullptr;
    static inline int32_t (*takeRef_)(void*, hValue*) = nullptr;
};

}  // namespace sorrel_test

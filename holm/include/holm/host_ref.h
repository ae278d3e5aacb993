// One reference to a host object, given back when the holder ends: for C++
// code that drives the stand-in host (the holm front end, the tests).
#pragma once

#include "holm/runtime.h"

namespace holm {

class HostRef {
public:
    HostRef() = default;
    // Takes a reference of its own on obj (null: holds nothing).
    static HostRef Retain(_hobject* obj) {
        if (obj) HolmRetain(obj);
        return HostRef(obj);
    }
    // Takes over a reference the caller holds.
    static HostRef Adopt(_hobject* obj) { return HostRef(obj); }
    HostRef(HostRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    HostRef& operator=(HostRef&& other) noexcept {
        if (this != &other) {
            Reset();
            obj_ = other.obj_;
            other.obj_ = nullptr;
        }
        return *this;
    }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;
    ~HostRef() { Reset(); }
    _hobject* get() const { return obj_; }
    // The object, lent for as long as this holder keeps it. Not from a
    // temporary holder: its reference ends with the expression, and the
    // address would outlive the object.
    operator _hobject*() const& { return obj_; }
    operator _hobject*() && = delete;
    _hobject* operator->() const { return obj_; }
    // Hands the reference on to the caller.
    _hobject* Release() {
        _hobject* o = obj_;
        obj_ = nullptr;
        return o;
    }
    // Gives the reference back now; holds nothing after.
    void Reset() {
        if (obj_) HolmRelease(obj_);
        obj_ = nullptr;
    }

private:
    explicit HostRef(_hobject* obj) : obj_(obj) {}
    _hobject* obj_ = nullptr;
};

}  // namespace holm

// A holder's reference is its own: retaining or releasing through the
// holder's object by hand would upset its count.
void HolmRetain(const holm::HostRef&) = delete;
void HolmRelease(const holm::HostRef&) = delete;

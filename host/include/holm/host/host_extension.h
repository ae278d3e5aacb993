// Services a host may offer beyond its records: the calling thread's error
// slot and references to host objects. The stand-in host (libHolm.so)
// exports them under the names below; a plug-in finds them once, among the
// process's global symbols or else in libHolm.so when that is loaded, and
// does without each one the host lacks (a host of the records alone).
//
//   setError(utf8)       puts a failure's text into the calling thread's
//                        error slot (a null or empty text clears it). Any
//                        thread; the text is copied.
//   takeError(buf, n)    copies the slot's text into buf (cut to n bytes
//                        with its terminator), clears the slot, and returns
//                        the text's whole length (0: no error).
//   hasError()           1 while the calling thread's slot holds a text.
//   retain(obj)          takes one reference on a live host object (any
//                        thread); release(obj) gives one back, and the last
//                        one ends the object unless something else holds it.
//   retainById(id)       finds the live object of an id and takes a
//                        reference in one step (null: no such object), so
//                        that it cannot end between the two.
//
// Without setError a plug-in's failures show only as their results (a null
// object, a value left untouched); without retain/release objects a plug-in
// hands on live as long as their makers keep them.
#pragma once

#include <cstdint>
#include <string>

struct _hobject;

namespace holm::host {

struct Extension {
    void (*setError)(const char* utf8) = nullptr;
    int (*takeError)(char* buf, int size) = nullptr;
    int (*hasError)() = nullptr;
    void (*retain)(_hobject* obj) = nullptr;
    void (*release)(_hobject* obj) = nullptr;
    _hobject* (*retainById)(uint64_t id) = nullptr;
};

// The host's extension, resolved on the first call (any thread).
const Extension& Host();

// setError when the host has it; nothing otherwise.
void ReportError(const std::string& utf8);
// takeError's text ("" when there is none, or no error slot); clears it.
std::string TakeError();

}  // namespace holm::host

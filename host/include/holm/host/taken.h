// What a bridge's export that hands a value over to a front end reports
// (taking a reference, reading an array element, an object's plain value):
// one table for the front end and every bridge.
#pragma once

#include <cstdint>

enum HolmTaken : int32_t {
    kTakenFailed = -1,  // nothing: the reason in the host's error slot
    kTakenNull = 0,     // nothing: a null reference, or no such element (out untouched)
    kTakenValue = 1,    // a plain value: a text or a number
    kTakenBoolean = 2,  // a boolean: HVK_UINT 0 or 1
    kTakenObject = 3,   // a new, unreferenced object record (HVK_OBJECT)
};

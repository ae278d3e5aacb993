// The bits of an object record's flags word (offset 12 of the header), in
// one table: the host's own, and those each bridge keeps in the records of
// its factory. A bridge reads and writes only its own records' bridge bits,
// so the bridges could give a bit different meanings; where they mean the
// same thing they use the same bit.
#pragma once

#include <cstdint>

// The host's bits (any record).
constexpr int32_t kObjectFoundOnConstruct = 0x00000002;  // the constructor found its object there already
constexpr int32_t kObjectWrapped = 0x00000008;           // the record wraps an object another owner made

// Both bridges: the record has its class but no object yet; its constructor
// call makes it with the constructor the arguments fit (or, should anything
// need it first, the one without arguments).
constexpr int32_t kObjectUnmade = 0x04000000;

// Both bridges: the record is a class object (made by CreateClass): where a
// java.lang.Class or a System.Type is taken, it is its class.
constexpr int32_t kObjectClassObject = int32_t(0x80000000u);

// The Java bridge's bits.
// The record's tables are the process's blocks (no owner), which go to its
// class's pool when it ends (a class without listeners). The .NET bridge's
// tables are always such blocks: it needs no bit for it.
constexpr int32_t kObjectPooledTables = 0x02000000;
// The record made the Java object's handle and gives it back to the peer
// when it ends (wrapped handles belong to others).
constexpr int32_t kObjectOwnsHandle = 0x40000000;
// The peer attached listeners for the record.
constexpr int32_t kObjectHasEvents = 0x20000000;
// The Java object is the one _Create made with the constructor that takes
// no arguments; a constructor call without arguments keeps it instead of
// running that constructor a second time.
constexpr int32_t kObjectMadeEmpty = 0x10000000;
// `clazz` is the bridge's own reference to a known class (kept for the
// process), not one the record owns.
constexpr int32_t kObjectSharedClass = 0x08000000;
// A class object without a Java object: its class has no constructor without
// arguments or cannot have instances (an interface, an abstract class). Its
// static members are called; its instance members are refused.
constexpr int32_t kObjectClassOnly = 0x01000000;
// Four bits: whether the Java object is an array, and its element letter
// (0 not known yet, 1 no array, 2 + the letter's index in "ZBCSIJFDL").
constexpr int32_t kObjectArrayShift = 20;
constexpr int32_t kObjectArrayMask = 0xF << kObjectArrayShift;

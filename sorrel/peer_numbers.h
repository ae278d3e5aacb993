// Numbers the native side and the peer class (LBridge) both use: one list,
// read by the C++ code through these macros and written into LBridge.java by
// the build (sorrel/CMakeLists.txt reads the X(...) lines below; the peer
// names each as @NAME@). Change a number here and both sides follow.
#pragma once

// What each argument of a proxy's call is (four bits each in the handler's
// word of kinds): null, a wrapper of a primitive, a String, or another
// object. The peer's static calls and constructions, whose overload the
// native side chooses, also tell a Boolean, a script object (a proxy of a
// host object) and a script's list (an Object[] made from a table).
#define SORREL_ARG_KINDS(X) \
    X(ARG_NULL, 0)          \
    X(ARG_INT, 1)           \
    X(ARG_LONG, 2)          \
    X(ARG_DOUBLE, 3)        \
    X(ARG_FLOAT, 4)         \
    X(ARG_SHORT, 5)         \
    X(ARG_BYTE, 6)          \
    X(ARG_CHAR, 7)          \
    X(ARG_STRING, 8)        \
    X(ARG_OBJECT, 9)        \
    X(ARG_BOOLEAN, 10)      \
    X(ARG_SCRIPT, 11)       \
    X(ARG_LIST, 12)

// What LBridge.interfaceKind says of a class: no interface, an interface
// with several abstract methods, one with a single abstract method that
// gives a result, one whose single abstract method returns void.
#define SORREL_INTERFACE_KINDS(X) \
    X(NO_INTERFACE, 0)            \
    X(INTERFACE, 1)               \
    X(FUNCTIONAL_INTERFACE, 2)    \
    X(VOID_FUNCTIONAL_INTERFACE, 3)

// For an interface of one abstract method, LBridge.interfaceKind also
// tells its method's number of parameters, shifted left by this much.
#define SORREL_INTERFACE_SHAPE(X) X(INTERFACE_PARAMETERS_SHIFT, 4)

#define SORREL_PEER_NUMBER(name, number) k_##name = number,
enum PeerArgKind : int { SORREL_ARG_KINDS(SORREL_PEER_NUMBER) };
enum PeerInterfaceKind : int { SORREL_INTERFACE_KINDS(SORREL_PEER_NUMBER) };
enum PeerInterfaceShape : int { SORREL_INTERFACE_SHAPE(SORREL_PEER_NUMBER) };
#undef SORREL_PEER_NUMBER

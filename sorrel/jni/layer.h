// Sorrel's JNI layer: every other part of the bridge reaches the JNI
// through these headers.
//   refs.h        references with their deleter, local frames, references in
//                 host values and in the Java object record
//   checked.h     checked calls: a pending Java exception becomes the
//                 bridge's Java error
//   thread.h      the calling thread's environment and the thread rule
//   primitives.h  the JNI functions of each primitive type, by its row in the
//                 Java types table
#pragma once

#include "jni/checked.h"
#include "jni/primitives.h"
#include "jni/refs.h"
#include "jni/thread.h"

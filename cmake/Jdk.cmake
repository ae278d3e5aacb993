# The JDK the Java bridge is built with and the programs run on. Debian's
# OpenJDK 17 unless HOLM_JDK names another. Only its headers and tools are
# used at build time; libjvm.so is found at run time.
#   HOLM_JDK            the JDK home (headers, javac, jar)
#   JNI_INCLUDE_DIRS    its JNI headers
#   Java_JAVAC_EXECUTABLE, Java_JAR_EXECUTABLE
#   HOLM_RUN_JDK        the JDK the built programs and tests run on: the
#                       build's own, or on the i386 build the root's 32-bit one
set(HOLM_JDK "" CACHE PATH "JDK home (default: Debian's OpenJDK 17 for this machine)")
if(NOT HOLM_JDK)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(HOLM_JDK /usr/lib/jvm/java-17-openjdk-${host_arch})
endif()
if(NOT EXISTS ${HOLM_JDK}/include/jni.h)
  message(FATAL_ERROR "no JDK at ${HOLM_JDK}: install openjdk-17-jdk-headless or set HOLM_JDK")
endif()
set(JNI_INCLUDE_DIRS ${HOLM_JDK}/include ${HOLM_JDK}/include/linux)
set(Java_JAVAC_EXECUTABLE ${HOLM_JDK}/bin/javac)
set(Java_JAR_EXECUTABLE ${HOLM_JDK}/bin/jar)
if(HOLM_I386 AND HOLM_I386_ROOT)
  set(HOLM_RUN_JDK ${HOLM_I386_ROOT}/usr/lib/jvm/java-17-openjdk-i386)
else()
  set(HOLM_RUN_JDK ${HOLM_JDK})
endif()

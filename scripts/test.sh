#!/usr/bin/env bash
# Sets everything up, builds, and runs every test:
#   1. the main build (x86_64, warnings as errors): all tests, GUI ones under Xvfb,
#      then the long ones (soaks);
#   2. the i386 build (-m32): all its tests (GUI ones under Xvfb, the soaks
#      scaled), run through qemu-i386 (kernels without 32-bit support cannot
#      run them directly);
#   3. the ASan+UBSan build: the unit and Java tests;
#   4. the ThreadSanitizer build: the thread tests;
#   5. the argument-text fuzzers (libFuzzer, clang), 45 s each.
# Options: --quick runs only the main build; --no-setup skips apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
setup=1
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    --no-setup) setup=0 ;;
    *) echo "usage: $0 [--quick] [--no-setup]" >&2; exit 2 ;;
  esac
done

[ "$setup" = 1 ] && bash scripts/setup.sh

jobs=$(nproc)
step() { echo; echo "=== $*"; }
# Fails when a build lacks a suite it must have: a missing package (Lua, X11,
# the JDK) makes CMake leave a suite out, and ctest would not notice.
require() {
  local dir=$1; shift
  local list
  list=$(cd "$dir" && ctest -N)
  for name in "$@"; do
    if ! grep -qE "Test +#[0-9]+: ${name}" <<<"$list"; then
      echo "test.sh: $dir has no test '${name}': a suite was not built" >&2
      exit 1
    fi
  done
}
main_suites=('holm[.]prompt' ValuesTest RuntimeTest PlatformTest TextTest FlavourTest PointerMapTest 'Forms/ScriptLockTest' Descriptors
             SorrelTest StartupTest EventsTest FindWindowTest 'checkjni[.]SorrelTest' 'strict[.]SorrelTest'
             'strict[.]EventsTest' 'holm[.]api' 'holm[.]tour' 'holm[.]everyday' 'holm[.]swing' 'holm[.]events'
             'holm[.]cli' 'checkjni[.]holm[.]swing' 'checkjni[.]holm[.]everyday' 'strict[.]holm[.]api' 'checkjni[.]holm[.]api'
             TeaselTest FormTest RuntimesTest SedgeTest 'strict[.]SedgeTest' 'holm[.]dotnet' 'strict[.]holm[.]dotnet'
             'holm[.]dotnet_example' 'holm[.]both' 'holm[.]winforms' 'holm[.]both_windows' EntryPointsTest
             'holm[.]callbacks_example' 'holm[.]dotnet_soak' HandOutsTest)

step "main build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLM_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
require build "${main_suites[@]}" 'install[.]tree' 'package[.]deb' 'lua[.]tour' 'lua[.]dotnet' 'lua[.]swing' \
  'docs[.]blocks' 'examples[.]jdbc' 'examples[.]json' 'examples[.]xml_linq' 'examples[.]datatable'
(cd build && ctest --no-tests=error -LE 'gui|long' -j"$jobs" --output-on-failure)
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error -L gui --output-on-failure)

[ "$quick" = 1 ] && exit 0

step "long tests (soaks)"
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error -L long --output-on-failure)

step "i386 build (-m32): the bridges on Debian's 32-bit JDK and Mono, under qemu-i386"
bash scripts/i386-root.sh build-i386-root
cmake -S . -B build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLM_WERROR=ON \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DHOLM_GTEST_FROM_SOURCE=ON -DHOLM_BENCH=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/qemu-i386 -DHOLM_I386_ROOT="$PWD/build-i386-root" >/dev/null
cmake --build build-i386 -j"$jobs"
require build-i386 ValuesTest RuntimeTest PlatformTest TextTest FlavourTest Descriptors SorrelTest StartupTest \
  'strict[.]SorrelTest' 'checkjni[.]SorrelTest' TeaselTest SedgeTest EntryPointsTest HandOutsTest RuntimesTest \
  'holm[.]cli' 'holm[.]tour' 'holm[.]api' 'checkjni[.]holm[.]api' 'holm[.]everyday' 'checkjni[.]holm[.]everyday' \
  'holm[.]dotnet' 'holm[.]dotnet_example' 'holm[.]both' 'holm[.]callbacks_example' 'holm[.]threads' 'holm[.]nesting' \
  EventsTest 'checkjni[.]sorrel_events' FindWindowTest FormTest 'holm[.]swing' 'checkjni[.]holm[.]swing' \
  'holm[.]winforms' 'holm[.]both_windows' 'holm[.]dotnet_million' 'SorrelTest[.]Soak'
# The emulator's settings (scripts/i386-root.sh and the README say why):
# - a processor without AVX: with AVX the JVM's start-up takes a SIGSEGV on
#   purpose (does the OS keep the vector registers over a signal?); under
#   this qemu-i386 the JVM's handler, when Mono started first, passes it on
#   to Mono's, which ends the process;
# - the JVM interpreted, with 1 MiB thread stacks (the 32-bit JVM's 320 KiB
#   leave the script thread no room for nested callbacks);
# - Mono's cooperative suspend with explicit null checks (its signals meet
#   qemu-i386's fault in a thread's TLS after a signal handler);
# - death tests fork (qemu-user does not follow a re-execution);
# - the soaks' counts divided by 10 (the emulator runs them about 25 times
#   slower: the million .NET objects take 151 s against 6 s; each soak
#   prints its count and the whole one).
i386_env=(QEMU_LD_PREFIX="$PWD/build-i386-root" QEMU_CPU=max,-avx HOLM_JVM_OPTIONS="-Xint -Xss1m"
          MONO_THREADS_SUSPEND=coop MONO_DEBUG=explicit-null-checks HOLM_DEATH_TEST_STYLE=fast HOLM_SOAK_DIVISOR=10)
echo "i386 lane, not under the emulator: holm.prompt (its terminal driver starts holm itself), lua.* (Debian's" \
     "lua5.4 interpreter is the machine's 64-bit one), install.tree and package.deb (the machine's own install and" \
     "package): not built for it; holm.dotnet_soak (its bound of 1 kB a round is read from the resident size," \
     "which under qemu-user is the emulator's process: its cache of translated code grows in steps of 2 to 5 MB" \
     "as new code runs, at any round; the 64-bit lane runs it); everything else runs, the window tests under Xvfb," \
     "the other soaks at a tenth"
(cd build-i386 && env "${i386_env[@]}" ctest --no-tests=error -LE 'gui|long' -j"$jobs" --output-on-failure)
(cd build-i386 && env "${i386_env[@]}" xvfb-run -a -s "-screen 0 1280x1024x24" \
   ctest --no-tests=error -L gui --output-on-failure)
(cd build-i386 && env "${i386_env[@]}" xvfb-run -a -s "-screen 0 1280x1024x24" \
   ctest --no-tests=error -L long -E '^holm[.]dotnet_soak$' --output-on-failure)

step "ASan+UBSan build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DHOLM_WERROR=ON -DHOLM_SANITIZE=ON -DHOLM_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
require build-asan "${main_suites[@]}"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --no-tests=error -L unit -j"$jobs" --output-on-failure)
# A process that holds a JVM runs without leak detection; -Xcheck:jni warns
# about ASan's signal handlers, so its variant runs in the main build only.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1 \
   UBSAN_OPTIONS=print_stacktrace=1 ctest --no-tests=error -L 'java|dotnet' -LE gui -E '^checkjni[.]' -j"$jobs" \
   --output-on-failure)
# Tests that send real input to windows share one X server: one at a time.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1 \
   UBSAN_OPTIONS=print_stacktrace=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
   ctest --no-tests=error -L gui -E '^checkjni[.]' --output-on-failure)

step "ThreadSanitizer build: the thread tests"
# The host's store and script lock, Java proxies on pool threads, .NET
# delegates on the runtime's threads, both runtimes in one process, the
# deadlock and nesting scripts; Mono in cooperative suspend. The window tests
# stay out: AWT's X11 toolkit unlocks mutexes in code the sanitizer cannot
# name (no module), which no suppression of the runtimes' frames can cover.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOLM_WERROR=ON -DHOLM_TSAN=ON -DHOLM_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target holm sorrel sedge lbridge_jar teasel_dll holm_runtime_test script_lock_test
require build-tsan 'RuntimeTest' 'Forms/ScriptLockTest' 'holm[.]threads' 'coop[.]holm[.]threads' 'holm[.]nesting' 'holm[.]both'
(cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp" MONO_THREADS_SUSPEND=coop \
   ctest --no-tests=error -LE gui -j"$jobs" --output-on-failure \
   -R '^(RuntimeTest|Forms/ScriptLockTest|holm[.]threads|coop[.]holm[.]threads|holm[.]nesting|holm[.]both[.])')

step "fuzzing the argument text"
bash scripts/fuzz.sh 45

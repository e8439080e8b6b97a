#!/usr/bin/env bash
# Installs what is missing, checks the format of the files in the house style, builds the
# plug-in and its tools, and runs the tests: once in a Release build (warnings as errors) and
# once built with AddressSanitizer and UndefinedBehaviorSanitizer; then fuzzes the plug-in as a
# hostile host for a minute on each core; then cross-builds the Windows plug-in (MinGW-w64) and
# runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export LIBGL_ALWAYS_SOFTWARE=1

echo "== Format: the files in the house style stay in it"
bash scripts/check-format.sh

echo "== Release build (warnings are errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

if [ "${QK_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  # The benchmarks measure speed, which a sanitizer build cannot tell: they are left out here.
  # -O1 with line tables only: reports keep their file and line, and the instrumented build
  # compiles in about half the time of -O2 with full debug information.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_SANITIZE=ON -DQK_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  cmake --build build-asan -j"$jobs"
  # Leaks reported from inside Mesa's and LLVM's own libraries are theirs; ours are not suppressed.
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd build-asan && ctest --output-on-failure -j"$jobs")
fi

if [ "${QK_SKIP_FUZZ:-0}" != 1 ]; then
  # The hostile-host fuzzer (clang, libFuzzer, ASan + UBSan): a minute of one fuzzing process
  # on each core; scripts/fuzz.sh SECONDS runs it longer.
  FUZZ_JOBS=${FUZZ_JOBS:-$jobs} bash scripts/fuzz.sh "${QK_FUZZ_SECONDS:-60}"
fi

if [ "${QK_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows build (MinGW-w64) and its tests under Wine"
  QK_JOBS=$jobs bash scripts/build-windows.sh --test
fi

#!/usr/bin/env bash
# Fuzzes the plug-in as a hostile host for SECONDS seconds (default 120): builds fuzz/qk_host_fuzzer
# with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, then runs
# it from the committed corpus (fuzz/corpus: seeds and regression inputs). New inputs it finds
# go to build-fuzz/corpus; a crash stops the run, leaves its input in build-fuzz/findings/ and
# fails the script. An input running for ten minutes counts as a hang (the software renderer
# compiles a new variant of a program in seconds, but in minutes on a busy machine).
#
#   bash scripts/fuzz.sh            # two minutes, as CI runs it
#   bash scripts/fuzz.sh 3600       # an hour
#   FUZZ_JOBS=2 bash scripts/fuzz.sh 3600   # two fuzzing processes sharing the corpus
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-120}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: SECONDS must be a positive whole number of seconds, got '$seconds'" >&2
  exit 2
fi
jobs="${FUZZ_JOBS:-1}"

bash scripts/install-deps.sh

export LIBGL_ALWAYS_SOFTWARE=1
echo "== fuzzer build (clang, libFuzzer, ASan + UBSan) in build-fuzz"
mkdir -p build-fuzz
log=build-fuzz/build.log
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_SANITIZE=ON -DQK_FUZZ=ON \
  -DQK_BUILD_TESTS=OFF > "$log" 2>&1 || { cat "$log" >&2; echo "fuzz.sh: configuring build-fuzz failed" >&2; exit 1; }
cmake --build build-fuzz -j"$(nproc 2>/dev/null || echo 2)" --target qk_host_fuzzer >> "$log" 2>&1 \
  || { tail -50 "$log" >&2; echo "fuzz.sh: building the fuzzer failed (whole log: $log)" >&2; exit 1; }

mkdir -p build-fuzz/corpus build-fuzz/findings
# Leaks kept by Mesa's and LLVM's own libraries are theirs; ours are not suppressed.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:handle_abort=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== fuzzing for ${seconds}s (${jobs} job(s)); new inputs in build-fuzz/corpus"
status=0
build-fuzz/fuzz/qk_host_fuzzer build-fuzz/corpus fuzz/corpus \
  -max_total_time="$seconds" -max_len=512 -timeout=600 -rss_limit_mb=6144 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ \
  $( [ "$jobs" -gt 1 ] && echo "-fork=$jobs -ignore_crashes=0" ) || status=$?

if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer found a failure (exit $status); its input is in build-fuzz/findings/." >&2
  echo "fuzz.sh: replay it with build-fuzz/fuzz/qk_host_fuzzer build-fuzz/findings/<file>; once fixed," >&2
  echo "fuzz.sh: keep it as fuzz/corpus/regression-<what>.bin so every test run replays it." >&2
  exit "$status"
fi
echo "fuzz.sh: no failure in ${seconds}s"

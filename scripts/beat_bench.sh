#!/usr/bin/env bash
# The beat tracker's benchmark (not part of CI): synthesises the evaluation set (drum patterns
# with known beats, see tests/fxrender/beat_patterns.cpp) into a temporary folder, then scores
# fxrender's tracker, `aubio tempo`, `aubio beat` (Debian aubio-tools) and `bpm` (Debian
# bpm-tools) on it in one run and prints the Markdown table of docs/BEAT_TRACKING.md, with
# the live follower fed the same sound in real-time blocks beside them.
# --only-ours skips the other trackers; --details adds a line per clip on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
# The trackers we compare with are only needed here.
missing=()
command -v aubio >/dev/null 2>&1 || missing+=(aubio-tools)
command -v bpm >/dev/null 2>&1 || missing+=(bpm-tools)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  echo "beat_bench: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target beat_eval >&2
set_dir=$(mktemp -d)
trap 'rm -rf "$set_dir"' EXIT
echo "beat_bench: writing the evaluation set to $set_dir" >&2
./build/bench/beat_eval generate "$set_dir" >/dev/null
/usr/bin/env python3 bench/beat_eval.py "$set_dir" --ours ./build/bench/beat_eval "$@"

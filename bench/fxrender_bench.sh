#!/usr/bin/env bash
# fxrender against ffmpeg's own transcode, in one run: 120 frames of H.264 at 1920x1080
# and 1280x720 to mp4 with the same encoder settings (libx264, preset medium, CRF 18,
# yuv420p), with the plug-in that draws nothing (tests/plugins/fxrender_stub.so) and with
# the real plug-in. Prints one row per case: seconds, and the ratio to ffmpeg's transcode.
#
#   bench/fxrender_bench.sh BUILD_DIR [FXRENDER]     (FXRENDER: another fxrender binary)
#   FXBENCH_SIZES="1280x720" FXBENCH_FRAMES=60 FXBENCH_REAL=0 bench/fxrender_bench.sh build
#
# With FXBENCH_SPLIT=1 each fxrender run also prints its -v split (decode, upload,
# plug-in, read-back, encode, waits).
set -euo pipefail
build=$(cd "${1:?usage: fxrender_bench.sh BUILD_DIR [FXRENDER]}" && pwd)
fxrender=${2:-$build/tools/fxrender/fxrender}
stub=$build/tests/plugins/fxrender_stub.so
real=$build/QorKandorvale.so
sizes=${FXBENCH_SIZES:-1920x1080 1280x720}
frames=${FXBENCH_FRAMES:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LIBGL_ALWAYS_SOFTWARE=1

seconds() {  # runs the command, prints its wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; return 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

printf '%-10s %-28s %9s %7s\n' size case seconds ratio
for size in $sizes; do
  clip=$work/in_$size.mp4
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" -c:v libx264 -preset medium \
    -crf 18 -pix_fmt yuv420p "$clip"
  base=$(seconds ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p \
    -movflags +faststart "$work/ffmpeg.mp4")
  printf '%-10s %-28s %9.2f %7.2f\n' "$size" "ffmpeg transcode" "$base" 1
  cases=("stub:$stub")
  [ "${FXBENCH_REAL:-1}" = 1 ] && cases+=("real:$real")
  for c in "${cases[@]}"; do
    name=${c%%:*}
    plugin=${c#*:}
    t=$(seconds "$fxrender" -q -y --plugin "$plugin" "$clip" -o "$work/fx.mp4")
    printf '%-10s %-28s %9.2f %7.2f\n' "$size" "fxrender $name plug-in" "$t" "$(echo "$t / $base" | bc -l)"
    if [ "${FXBENCH_SPLIT:-0}" = 1 ]; then
      "$fxrender" -v -y --plugin "$plugin" "$clip" -o "$work/fx.mp4" 2>&1 | grep -E 'split|seconds' | sed 's/^/    /' || true
    fi
  done
done

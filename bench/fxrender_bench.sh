#!/usr/bin/env bash
# fxrender against ffmpeg's own transcode, in one run: 120 frames of H.264 at 1920x1080
# and 1280x720 to mp4 with the same encoder settings (libx264, preset medium, CRF 18,
# yuv420p), with the plug-in that draws nothing (tests/plugins/fxrender_stub.so) and with
# the real plug-in. Then ten 1920x1080 PNGs through the real plug-in (its default streak)
# to a PNG sequence, against GEGL's zoom blur on the same files (gegl:motion-blur-zoom at its
# defaults, cropped to the frame, 8-bit PNGs out; one gegl run per frame). Prints one row per
# case: wall seconds, CPU seconds (user + sys, every thread) and the ratio of the wall
# seconds to ffmpeg's transcode (to GEGL's for the PNG rows: how many times faster fxrender
# is). The machine's load average is printed first and last: on a shared machine compare the
# CPU seconds too.
#
#   bench/fxrender_bench.sh BUILD_DIR [FXRENDER]     (FXRENDER: another fxrender binary)
#   FXBENCH_SIZES="1280x720" FXBENCH_FRAMES=60 FXBENCH_REAL=0 bench/fxrender_bench.sh build
#
# With FXBENCH_SPLIT=1 each fxrender run also prints its -v split (decode, upload,
# plug-in, read-back, encode, waits). FXBENCH_GEGL=0 leaves out the PNG rows; without the
# gegl program they are left out with a note (root installs it: Debian package gegl).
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

wall=0 cpu=0
timed() {  # runs the command; sets $wall and $cpu (seconds)
  local TIMEFORMAT='%R %U %S' line
  { time "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; return 1; }; } 2>"$work/time"
  line=$(tail -n 1 "$work/time")
  wall=${line%% *}
  cpu=$(echo "$line" | awk '{ print $2 + $3 }')
}
row() {  # size, case, ratio
  printf '%-10s %-30s %8.2f %8.2f %7.2f\n' "$1" "$2" "$wall" "$cpu" "$3"
}
split() {
  if [ "${FXBENCH_SPLIT:-0}" = 1 ]; then
    "$fxrender" -v -y "$@" 2>&1 | grep -E 'split|seconds' | sed 's/^/    /' || true
  fi
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-30s %8s %8s %7s\n' size case wall cpu ratio
for size in $sizes; do
  clip=$work/in_$size.mp4
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" -c:v libx264 -preset medium \
    -crf 18 -pix_fmt yuv420p "$clip"
  timed ffmpeg -nostdin -v error -y -i "$clip" -c:v libx264 -preset medium -crf 18 -pix_fmt yuv420p \
    -movflags +faststart "$work/ffmpeg.mp4"
  base=$wall
  row "$size" "ffmpeg transcode" 1
  cases=("stub:$stub")
  [ "${FXBENCH_REAL:-1}" = 1 ] && cases+=("real:$real")
  for c in "${cases[@]}"; do
    name=${c%%:*}
    plugin=${c#*:}
    timed "$fxrender" -q -y --plugin "$plugin" "$clip" -o "$work/fx.mp4"
    row "$size" "fxrender $name plug-in" "$(echo "$wall / $base" | bc -l)"
    split --plugin "$plugin" "$clip" -o "$work/fx.mp4"
  done
done

if [ "${FXBENCH_GEGL:-1}" = 1 ]; then
  if ! command -v gegl >/dev/null && [ "$(id -u)" = 0 ]; then
    apt-get install -y -qq gegl >/dev/null 2>&1 || true
  fi
  if ! command -v gegl >/dev/null; then
    echo "note: no gegl program (Debian package gegl): the PNG rows are left out"
  else
    mkdir -p "$work/png" "$work/gegl" "$work/fxpng"
    ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v 10 "$work/png/%04d.png"
    gegl_all() {
      local f
      for f in "$work"/png/*.png; do
        gegl "$f" -- gegl:motion-blur-zoom gegl:crop width=1920 height=1080 \
          gegl:png-save path="$work/gegl/${f##*/}" bitdepth=8 || return 1
      done
    }
    timed gegl_all
    base=$wall
    row 1920x1080 "GEGL zoom blur, 10 PNGs" 1
    timed "$fxrender" -q -y --plugin "$real" "$work/png/%04d.png" -o "$work/fxpng/%04d.png"
    row 1920x1080 "fxrender streak, 10 PNGs" "$(echo "$base / $wall" | bc -l)"
    split --plugin "$real" "$work/png/%04d.png" -o "$work/fxpng/%04d.png"
  fi
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# The frei0r filter's own cost in ffmpeg: the same 1920x1080 clip through the same encoder, once
# with `-vf null` and once through the frei0r filter running a FreeFrame plug-in that draws
# nothing (the renderer tests' stub), so that what is measured is the filter: ffmpeg's conversion
# to RGBA and back, the upload, the premultiply and unpremultiply passes, the read-back. Goal: at
# most 1.3 times the time of `-vf null`.
#
#   bash bench/frei0r_bench.sh [FRAMES] [RUNS]      (defaults: 60 frames, 3 runs of each, median)
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-60}
runs=${2:-3}
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target qorkandorvale_frei0r fxrender_stub >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" \
  -c:v ffv1 -y "$work/clip.mkv"

export FREI0R_PATH=$PWD/build/tools/frei0r
export FX_FREI0R_PLUGIN=$PWD/build/tests/plugins/fxrender_stub.so
export LIBGL_ALWAYS_SOFTWARE=1
# ffmpeg's own choice for mp4 (libx264, its default preset), the same for both.
encoder=(-c:v libx264 -pix_fmt yuv420p)

# "wall cpu": seconds of wall time and of CPU time (user and system, every thread of ffmpeg and
# of the renderer inside it) of one ffmpeg run with the filter graph $1.
run_once() {
  local TIMEFORMAT='%R %U %S' times
  times=$({ time ffmpeg -nostdin -v error -y -i "$work/clip.mkv" -vf "$1" "${encoder[@]}" "$work/out.mp4" 2>/dev/null; } 2>&1)
  echo "$times" | awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

null_runs=() frei0r_runs=()
for ((i = 0; i < runs; ++i)); do
  null_runs+=("$(run_once null)")
  frei0r_runs+=("$(run_once frei0r=filter_name=qorkandorvale)")
done
column() { printf '%s\n' "${@:2}" | awk -v c="$1" '{ print $c }' | median; }
null_wall=$(column 1 "${null_runs[@]}") null_cpu=$(column 2 "${null_runs[@]}")
frei0r_wall=$(column 1 "${frei0r_runs[@]}") frei0r_cpu=$(column 2 "${frei0r_runs[@]}")

awk -v runs="$runs" -v frames="$frames" -v nw="$null_wall" -v fw="$frei0r_wall" -v nc="$null_cpu" -v fc="$frei0r_cpu" \
    -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "| 1920x1080, %d frames to mp4 (libx264), median of %d runs, load %s | -vf null | -vf frei0r (draw-nothing plug-in) | ratio (goal <= 1.3) |\n", frames, runs, load
  printf "|---|---|---|---|\n"
  printf "| wall time | %.2f s (%.0f ms a frame) | %.2f s (%.0f ms a frame) | %.2f |\n", nw, nw * 1000 / frames, fw, fw * 1000 / frames, fw / nw
  printf "| CPU time | %.2f s (%.0f ms a frame) | %.2f s (%.0f ms a frame) | %.2f |\n", nc, nc * 1000 / frames, fc, fc * 1000 / frames, fc / nc
}'

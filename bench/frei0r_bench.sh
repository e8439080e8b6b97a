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

# Seconds of wall time of one ffmpeg run with the filter graph $1.
run_once() {
  local start end
  start=$(date +%s.%N)
  ffmpeg -nostdin -v error -y -i "$work/clip.mkv" -vf "$1" "${encoder[@]}" "$work/out.mp4"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' 
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

null_times=() frei0r_times=()
for ((i = 0; i < runs; ++i)); do
  null_times+=("$(run_once null)")
  frei0r_times+=("$(run_once frei0r=filter_name=qorkandorvale)")
done
null_s=$(printf '%s\n' "${null_times[@]}" | median)
frei0r_s=$(printf '%s\n' "${frei0r_times[@]}" | median)
awk -v runs="$runs" -v frames="$frames" -v n="$null_s" -v f="$frei0r_s" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "| 1920x1080, %d frames to mp4 (libx264) | -vf null | -vf frei0r (draw-nothing plug-in) | ratio (goal <= 1.3) |\n", frames
  printf "|---|---|---|---|\n"
  printf "| median of %d runs, wall time, load %s | %.2f s (%.0f ms a frame) | %.2f s (%.0f ms a frame) | %.2f |\n", \
    runs, load, n, n * 1000 / frames, f, f * 1000 / frames, f / n
}' 

#!/usr/bin/env bash
# The README's file-to-file pipeline through the element on ten seconds of 1280x720 video at
# 30 frames per second: the output must have as many frames as the input, the same frame
# rate and the same duration. Prints how long the pipeline took and its frames per second.
# Usage: file_to_file.sh <folder of libgstqorkandorvale.so>   (under an X server: xvfb-run)
set -euo pipefail

element_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qk-gst-file-XXXXXX")
trap 'rm -rf "$work"' EXIT

export GST_PLUGIN_PATH=$element_dir
export GST_REGISTRY=$work/registry.bin
unset FX_FREEFRAME_PATH

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/in.mp4"

start=$(date +%s.%N)
gst-launch-1.0 -q filesrc location="$work/in.mp4" ! decodebin ! videoconvert ! glupload \
  ! ffgl-qorkandorvale ! gldownload ! videoconvert ! x264enc speed-preset=ultrafast \
  ! mp4mux ! filesink location="$work/out.mp4"
end=$(date +%s.%N)

probe() {  # probe FILE ENTRY: one value of the video stream
  ffprobe -v error -select_streams v:0 -count_frames -show_entries "stream=$2" \
    -of default=noprint_wrappers=1:nokey=1 "$1"
}

status=0
for entry in nb_read_frames r_frame_rate duration; do
  want=$(probe "$work/in.mp4" "$entry")
  got=$(probe "$work/out.mp4" "$entry")
  if [ "$want" = "$got" ]; then
    echo "file_to_file: $entry $got as in the input"
  else
    echo "file_to_file: $entry is $got, the input's is $want" >&2
    status=1
  fi
done
frames=$(probe "$work/in.mp4" nb_read_frames)
awk -v s="$start" -v e="$end" -v n="$frames" \
  'BEGIN { printf "file_to_file: %d frames 1280x720 through ffgl-qorkandorvale in %.1f s (%.2f frames/s)\n", n, e - s, n / (e - s) }'
exit "$status"

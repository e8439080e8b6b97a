#!/usr/bin/env bash
# The README's file-to-file pipeline through the element on three seconds of 160x90 video at
# 30 frames per second with a sound track: the output must have as many frames as the input,
# the same frame rate and duration, and the same sound, passed through untouched: the same
# codec, sample rate and channels, and its packets and duration but for the encoder's priming
# packet (1024 samples), which the input's edit list hides and qtdemux leaves out. Prints how
# long the pipeline took.
# Usage: file_to_file.sh <folder of libgstqorkandorvale.so>   (under an X server: xvfb-run)
set -euo pipefail

element_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qk-gst-file-XXXXXX")
trap 'rm -rf "$work"' EXIT

export GST_PLUGIN_PATH=$element_dir
export GST_REGISTRY=$work/registry.bin
export XDG_CACHE_HOME=$work/cache
unset FX_FREEFRAME_PATH

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "$work/in.mp4"

start=$(date +%s.%N)
gst-launch-1.0 -q filesrc location="$work/in.mp4" ! qtdemux name=demux \
  demux.video_0 ! queue ! decodebin ! videoconvert ! glupload ! ffgl-qorkandorvale ! gldownload ! videoconvert \
  ! x264enc speed-preset=ultrafast ! mp4mux name=mux ! filesink location="$work/out.mp4" \
  demux.audio_0 ! queue ! aacparse ! mux.
end=$(date +%s.%N)

probe() {  # probe FILE STREAM ENTRY: one value of the first video (v) or audio (a) stream
  ffprobe -v error -select_streams "$2:0" -count_frames -show_entries "stream=$3" \
    -of default=noprint_wrappers=1:nokey=1 "$1"
}

status=0
check() {  # check STREAM ENTRY
  local want got
  want=$(probe "$work/in.mp4" "$1" "$2")
  got=$(probe "$work/out.mp4" "$1" "$2")
  if [ -n "$want" ] && [ "$want" = "$got" ]; then
    echo "file_to_file: $1 $2 $got as in the input"
  else
    echo "file_to_file: $1 $2 is '$got', the input's is '$want'" >&2
    status=1
  fi
}
for entry in nb_read_frames r_frame_rate duration; do check v "$entry"; done
for entry in codec_name sample_rate channels; do check a "$entry"; done
close() {  # close STREAM ENTRY MOST: the output's value lies within MOST below or at the input's
  local want got
  want=$(probe "$work/in.mp4" "$1" "$2")
  got=$(probe "$work/out.mp4" "$1" "$2")
  if [ -n "$got" ] && awk -v w="$want" -v g="$got" -v m="$3" 'BEGIN { exit !(g <= w + 1e-6 && g >= w - m - 1e-6) }'; then
    echo "file_to_file: $1 $2 $got, the input's $want"
  else
    echo "file_to_file: $1 $2 is '$got', the input's is '$want' (at most $3 less allowed)" >&2
    status=1
  fi
}
rate=$(probe "$work/in.mp4" a sample_rate)
close a nb_read_frames 1
close a duration "$(awk -v r="$rate" 'BEGIN { printf "%.6f", 1024 / r }')"
frames=$(probe "$work/in.mp4" v nb_read_frames)
awk -v s="$start" -v e="$end" -v n="$frames" \
  'BEGIN { printf "file_to_file: %d frames 160x90 with sound through ffgl-qorkandorvale in %.1f s\n", n, e - s }'
exit "$status"

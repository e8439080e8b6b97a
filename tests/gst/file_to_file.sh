#!/usr/bin/env bash
# The README's two GStreamer commands for files, taken from the README and run as written in a
# folder that holds clip.mp4: two seconds of 160x90 video at 30 frames per second with a sound
# track. The file-to-file command must finish (each within a time limit: a stuck pipeline
# fails) with an output of as many frames as the input, the same frame rate and duration, and
# the same sound, passed through untouched: the same codec, sample rate and channels, and its
# packets and duration but for the encoder's priming packet (1024 samples), which the input's
# edit list hides and qtdemux leaves out. The player command (playbin with the element as its
# video filter) must play the clip to its end. Prints how long each took.
# Usage: file_to_file.sh <folder of libgstqorkandorvale.so> <README.md>   (under an X server: xvfb-run)
set -euo pipefail

element_dir=$1
readme=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qk-gst-file-XXXXXX")
trap 'rm -rf "$work"' EXIT

export GST_PLUGIN_PATH=$element_dir
export GST_REGISTRY=$work/registry.bin
export XDG_CACHE_HOME=$work/cache
unset FX_FREEFRAME_PATH

# command FIRST-WORDS: the README's command that starts with FIRST-WORDS, its continued lines joined.
command() {
  awk -v start="$1" '
    index($0, start) == 1 { taking = 1 }
    taking { line = $0; more = sub(/\\$/, "", line); text = text line; if (!more) { print text; exit } }
  ' "$readme"
}
file_command=$(command "gst-launch-1.0 filesrc location=clip.mp4")
play_command=$(command "gst-launch-1.0 playbin")
for c in "$file_command" "$play_command"; do
  if [ -z "$c" ]; then echo "file_to_file: the README's command is missing" >&2; exit 1; fi
done

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x90:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "$work/clip.mp4"

run() {  # run NAME COMMAND: in the work folder, within two minutes
  local start end
  start=$(date +%s.%N)
  if ! (cd "$work" && timeout 120 bash -c "$2" >"$work/$1.log" 2>&1); then
    echo "file_to_file: the $1 command failed or did not finish in time: $2" >&2
    tail -20 "$work/$1.log" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$1" 'BEGIN { printf "file_to_file: the %s command took %.1f s\n", n, e - s }'
}
run file "$file_command"
run play "$play_command"
grep -q "Got EOS" "$work/play.log" || { echo "file_to_file: the player did not reach the clip's end" >&2; exit 1; }

probe() {  # probe FILE STREAM ENTRY: one value of the first video (v) or audio (a) stream
  ffprobe -v error -select_streams "$2:0" -count_frames -show_entries "stream=$3" \
    -of default=noprint_wrappers=1:nokey=1 "$1"
}

status=0
check() {  # check STREAM ENTRY
  local want got
  want=$(probe "$work/clip.mp4" "$1" "$2")
  got=$(probe "$work/clip_fx.mp4" "$1" "$2")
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
  want=$(probe "$work/clip.mp4" "$1" "$2")
  got=$(probe "$work/clip_fx.mp4" "$1" "$2")
  if [ -n "$got" ] && awk -v w="$want" -v g="$got" -v m="$3" 'BEGIN { exit !(g <= w + 1e-6 && g >= w - m - 1e-6) }'; then
    echo "file_to_file: $1 $2 $got, the input's $want"
  else
    echo "file_to_file: $1 $2 is '$got', the input's is '$want' (at most $3 less allowed)" >&2
    status=1
  fi
}
rate=$(probe "$work/clip.mp4" a sample_rate)
close a nb_read_frames 1
close a duration "$(awk -v r="$rate" 'BEGIN { printf "%.6f", 1024 / r }')"
exit "$status"

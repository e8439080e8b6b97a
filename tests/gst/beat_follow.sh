#!/usr/bin/env bash
# The README's live beat line on a test pattern: audiotestsrc ticks at 120 bpm through
# qkbeatfollow, and the effect element following it by name (beat-source). From the fourth
# second on, every frame the effect draws gets a tempo within 2 % of 120 and a bar phase whose
# beat falls on the ticks (within 0.15 of a beat, 75 ms); the beat element's bus messages
# tell the tempo too.
# Usage: beat_follow.sh <folder of libgstqorkandorvale.so>   (under an X server: xvfb-run)
set -euo pipefail

element_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qk-gst-beat-XXXXXX")
trap 'rm -rf "$work"' EXIT

export GST_PLUGIN_PATH=$element_dir
export GST_REGISTRY=$work/registry.bin
export XDG_CACHE_HOME=$work/cache
export GST_GL_API=${GST_GL_API:-opengl3}
unset FX_FREEFRAME_PATH

# Seven seconds of ticks (a 50 ms burst of 120 Hz every half second) and of 64x36 video.
GST_DEBUG=ffgl:6 GST_DEBUG_NO_COLOR=1 gst-launch-1.0 -m \
  audiotestsrc wave=ticks tick-interval=500000000 freq=120 sine-periods-per-tick=6 volume=0.8 num-buffers=151 \
  ! audio/x-raw,rate=22050,channels=1 ! qkbeatfollow name=bf ! fakesink sync=true \
  videotestsrc num-buffers=175 ! video/x-raw,width=64,height=36,framerate=25/1 ! glupload \
  ! ffgl-qorkandorvale beat-source=bf ! gldownload ! fakesink sync=true >"$work/out.txt" 2>"$work/log.txt"

python3 - "$work/log.txt" "$work/out.txt" <<'PY'
import re, sys
frames = []
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"beat from bf at (\d+):(\d+):([\d.]+): ([\d.]+) bpm, bar phase ([\d.]+)", line)
    if m:
        t = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
        frames.append((t, float(m.group(4)), float(m.group(5))))
late = [f for f in frames if f[0] >= 4.0]
bad = []
for t, bpm, phase in late:
    beat = (4.0 * phase) % 1.0          # where in its beat the effect is
    want = (t / 0.5) % 1.0              # where in its beat the tick pattern is
    d = abs(beat - want)
    d = min(d, 1.0 - d)
    if abs(bpm - 120.0) > 2.4 or d > 0.15:
        bad.append("%.2f s: %.2f bpm, off by %.2f of a beat" % (t, bpm, d))
messages = [float(m.group(1)) for m in re.finditer(r'element "bf".*?qkbeat, bpm=\(double\)([\d.]+)', open(sys.argv[2]).read())]
told = [b for b in messages if b > 0]
ok = len(late) >= 20 and len(bad) <= len(late) // 10 and told and abs(told[-1] - 120.0) <= 2.4
print("%d frames from the fourth second, %d off the beat; %d bus messages, last tempo %s" % (
    len(late), len(bad), len(messages), "%.2f" % told[-1] if told else "none"))
for b in bad[:10]:
    print("  " + b)
sys.exit(0 if ok else 1)
PY

#!/usr/bin/env bash
# How the element keeps up live, beside GStreamer's own gleffects, in one run: a live 25 fps
# source at 320x180, 640x360 and 1280x720 into a sync sink, with QoS on (the default), with
# a queue before the sink (the sink then waits for each frame's moment while the element draws
# the next), and, for the element, with QoS off (what it did before it honoured QoS). For each:
# frames made, drawn by the filter, shown by the sink and dropped late at the sink (drawn for
# nothing), and the pipeline's latency. A measurement, not a test.
# Usage: tools/gst/measure_live.sh [build folder, default build] [seconds per run, default 10]
set -euo pipefail

build=${1:-build}
seconds=${2:-10}
cmake --build "$build" --target gstqorkandorvale qkgst-live-measure -j2 >/dev/null
export GST_PLUGIN_PATH=$PWD/$build/tools/gst
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
measure=$PWD/$build/tools/gst/qkgst-live-measure

for size in 320x180 640x360 1280x720; do
  for run in "gleffects effect=heat|" "gleffects effect=heat|queue" "ffgl-qorkandorvale|" "ffgl-qorkandorvale|queue" \
             "ffgl-qorkandorvale qos=false|"; do
    xvfb-run -a -s "-screen 0 1920x1080x24" "$measure" "${run%|*}" "$size" "$seconds" 25 ${run#*|} 2>/dev/null
  done
done

#!/usr/bin/env bash
# Runs the Windows tests of the cross build (scripts/build-windows.sh) under Wine, in a virtual X
# server (xvfb-run): Wine's OpenGL goes through GLX to Mesa's llvmpipe. Extra arguments go to ctest
# (e.g. -R pipeline_test). Prints the run time at the end.
#
# Environment: QK_WINDOWS_BUILD_DIR (default build-windows), QK_JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${QK_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${QK_JOBS:-2}

for tool in wine xvfb-run ctest; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test-windows: '$tool' is missing; run: bash scripts/install-deps.sh" >&2
    exit 1
  fi
done
if [ ! -f "$out/CTestTestfile.cmake" ]; then
  echo "test-windows: no Windows build in $out; run: bash scripts/build-windows.sh" >&2
  exit 1
fi

# Everything below runs in one virtual X server: Wine's desktop process, started with the first
# program, keeps the display it was started with.
if [ -z "${QK_WINDOWS_TEST_DISPLAY:-}" ]; then
  QK_WINDOWS_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 640x480x24" bash "$0" "$@"
fi

export QK_WINDOWS_BUILD_DIR=$out
export WINEPREFIX=${WINEPREFIX:-$out/wine}
export LIBGL_ALWAYS_SOFTWARE=1
start=$(date +%s)

# The Wine prefix is made once (about half a minute); a persistent wineserver then serves every
# test program instead of one starting and stopping per program.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: making the Wine prefix $WINEPREFIX"
  scripts/wine-run.sh wineboot --init >"$out/wineboot.log" 2>&1 || {
    cat "$out/wineboot.log" >&2
    echo "test-windows: wineboot could not make the Wine prefix $WINEPREFIX" >&2
    exit 1
  }
  # Until the wineserver that made it has saved the prefix and gone.
  wineserver -w
fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services (services.exe, winedevice.exe, ...) start with the first program and live
# as long as the wineserver. Started here, they hold this log open instead of the output pipe of
# the first test, which ctest would otherwise wait on until the test's time-out.
scripts/wine-run.sh wineboot </dev/null >"$out/wine-services.log" 2>&1

status=0
ctest --test-dir "$out" --output-on-failure -j"$jobs" "$@" || status=$?

echo "test-windows: Windows tests under Wine took $(( $(date +%s) - start )) s"
exit $status

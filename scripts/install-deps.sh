#!/usr/bin/env bash
# Installs the Debian packages that building, testing and rendering need, when they are missing.
# Runs apt-get as root, or through sudo otherwise. Safe to run again: installed packages are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libglew-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libgtest-dev glslang-tools libpng-dev libaubio-dev ffmpeg
  # fxrender reads and writes video through the libav libraries
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev
  libbenchmark-dev python3-matplotlib
  # the GStreamer element (tools/gst) and its tests under a virtual X server
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-gl
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
  xvfb xauth
  # the frei0r filter (tools/frei0r) and the hosts its tests run: ffmpeg, melt, GStreamer's bridge
  frei0r-plugins-dev melt gstreamer1.0-plugins-bad
  # the OBS Studio filter (tools/obs), its libobs tests and the obs program's smoke test
  libobs-dev obs-studio libx11-dev
  # the fuzzer: clang and its fuzzer runtime
  clang libclang-rt-dev
  # the Windows build (scripts/build-windows.sh) and its tests under Wine in the virtual X server
  g++-mingw-w64-x86-64-posix googletest dpkg-dev wine wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo is available." >&2
  echo "install-deps: install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

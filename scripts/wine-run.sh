#!/usr/bin/env bash
# Runs a Windows program under Wine (the cross build's test emulator, cmake/mingw-w64-x86_64.cmake).
# The Wine prefix is WINEPREFIX when set, otherwise a private one beside the Windows build
# (build-windows/wine), made on first use. Wine's own messages are silenced unless WINEDEBUG is set.
# GL needs an X server: run under xvfb-run (scripts/test-windows.sh does).
set -euo pipefail
if ! command -v wine >/dev/null 2>&1; then
  echo "wine-run: wine is missing; run: bash scripts/install-deps.sh" >&2
  exit 127
fi
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${QK_WINDOWS_BUILD_DIR:-$here/build-windows}/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"

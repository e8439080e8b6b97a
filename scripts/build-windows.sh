#!/usr/bin/env bash
# Cross-builds the Windows plug-in with Debian's MinGW-w64: build-windows/QorKandorvale.dll
# (x86_64), with the Windows test programs beside it.
#
#   bash scripts/build-windows.sh          build
#   bash scripts/build-windows.sh --test   build, then run the Windows tests under Wine in a
#                                          virtual X server (scripts/test-windows.sh)
#
# GLEW is compiled statically from Debian's own glew source package, the version the Linux build
# uses (that of the installed libglew-dev). The source is fetched with apt-get through a private
# apt configuration under build-windows/glew/apt whose deb-src entries are derived from the
# machine's own apt sources; the machine's apt configuration is left as it is.
#
# Environment: QK_WINDOWS_BUILD_DIR (default build-windows), QK_JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${QK_WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${QK_JOBS:-2}
run_tests=0
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    *) echo "build-windows: unknown argument '$arg' (known: --test)" >&2; exit 2 ;;
  esac
done

need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "build-windows: '$1' is missing ($2); run: bash scripts/install-deps.sh" >&2
    exit 1
  fi
}
need x86_64-w64-mingw32-g++-posix "Debian package g++-mingw-w64-x86-64-posix"
need dpkg-source "Debian package dpkg-dev"
need cmake "Debian package cmake"

# ---- GLEW from Debian's source package -------------------------------------------------------

glew_version=$(dpkg-query -W -f='${source:Version}' libglew-dev 2>/dev/null || true)
if [ -z "$glew_version" ]; then
  echo "build-windows: libglew-dev is not installed, so the GLEW version of the Linux build is" \
       "unknown; run: bash scripts/install-deps.sh" >&2
  exit 1
fi
glew_dir=$out/glew
glew_prefix=$glew_dir/prefix
glew_stamp=$glew_prefix/debian-source-version

# Writes deb-src entries for every enabled deb entry of the machine's apt sources (one-line
# .list files and deb822 .sources files) into the private apt configuration.
derive_source_entries() {
  local list=$1 parts=$2
  : > "$list"
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  local n=0
  for f in "${files[@]}"; do
    n=$((n + 1))
    case "$f" in
      *.sources)
        # deb822: stanzas separated by blank lines; those whose Types name deb become deb-src
        # stanzas with the same URIs, suites, components and signing key.
        awk '
          function flush() {
            if (stanza != "" && types ~ /(^|[ \t])deb([ \t]|$)/ && enabled !~ /^[ \t]*no/) {
              printf "Types: deb-src\n%s\n\n", stanza
            }
            stanza = ""; types = ""; enabled = ""
          }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^Types:/ { types = substr($0, 7); next }
          /^Enabled:/ { enabled = substr($0, 9); next }
          { stanza = stanza (stanza == "" ? "" : "\n") $0 }
          END { flush() }
        ' "$f" > "$parts/$n-$(basename "$f")"
        ;;
      *)
        sed -n 's/^[ \t]*deb[ \t]\+/deb-src /p' "$f" >> "$list"
        ;;
    esac
  done
}

fetch_glew_source() {
  local apt_dir=$glew_dir/apt
  rm -rf "$apt_dir" "$glew_dir/download" "$glew_dir/source"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
           "$glew_dir/download"
  derive_source_entries "$apt_dir/sources.list" "$apt_dir/sources.list.d"
  cat > "$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
EOF
  echo "build-windows: fetching Debian's glew $glew_version source package (private apt configuration in $apt_dir)"
  # A source entry that serves no source index only warns; what matters is that glew is found.
  APT_CONFIG=$apt_dir/apt.conf apt-get update -q >"$apt_dir/update.log" 2>&1 ||
    echo "build-windows: apt-get update over the derived source entries reported problems (see $apt_dir/update.log)" >&2
  if ! (cd "$glew_dir/download" &&
        APT_CONFIG=$apt_dir/apt.conf apt-get source -q --download-only "glew=$glew_version" \
          >"$apt_dir/source.log" 2>&1); then
    cat "$apt_dir/source.log" >&2
    echo "build-windows: could not fetch the glew $glew_version source package through the deb-src" \
         "entries derived from the machine's apt sources ($apt_dir/sources.list*); the archive must" \
         "still serve the version of the installed libglew-dev" >&2
    exit 1
  fi
  # apt checked the files against the archive's signed index; the .dsc's own signature needs
  # Debian's developer keyring, which is not wanted here, so dpkg-source's warning about it goes
  # to the log with the rest.
  if ! dpkg-source -x "$glew_dir/download/glew_${glew_version#*:}.dsc" "$glew_dir/source" \
       >"$apt_dir/unpack.log" 2>&1; then
    cat "$apt_dir/unpack.log" >&2
    echo "build-windows: could not unpack the glew source package" >&2
    exit 1
  fi
}

if [ ! -f "$glew_stamp" ] || [ "$(cat "$glew_stamp")" != "$glew_version" ]; then
  if [ ! -f "$glew_dir/source/src/glew.c" ] ||
     [ "$(cat "$glew_dir/source-version" 2>/dev/null)" != "$glew_version" ]; then
    fetch_glew_source
    echo "$glew_version" > "$glew_dir/source-version"
  fi
  echo "build-windows: building GLEW $glew_version statically for Windows"
  rm -rf "$glew_dir/build" "$glew_prefix"
  cmake -S cmake/glew -B "$glew_dir/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DGLEW_SOURCE_DIR="$glew_dir/source" >/dev/null
  cmake --build "$glew_dir/build" -j"$jobs" >/dev/null
  cmake --install "$glew_dir/build" --prefix "$glew_prefix" >/dev/null
  echo "$glew_version" > "$glew_stamp"
fi

# ---- the plug-in, its test plug-ins and the Windows tests ------------------------------------

echo "build-windows: configuring $out"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DGLEW_DIR="$glew_prefix/lib/cmake/GLEW" >/dev/null
echo "build-windows: building (-j$jobs)"
cmake --build "$out" -j"$jobs"
echo "build-windows: $out/QorKandorvale.dll"

if [ "$run_tests" = 1 ]; then
  QK_WINDOWS_BUILD_DIR=$out bash scripts/test-windows.sh
fi

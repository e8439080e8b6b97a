#!/usr/bin/env bash
# Smoke test of the filter in the obs program itself: a fresh configuration folder with the
# module installed as a user installs it and a scene collection whose colour source carries the
# filter (obs_config.sh), obs started in the virtual X server; passes when obs's log shows the
# filter's first frame.
# Usage: obs_smoke.sh MODULE.so PLUGIN.so   (run under xvfb-run)
set -euo pipefail
module=$1
plugin=$2
seconds=${QK_OBS_SMOKE_SECONDS:-90}

source "$(dirname "$0")/obs_config.sh"

cd "$work"
obs --multi --disable-missing-files-check --collection Smoke --profile Smoke > "$work/obs.out" 2>&1 &
obs_pid=$!
found=
for _ in $(seq 1 "$seconds"); do
  if grep -qs "drew its first frame" "$work/obs.out" "$config"/logs/*.txt; then
    found=yes
    break
  fi
  kill -0 "$obs_pid" 2>/dev/null || break
  sleep 1
done
if [ -z "$found" ]; then
  echo "obs_smoke: no first frame of the filter in obs's log within ${seconds} s" >&2
  echo "--- obs output" >&2
  tail -n 60 "$work/obs.out" >&2
  for f in "$config"/logs/*.txt; do [ -e "$f" ] && { echo "--- $f" >&2; grep -i "qorkandorvale\|error\|warning" "$f" | tail -n 40 >&2; }; done
  exit 1
fi
grep -h "qorkandorvale" "$work/obs.out" "$config"/logs/*.txt 2>/dev/null | sort -u
echo "obs_smoke: the filter drew its first frame in obs"

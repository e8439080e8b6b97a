#!/usr/bin/env bash
# Builds the plug-in and its benchmark suite, runs every row (about ten minutes on two cores
# without a GPU), and writes out/bench.json, the tables on standard output and the chart
# docs/frame_times.png. Extra arguments go to the benchmark (e.g. --benchmark_filter=frame/defaults).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target fx_bench
mkdir -p out
./build/bench/fx_bench --benchmark_out=out/bench.json --benchmark_out_format=json "$@"
/usr/bin/python3 bench/report.py out/bench.json docs/frame_times.png

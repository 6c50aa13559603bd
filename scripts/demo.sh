#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs what works end to
# end so far.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/rel -j "$(nproc)"
# The engine cannot speak yet: show the runtime layer at work instead.
./build/rel/bench/bench_utf8 --benchmark_min_time=0.05

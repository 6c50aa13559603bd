#!/usr/bin/env bash
# Builds the project twice (RelWithDebInfo, and Debug with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs the whole test suite in both;
# then runs the fixed-point DSP tests once more with the overflow-checking
# operations (only the waveform tests are built for that).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${KX_JOBS:-$(nproc)}
status=0

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DKX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests in $dir"
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600; then
    status=1
  fi
}

run_build build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build takes the release build's generated speech (the same
# sources give the same recordings) and builds its voices from it.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BUILD_BENCH=OFF \
  -DKX_DEMO_SPEECH_FROM="$PWD/build/rel/demo_speech"

cmake -S . -B build/fxdcheck -DKX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DKX_CHECKED_FXD=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build/fxdcheck -j "$jobs" --target test_waveform
echo "== waveform tests in build/fxdcheck (checked fixed-point operations)"
if ! ctest --test-dir build/fxdcheck -L waveform -j "$jobs" --output-on-failure --timeout 600; then
  status=1
fi
exit $status

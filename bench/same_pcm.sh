#!/usr/bin/env bash
# Whether speed work left the audio alone: speaks a text with the demo
# speech voice (bench_synthesis --wav) and compares the PCM sample for
# sample, with the checksum recorded beside the text, or with the speech
# of a second build of the same text.
#   bash bench/same_pcm.sh [BUILD-DIR] [OTHER-BUILD-DIR]
# Defaults: build/rel, and the checksum in bench/data/prose_enu.pcm.sha256.
# Record a new checksum (after a change that is meant to change the audio):
#   bash bench/same_pcm.sh build/rel --record
set -euo pipefail
cd "$(dirname "$0")/.."
text=bench/data/prose_enu.txt
sum=bench/data/prose_enu.pcm.sha256
build=${1:-build/rel}
other=${2:-}
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
speak() {
  local bench="$1/bench/bench_synthesis"
  [ -x "$bench" ] || { echo "no $bench: build first (cmake --build $1 --target bench_synthesis)" >&2; exit 2; }
  "$bench" --wav "$2" "$text" >/dev/null
}
speak "$build" "$run/a.wav"
got=$(sha256sum <"$run/a.wav" | cut -d' ' -f1)
if [ "$other" = "--record" ]; then
  echo "$got" >"$sum"
  echo "recorded $got in $sum"
  exit 0
fi
if [ -n "$other" ]; then
  speak "$other" "$run/b.wav"
  if cmp -s "$run/a.wav" "$run/b.wav"; then
    echo "same PCM: $build and $other ($text)"
    exit 0
  fi
  cmp "$run/a.wav" "$run/b.wav" | head -1 >&2 || true
  echo "PCM differs between $build and $other ($text)" >&2
  exit 1
fi
want=$(cut -d' ' -f1 <"$sum")
if [ "$got" = "$want" ]; then
  echo "same PCM as recorded ($text, sha256 $got)"
  exit 0
fi
echo "PCM differs from the recorded speech of $text: sha256 $got, recorded $want" >&2
exit 1

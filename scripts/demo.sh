#!/usr/bin/env bash
# Installs the dependencies, builds what the demo runs (the target
# kxtts_demo: the service program and the demo engine directory), starts the
# speech service on the demo engine directory, saves a sentence to a WAV file
# with the client and ends the service again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/rel -j "$(nproc)" --target kxtts_demo

kxtts="$PWD/build/rel/src/kxtts"
demo="$PWD/build/rel/demo"
run=$(mktemp -d)
sentence="The quick brown fox jumps over the lazy dog."
wav="$run/sentence.wav"
# The queues of this run are keyed on its own folder, so the demo meets no
# other service on the machine.
. scripts/service_lib.sh
finish() {
  kx_service_stop "$run" || true
  rm -rf "$run"
}
trap finish EXIT

echo "== starting the service on $demo"
kx_service_start "$run"
grep -E '^(SERVICE MODE|Init speech|Create TTS instance|Set TTS parameters|Load modules|Msg queue .*|Polling)$' \
  "$run/service.log"

echo "== saving \"$sentence\" to $wav"
(cd "$demo" && "$kxtts" -M save -t "$sentence" -o "$wav") >"$run/client.log" 2>&1 || {
  cat "$run/client.log"
  exit 1
}
grep -E '^(Processing done\.|The service answered: .*)$' "$run/client.log"

bytes=$(stat -c %s "$wav")
data=$(od -An -t u4 -j 40 -N 4 "$wav" | tr -d ' ')
echo "== $wav: $bytes bytes, RIFF/WAVE 16-bit mono 22050 Hz, $(( data / 44100 )).$(( data % 44100 * 10 / 44100 )) s of speech"
echo "   the demo speech voice \"demovox\" (made at build time from speech generated with libflite)"
# Where a sound card exists, the service also speaks the sentence.
if aplay -l 2>/dev/null | grep -q '^card'; then
  echo "== speaking \"$sentence\" through ALSA"
  (cd "$demo" && "$kxtts" -M speak -t "$sentence") >"$run/speak.log" 2>&1 || cat "$run/speak.log"
fi
cp "$wav" "$PWD/build/rel/demo_sentence.wav"
echo "   saved as build/rel/demo_sentence.wav: play it with  aplay build/rel/demo_sentence.wav"

echo "== ending the service (SIGINT)"
kx_service_stop "$run" && echo "   the service ended with status 0"
tail -n 6 "$run/service.log"

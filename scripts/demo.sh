#!/usr/bin/env bash
# Installs the dependencies, builds everything, starts the speech service on
# the demo engine directory, saves a sentence to a WAV file with the client
# and ends the service again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/rel -j "$(nproc)"

kxtts="$PWD/build/rel/src/kxtts"
demo="$PWD/build/rel/demo"
run=$(mktemp -d)
sentence="The quick brown fox jumps over the lazy dog."
wav="$run/sentence.wav"
# The queues of this run are keyed on its own folder, so the demo meets no
# other service on the machine.
export KXTTS_QUEUE_PATH="$run"

service_pid=""
finish() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -INT "$service_pid"
    wait "$service_pid" || true
  fi
  # The service removes its own queue; the client queue is left to whoever
  # made the keys (ftok: project number, device and inode of the folder).
  read -r dev ino < <(stat -c '%d %i' "$run")
  ipcrm -Q "$(printf '0x%08x' $(( (7 << 24) | ((dev & 0xff) << 16) | (ino & 0xffff) )))" 2>/dev/null || true
  rm -rf "$run"
}
trap finish EXIT

echo "== starting the service on $demo"
(cd "$demo" && exec "$kxtts" -S -i "$demo/") >"$run/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^Polling$' "$run/service.log" && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    cat "$run/service.log"
    echo "the service ended before it was ready" >&2
    exit 1
  fi
  sleep 0.1
done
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
kill -INT "$service_pid"
wait "$service_pid" && echo "   the service ended with status 0"
service_pid=""
tail -n 6 "$run/service.log"

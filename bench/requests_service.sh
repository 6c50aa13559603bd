#!/usr/bin/env bash
# The cost of a request through the speech service: the service's own CPU
# time (from /proc) for a one-word text spoken N times, and for a text
# written out C times spoken as R requests of whole sentences, each request
# a client run that saves a WAV file; beside it bench_requests' CPU time
# for the same text in one request in process (a message holds at most a few
# thousand characters, so the service cannot take the text at once).
#   bash bench/requests_service.sh [TEXTFILE] [BUILD-DIR] [R] [C] [N]
# Defaults: bench/data/prose_enu.txt, build/rel, 67, 6, 50.
set -euo pipefail
cd "$(dirname "$0")/.."
textfile=${1:-bench/data/prose_enu.txt}
build=${2:-build/rel}
requests=${3:-67}
copies=${4:-6}
times=${5:-50}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
kxtts="$build/src/kxtts"
demo="$build/demo"
bench="$build/bench/bench_requests"
[ -x "$kxtts" ] && [ -x "$bench" ] || { echo "no $kxtts or $bench: build first (cmake --build $build)" >&2; exit 1; }
. scripts/service_lib.sh
kx_service_session

ticks=$(getconf CLK_TCK)
service_cpu() { awk '{ print $14 + $15 }' "/proc/$service_pid/stat"; }
service_sys() { awk '{ print $15 }' "/proc/$service_pid/stat"; }
say() {
  (cd "$demo" && "$kxtts" -M save -v demovox -t "$1" -o "$run/out.wav") >"$run/client.log" 2>&1 || {
    cat "$run/client.log" >&2
    exit 1
  }
}

say "Hello."  # warm: voice data opened and shared
t0=$(service_cpu)
for _ in $(seq "$times"); do say "Hello."; done
t1=$(service_cpu)
awk -v c="$(( t1 - t0 ))" -v t="$ticks" -v n="$times" \
  'BEGIN { printf "one-word request \"Hello.\": %.3f ms service CPU (%d times)\n", 1000 * c / t / n, n }'

# The text C times, blank lines between, as one line per sentence.
text=$(for i in $(seq "$copies"); do cat "$textfile"; echo; done)
printf '%s\n' "$text" | tr '\n' ' ' | sed 's/\([.!?]\)  */\1\n/g' | sed '/^ *$/d' >"$run/sentences.txt"
sentences=$(wc -l <"$run/sentences.txt")

one=$("$bench" --times 1 --copies "$copies" --requests "$requests" "$textfile" |
  awk -F'[: ]+' '/^text in one request/ { print $5 }')
t0=$(service_cpu)
s0=$(service_sys)
awk -v r="$requests" -v n="$sentences" '{ p = int((NR - 1) * r / n); piece[p] = piece[p] $0 " " }
  END { for (i = 0; i < r; i++) if (i in piece) print piece[i] }' "$run/sentences.txt" >"$run/pieces.txt"
pieces=0
while IFS= read -r piece; do
  say "$piece"
  pieces=$((pieces + 1))
done <"$run/pieces.txt"
t1=$(service_cpu)
s1=$(service_sys)
many=$(( t1 - t0 ))
words=$(wc -w <"$run/sentences.txt")
awk -v a="$one" -v b="$many" -v k="$(( s1 - s0 ))" -v t="$ticks" -v p="$pieces" -v w="$words" 'BEGIN {
  printf "text in one request:  %.2f CPU s in process (%d words)\n", a, w
  printf "text in %d requests:  %.2f service CPU s (%.2f s of it in the kernel)\n", p, b / t, k / t
  if (a > 0) printf "ratio:                %.3f\n", b / t / a }'

#!/usr/bin/env bash
# Cost per word of the demo speech voice beside eSpeak NG on the same text
# in the same run: bench_synthesis (in process, data mapped) prints its
# real-time factor (seconds of speech per CPU second of synthesis); eSpeak NG
# speaks the text into a WAV file, its CPU time less that of a one-word run
# (its start), and its real-time factor is the WAV's length over that time.
# Installs espeak-ng when missing; for this benchmark only.
#   bash bench/vs_espeak.sh [TEXTFILE] [BUILD-DIR] [REPEAT]
# Defaults: bench/data/prose_enu.txt, build/rel, 5 (both speak the text
# REPEAT times, taking turns, and the best run of each is kept: on a shared
# machine the best run is the one least disturbed).
set -euo pipefail
cd "$(dirname "$0")/.."
text=${1:-bench/data/prose_enu.txt}
build=${2:-build/rel}
repeat=${3:-5}
bench="$build/bench/bench_synthesis"
[ -x "$bench" ] || { echo "no $bench: build first (cmake --build $build --target bench_synthesis)" >&2; exit 1; }
if ! command -v espeak-ng >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq espeak-ng >/dev/null
fi
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT

# CPU time (user + system) of a command, its output thrown away,
# (in clock ticks: the calling subshell's own and its waited-for children's,
# fields 14-17 of its /proc/PID/stat, read before and after the command)
cpu() {
  local t0 t1 me=$BASHPID
  t0=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$me/stat)
  "$@" >/dev/null 2>&1
  t1=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$me/stat)
  echo $(( t1 - t0 ))
}
ticks=$(getconf CLK_TCK)

printf 'one.\n' >"$run/one.txt"
# The better of two figures.
better() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a > b) ? a : b }'; }
best=""
ours=""
for _ in $(seq "$repeat"); do
  ours=$(better "$("$bench" "$text" | awk -F'[: ]+' '/^real-time factor/ { print $3 }')" "$ours")
  start=$(cpu espeak-ng -v en-us -f "$run/one.txt" -w "$run/one.wav")
  whole=$(cpu espeak-ng -v en-us -f "$text" -w "$run/text.wav")
  bytes=$(( $(stat -c %s "$run/text.wav") - 44 ))
  rtf=$(awk -v b="$bytes" -v c="$(( whole - start ))" -v t="$ticks" \
    'BEGIN { s = c / t; if (s <= 0) s = 1 / t; printf "%.1f", b / 2 / 22050 / s }')
  best=$(better "$rtf" "$best")
done
words=$(wc -w <"$text")
echo "text: $text, $words words"
echo "demovox (bench_synthesis): $ours s of speech per CPU second"
echo "espeak-ng (en-us):         $best s of speech per CPU second"
awk -v a="$ours" -v b="$best" 'BEGIN { if (b > 0) printf "ratio demovox / espeak-ng: %.2f\n", a / b }'

#!/usr/bin/env bash
# Word-error benchmark of the demo speech voices: speaks every sentence of a
# file through the speech service with each voice, transcribes each WAV
# file with pocketsphinx (its US English model) and prints each voice's
# word error rate beside that of libflite's command-line synthesiser with
# its slt voice on the same sentences, the generator the demo voice's
# recordings come from. Installs what it needs (pocketsphinx,
# pocketsphinx-en-us, flite, sox) when missing; for this benchmark only.
#   bash bench/wer.sh [SENTENCES] [BUILD-DIR] [VOICE...]
# Defaults: bench/data/wer_sentences.txt, build/rel, demovox demopsola.
# The recogniser hears 16 kHz: the 22050 Hz speech is resampled with sox
# in its repeatable mode (a fixed seed for the dither).
set -euo pipefail
cd "$(dirname "$0")/.."
sentences=${1:-bench/data/wer_sentences.txt}
build=${2:-build/rel}
shift $(( $# > 2 ? 2 : $# )) || true
voices=("$@")
[ ${#voices[@]} -gt 0 ] || voices=(demovox demopsola)

missing=""
for p in pocketsphinx pocketsphinx-en-us flite sox; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi

case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
kxtts="$build/src/kxtts"
demo="$build/demo"
[ -x "$kxtts" ] || { echo "no $kxtts: build first (cmake --build $build)" >&2; exit 1; }
. scripts/service_lib.sh
kx_service_session

# The words of a text: lower case, letters and apostrophes only.
words() { tr '[:upper:]' '[:lower:]' | tr -c "a-z'\n" ' ' | tr -s ' ' | sed 's/^ //; s/ $//'; }

recognise() { pocketsphinx_continuous -infile "$1" -logfn /dev/null 2>/dev/null | words | tr '\n' ' ' | sed 's/ $//'; }

# Word errors (substitutions, deletions, insertions) of hypothesis $2
# against reference $1, and the reference's length.
errors() {
  awk -v ref="$1" -v hyp="$2" 'BEGIN {
    n = split(ref, r, " "); m = split(hyp, h, " ");
    for (i = 0; i <= n; i++) d[i, 0] = i;
    for (j = 0; j <= m; j++) d[0, j] = j;
    for (i = 1; i <= n; i++)
      for (j = 1; j <= m; j++) {
        c = d[i - 1, j - 1] + (r[i] != h[j]);
        if (d[i - 1, j] + 1 < c) c = d[i - 1, j] + 1;
        if (d[i, j - 1] + 1 < c) c = d[i, j - 1] + 1;
        d[i, j] = c;
      }
    print d[n, m], n }'
}

declare -A err total
systems=("${voices[@]}" flite-slt)
n=0
while IFS= read -r sentence; do
  [ -n "$sentence" ] || continue
  n=$((n + 1))
  ref=$(printf '%s\n' "$sentence" | words)
  for s in "${systems[@]}"; do
    wav="$run/$s-$n.wav"
    if [ "$s" = flite-slt ]; then
      flite -voice slt -t "$sentence" -o "$run/$s-$n.16k.wav"
    else
      (cd "$demo" && "$kxtts" -M save -v "$s" -t "$sentence" -o "$wav") >"$run/client.log" 2>&1 || {
        cat "$run/client.log" >&2
        exit 1
      }
      sox -R "$wav" -r 16000 "$run/$s-$n.16k.wav"
    fi
    hyp=$(recognise "$run/$s-$n.16k.wav")
    read -r e w < <(errors "$ref" "$hyp")
    err[$s]=$(( ${err[$s]:-0} + e ))
    total[$s]=$(( ${total[$s]:-0} + w ))
    [ -n "${KX_WER_VERBOSE:-}" ] && printf '%-10s %s\n           %s\n' "$s" "$ref" "$hyp"
  done
done <"$sentences"

echo "word error rate over $n sentences of $sentences (pocketsphinx, en-us model):"
for s in "${systems[@]}"; do
  awk -v s="$s" -v e="${err[$s]}" -v w="${total[$s]}" 'BEGIN { printf "  %-10s %5.1f%%  (%d errors in %d words)\n", s, 100 * e / w, e, w }'
done
awk -v a="${err[${voices[0]}]}" -v b="${err[flite-slt]}" -v v="${voices[0]}" \
  'BEGIN { if (b > 0) printf "  %s / flite-slt: %.2f\n", v, a / b }'

#!/usr/bin/env bash
# Installs the build into a staging folder and uses it as an application
# would: the example examples/speak_wav.c built with pkg-config and with
# find_package(kxtts), each run on the installed demo engine directory, and
# the installed service run from that directory with the installed client;
# every WAV must hold speech. One install serves every step, made the way a
# package build makes it (DESTDIR under a prefix).
#   check_install.sh BUILD_DIR SOURCE_DIR STAGE_DIR PREFIX LIBDIR BINDIR INCLUDEDIR DATADIR MANDIR
# KX_EXAMPLE_CFLAGS: compiler flags of the example (a sanitizer build's
# library needs its runtime in the program).
set -euo pipefail
build=$1 source=$2 stage=$3 prefix=$4
libdir=$5 bindir=$6 includedir=$7 datadir=$8 mandir=$9
version=$(sed -n 's/^Version: //p' "$build/kxtts.pc")
rm -rf "$stage"
mkdir -p "$stage/run"
root="$stage/dest$prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== DESTDIR=$stage/dest cmake --install --prefix $prefix"
DESTDIR="$stage/dest" cmake --install "$build" --prefix "$prefix" >"$stage/install.log"
for file in "$libdir/libkxtts.so.$version" "$libdir/pkgconfig/kxtts.pc" "$libdir/cmake/kxtts/kxttsConfig.cmake" \
            "$includedir/kx_tts.h" "$bindir/kxtts" "$mandir/man1/kxtts.1" \
            "$datadir/kxtts/demo/TTSTamrek.jwcfg" "$datadir/kxtts/demo/voice/hdr_files/demovox.hdr"; do
  [ -e "$root/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$root/$libdir/libkxtts.so")" = "libkxtts.so.${version%%.*}" ] || fail "libkxtts.so is not the SONAME link"
# Nothing installed names the build tree (binaries aside, whose debug
# information records their sources).
if grep -rlIF "$(cd "$build" && pwd)" "$root"; then fail "installed files name the build tree"; fi
# The manual page documents every option of the usage text.
# (-h goes on into service mode, which ends at once in an empty folder.)
usage=$(cd "$stage/run" && KXTTS_QUEUE_PATH="$stage/run" timeout 10 "$root/$bindir/kxtts" -h || true)
options=$(printf '%s\n' "$usage" | grep -o '^[[:space:]]*-[A-Za-z]' | tr -d ' \t-')
[ -n "$options" ] || fail "kxtts -h printed no options"
for option in $options; do
  grep -qE "\\\\-$option([^A-Za-z]|\$)" "$root/$mandir/man1/kxtts.1" || fail "kxtts.1 lacks option -$option"
done

demo="$root/$datadir/kxtts/demo"
sentence="The quick brown fox jumps over the lazy dog."

# speech WAV: a RIFF/WAVE file of 16-bit mono PCM at 22050 Hz holding more
# than a second of sound at a speaking level (RMS and peak).
speech() {
  local wav=$1
  [ "$(head -c 4 "$wav")" = RIFF ] || fail "$wav is not a RIFF file"
  od -An -v -t d2 -j 44 "$wav" | awk -v name="$wav" '
    { for (i = 1; i <= NF; ++i) { n++; s += $i * $i; if ($i > peak) peak = $i; if (-$i > peak) peak = -$i } }
    END {
      rms = n ? sqrt(s / n) : 0
      printf "   %s: %.2f s, RMS %d, peak %d\n", name, n / 22050, rms, peak
      exit !(n > 22050 && rms > 300 && peak > 3000)
    }' || fail "$wav holds no speech"
}

echo "== the example through pkg-config"
export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
# shellcheck disable=SC2046
cc ${KX_EXAMPLE_CFLAGS:-} -o "$stage/speak_wav_pc" "$source/examples/speak_wav.c" $(pkg-config --cflags --libs kxtts)
LD_LIBRARY_PATH="$root/$libdir" ldd "$stage/speak_wav_pc" | grep -q "=> $root/$libdir/libkxtts.so" ||
  fail "speak_wav does not load the installed libkxtts"
LD_LIBRARY_PATH="$root/$libdir" "$stage/speak_wav_pc" "$demo" "$stage/pc.wav" "$sentence"
speech "$stage/pc.wav"

echo "== the example through find_package(kxtts)"
cmake -S "$source/examples" -B "$stage/example" -DCMAKE_PREFIX_PATH="$root" \
      -DCMAKE_C_FLAGS="${KX_EXAMPLE_CFLAGS:-}" >"$stage/example.log" ||
  { cat "$stage/example.log"; fail "find_package(kxtts)"; }
cmake --build "$stage/example" >>"$stage/example.log" || { cat "$stage/example.log"; fail "building the example"; }
"$stage/example/speak_wav" "$demo" "$stage/cmake.wav" "$sentence"
speech "$stage/cmake.wav"

echo "== the installed service on the installed demo directory"
kxtts="$root/$bindir/kxtts"
. "$source/scripts/service_lib.sh"
trap 'kx_service_stop "$stage/run" || true' EXIT
kx_service_start "$stage/run"
(cd "$demo" && "$kxtts" -M save -t "$sentence" -o "$stage/service.wav") >"$stage/client.log" 2>&1 ||
  { cat "$stage/client.log"; fail "the client's request"; }
speech "$stage/service.wav"
kx_service_stop "$stage/run" || fail "the service did not end cleanly"
trap - EXIT
rm -rf "$stage"
echo "installed library, example and service speak"

#!/bin/sh
# Fails unless the shared engine library exports the kx_tts functions and
# nothing else, and carries the SONAME it is meant to.
#   check_library_symbols.sh LIBRARY SONAME
lib=$1 soname=$2
[ -f "$lib" ] || { echo "missing library $lib"; exit 2; }
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
count=$(printf '%s\n' "$symbols" | grep -c '^kx_tts')
others=$(printf '%s\n' "$symbols" | grep -v '^kx_tts')
status=0
if [ "$count" -eq 0 ]; then
  echo "$(basename "$lib") exports no kx_tts function"
  status=1
fi
if [ -n "$others" ]; then
  echo "$(basename "$lib") exports symbols other than kx_tts*:"
  printf '%s\n' "$others" | c++filt | sed 's/^/  /'
  status=1
fi
found=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$found" != "$soname" ]; then
  echo "$(basename "$lib") has SONAME '$found', not '$soname'"
  status=1
fi
[ $status -eq 0 ] && echo "$(basename "$lib") (SONAME $found) exports the $count kx_tts functions alone"
exit $status

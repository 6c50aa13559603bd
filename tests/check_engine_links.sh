#!/bin/sh
# Fails when an engine library uses a symbol that another engine library
# defines without naming that library, directly or through the libraries it
# names: each stage links only what it declares.
#   check_engine_links.sh MANIFEST
# Each line of MANIFEST: <library> <archive> [<engine library it names>...];
# a name written @<library> may be used by this library alone and is not
# passed on to its users (the platform's broker reads the built-in table).
# Weak definitions (inline functions, templates) are not counted: every user
# holds its own copy.
manifest=$1
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
while read -r name archive rest; do
  if [ ! -f "$archive" ]; then
    echo "missing library $archive" >&2
    exit 2
  fi
  nm -g --defined-only "$archive" 2>/dev/null | awk -v lib="$name" 'NF >= 3 && $2 ~ /^[TDBRG]$/ {print "def", lib, $3}'
  nm -u "$archive" 2>/dev/null | awk -v lib="$name" 'NF >= 2 {print "use", lib, $NF}'
  nm -g --defined-only "$archive" 2>/dev/null | awk -v lib="$name" 'NF >= 3 {print "own", lib, $3}'
done <"$manifest" >"$tmp/symbols" || exit 2
awk '
  FNR == NR {
    n = split($0, f, " ")
    libs[f[1]] = 1
    for (i = 3; i <= n; ++i) {
      if (substr(f[i], 1, 1) == "@") direct[f[1], substr(f[i], 2)] = 1
      else names[f[1], f[i]] = 1
    }
    next
  }
  $1 == "def" { definer[$3] = definer[$3] " " $2; next }
  $1 == "own" { own[$2, $3] = 1; next }
  $1 == "use" { uses[++nuses] = $2 " " $3 }
  END {
    # Closure of the named libraries.
    for (a in libs) reach[a, a] = 1
    for (k in names) reach[k] = 1
    changed = 1
    while (changed) {
      changed = 0
      for (k in reach) {
        split(k, ab, SUBSEP)
        for (c in libs)
          if (((ab[2], c) in reach) && !((ab[1], c) in reach)) { reach[ab[1], c] = 1; changed = 1 }
      }
    }
    status = 0
    for (u = 1; u <= nuses; ++u) {
      split(uses[u], us, " ")
      lib = us[1]; sym = us[2]
      if ((lib, sym) in own || !(sym in definer)) continue
      m = split(definer[sym], ds, " ")
      ok = 0
      for (j = 1; j <= m; ++j) if (((lib, ds[j]) in reach) || ((lib, ds[j]) in direct)) ok = 1
      if (!ok) {
        key = lib " " definer[sym]
        if (!(key in shown)) { shown[key] = 1; print lib " uses" definer[sym] " without naming it, e.g. " sym }
        status = 1
      }
    }
    if (status == 0) print "every engine library names the libraries it uses"
    exit status
  }
' "$manifest" "$tmp/symbols" >"$tmp/report"
status=$?
c++filt <"$tmp/report"
exit $status

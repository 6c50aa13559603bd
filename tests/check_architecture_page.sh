#!/bin/sh
# Checks docs/architecture.md against the tree: every path it names under a
# top-level folder of the project exists, and every content type it names
# occurs as a string in the engine sources (a type that ends in a number,
# such as a sample rate, counts by what comes before the number).
#   check_architecture_page.sh SOURCE_DIR
root=$1
page=$root/docs/architecture.md
[ -f "$page" ] || { echo "missing $page"; exit 1; }
status=0
paths=$(grep -oE '(^|[^A-Za-z0-9_./<>-])(engine|tests|demo|src|tools|bench|docs|scripts|cmake)/[A-Za-z0-9_./-]*' "$page" |
        sed -E 's#^[^a-z]##; s#[.]+$##' | sort -u)
npaths=0
for p in $paths; do
  npaths=$((npaths + 1))
  if [ ! -e "$root/$p" ]; then
    echo "names $p, which does not exist"
    status=1
  fi
done
types=$(grep -oE '(^|[^A-Za-z0-9_./<>-])(text|application|audio)/[A-Za-z0-9.+-]+(;[A-Za-z0-9.+=-]+)*' "$page" |
        sed -E 's#^[^a-z]##' | sort -u)
ntypes=0
for t in $types; do
  ntypes=$((ntypes + 1))
  s=$(printf '%s' "$t" | sed -E 's#=[0-9]+$#=#')
  if ! grep -rqF -- "\"$s" "$root/engine"; then
    echo "names the content type $t, which no engine source holds"
    status=1
  fi
done
if [ $npaths -lt 10 ] || [ $ntypes -lt 10 ]; then
  echo "found only $npaths paths and $ntypes content types in $page"
  status=1
fi
[ $status -eq 0 ] && echo "$npaths paths and $ntypes content types of $page exist"
exit $status

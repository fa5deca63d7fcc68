#!/bin/sh
# Compares the scores and decisions of two fpeval scores.csv files: every row's columns but the overlap (the last
# column) must be the same, in the same order. Prints the first rows that differ and exits 1 when any do, 0 when
# all agree (with the count of rows compared), 2 on a missing file or a header that is not fpeval's.
#
#   bench/compare_scores.sh /work/goldens/fpeval-db3b/scores.csv fpeval-out/scores.csv
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 <before/scores.csv> <after/scores.csv>" >&2
  exit 2
fi
header='size,run,protocol,method,probe_finger,impression,window,x,y,gallery_finger,label,score,decision,overlap'
for f in "$1" "$2"; do
  if [ ! -r "$f" ]; then
    echo "$0: cannot read $f" >&2
    exit 2
  fi
  if [ "$(head -n 1 "$f")" != "$header" ]; then
    echo "$0: $f does not start with fpeval's header" >&2
    exit 2
  fi
done
# Each row without its last field (the overlap share or class), numbered so a difference names its line.
strip() { awk -F, 'BEGIN { OFS = "," } { NF = NF - 1; print NR ": " $0 }' "$1"; }
a=$(mktemp) b=$(mktemp)
trap 'rm -f "$a" "$b"' EXIT
strip "$1" > "$a"
strip "$2" > "$b"
if cmp -s "$a" "$b"; then
  echo "scores and decisions identical: $(($(wc -l < "$a") - 1)) rows"
  exit 0
fi
echo "scores or decisions differ (line: before / after):"
diff "$a" "$b" | grep '^[<>]' | head -n 20
exit 1

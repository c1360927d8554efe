#!/usr/bin/env bash
# The robot descriptions, the files beside them and the document's tables of
# joints and servo flaws are what robot/make-urdf.py writes today, byte for
# byte: a number changed in the script and not regenerated, or a file edited
# by hand, fails here.
#
#   tests/robot/urdf-regenerated.sh PYTHON ROBOT_DIR DOCUMENT.md
set -euo pipefail
if (($# != 3)); then
  echo "usage: $0 PYTHON ROBOT_DIR DOCUMENT.md" >&2
  exit 2
fi
python=$1 robot=$2 document=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/quelbor-urdf-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The script writes the descriptions beside itself: run a copy of it.
cp "$robot/make-urdf.py" "$work/"
if ! "$python" "$work/make-urdf.py" 2>"$work/stderr"; then
  cat "$work/stderr"
  exit 1
fi
failed=0
for made in "$work"/*.urdf "$work"/*.txt; do
  name=$(basename "$made")
  if [[ ! -f "$robot/$name" ]]; then
    echo "make-urdf.py writes $name, which robot/ lacks: run robot/make-urdf.py and commit it"
    failed=1
  elif ! cmp -s "$made" "$robot/$name"; then
    echo "robot/$name differs from what make-urdf.py writes (run robot/make-urdf.py):"
    diff -u "$robot/$name" "$made" | head -40 || true
    failed=1
  fi
done
for committed in "$robot"/*.urdf "$robot"/*.txt; do
  name=$(basename "$committed")
  if [[ ! -f "$work/$name" ]]; then
    echo "robot/$name is not written by make-urdf.py"
    failed=1
  fi
done

# Each table: its header line found in the document, then as many lines as
# the script prints, and no further row.
for option in --table --servo-table --variation-table; do
  "$python" "$robot/make-urdf.py" "$option" >"$work/table.md"
  header=$(head -n 1 "$work/table.md")
  rows=$(wc -l <"$work/table.md")
  at=$(grep -n -x -F -- "$header" "$document" | head -n 1 | cut -d: -f1 || true)
  if [[ -z $at ]]; then
    echo "$document has no table headed: $header"
    failed=1
    continue
  fi
  sed -n "${at},$((at + rows - 1))p" "$document" >"$work/document-table.md"
  next=$(sed -n "$((at + rows))p" "$document")
  if ! cmp -s "$work/document-table.md" "$work/table.md"; then
    echo "the table in $document differs from make-urdf.py $option (paste its output there):"
    diff -u "$work/document-table.md" "$work/table.md" || true
    failed=1
  elif [[ $next == \|* ]]; then
    echo "the table in $document has a row that make-urdf.py $option does not print: $next"
    failed=1
  fi
done

if ((failed == 0)); then
  echo "robot descriptions, the files beside them and the tables: as make-urdf.py writes them"
fi
exit "$failed"

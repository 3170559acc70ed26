#!/usr/bin/env bash
# `quorvantis report` and `quorvantis area --true-area`, end to end.
# Usage: report_cli_test.sh PATH_TO_QUORVANTIS PATH_TO_PYTHON3
set -uo pipefail
qv="$1"
py="$2"
source "$(dirname "$0")/../support/cli_test_lib.sh"

square='1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,'
east='1,4,1,3400000.00,38800000.00,2,3400000.00,38801000.00,3,3401000.00,38801000.00,4,3401000.00,38800000.00,0,0,0,1,'
holed='2,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,4,1,3400250.00,38500250.00,2,3400250.00,38500750.00,3,3400750.00,38500750.00,4,3400750.00,38500250.00,0,0,0,-1,'

# Line mode: the registry's area, then the area on the ellipsoid. Planimeter on the corners
# of the square 300 km east of the central meridian gives 997776.40156 m² (see tests/report/true_area_test.cpp).
out=$("$qv" area --true-area "$square" "$east") || fail "area --true-area failed"
expect_eq "$(echo "$out" | sed -n 2p | cut -d' ' -f1)" "1" "the registry's area beside the one on the ellipsoid"
echo "$out" | sed -n 2p | awk '{ d = $2 * 1e6 - 997776.40156; exit !(NF == 2 && d < 0.25 && d > -0.25) }' \
  || fail "true area of the eastern square: $out"
expect_eq "$("$qv" area "$square")" "1" "without --true-area the output is unchanged"

# JSON: both numbers and their difference in m² and ppm (relative to the true area).
"$qv" area --true-area --json "$east" "$square" > "$work/out.json" || fail "area --true-area --json"
"$py" - "$work/out.json" <<'PY' || fail "JSON of --true-area: $(cat "$work/out.json")"
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
east = rows[0]
assert east["area_km2"] == 1.0, east
assert abs(east["true_area_km2"] * 1e6 - 997776.40156) < 0.25, east
assert abs(east["difference_m2"] - (1e6 - 997776.40156)) < 0.25, east
assert abs(east["difference_ppm"] - (1e6 / 997776.40156 - 1) * 1e6) < 0.3, east
assert abs(rows[1]["difference_ppm"]) < 1, rows[1]
PY

# Pictures in the three formats; the SVG parses as XML, the others carry their signatures.
for ext in svg png pdf; do
  "$qv" report "$holed" -o "$work/region.$ext" > /dev/null || fail "report .$ext"
done
"$py" -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); assert r.tag.endswith("svg"), r.tag' \
  "$work/region.svg" || fail "the SVG does not parse as XML"
expect_eq "$(head -c 8 "$work/region.png" | od -An -tx1 | tr -d ' \n')" "89504e470d0a1a0a" "PNG signature"
expect_eq "$(head -c 5 "$work/region.pdf")" "%PDF-" "PDF header"

# Standard input, a Chinese title, and the message of an open block as a warning.
open_block='1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,'
echo "$open_block" | "$qv" report - -o "$work/open.svg" --title "矿区 甲" > /dev/null 2> "$work/warn.txt" \
  || fail "report of an open block from standard input"
grep -q 'warning: 坐标数据存在不闭合图形!' "$work/warn.txt" || fail "warning: $(cat "$work/warn.txt")"
"$py" -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$work/open.svg" \
  || fail "the SVG of an open block does not parse"

# Errors: an unknown extension is a usage error; a failing string fails with its reason.
"$qv" report "$square" -o "$work/region.jpg" 2> "$work/err.txt"
expect_eq "$?" "2" "exit status for .jpg"
grep -q 'region.jpg' "$work/err.txt" || fail "the extension error names the file"
"$qv" report "1,40000," -o "$work/bad.svg" 2> "$work/err.txt"
expect_eq "$?" "1" "exit status for a failing string"
grep -q '40000' "$work/err.txt" || fail "the error names the value: $(cat "$work/err.txt")"
[[ -e "$work/bad.svg" ]] && fail "a failing string left a picture"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all report CLI checks passed"

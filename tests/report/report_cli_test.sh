#!/usr/bin/env bash
# `quorvantis report` and `quorvantis area --true-area`, end to end.
# Usage: report_cli_test.sh PATH_TO_QUORVANTIS PATH_TO_PYTHON3 PATH_TO_PDFTOTEXT
set -uo pipefail
qv="$1"
py="$2"
pdftotext="$3"
poppler=$(dirname "$pdftotext")  # pdfinfo and pdffonts come with it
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

# The sheet of the worked example as PDF: every coordinate and the CRS name are text that
# pdftotext finds, the page is A4 portrait, the CJK font is embedded.
"$qv" report "$square" -o "$work/sheet.pdf" --date 2024-05-01 > /dev/null || fail "report .pdf"
"$pdftotext" "$work/sheet.pdf" "$work/sheet.txt" || fail "pdftotext"
for text in 3400000.00 38500000.00 3400000.00 38501000.00 3401000.00 38501000.00 3401000.00 \
  38500000.00 "CGCS2000 / 3-degree Gauss-Kruger zone 38" "EPSG:4526" 2024-05-01 矿业权范围图 \
  "central meridian 114°"; do
  grep -qF -- "$text" "$work/sheet.txt" || fail "the PDF's text has no [$text]"
done
# Each corner's coordinates once in the table (the ticks are written without decimals).
expect_eq "$(grep -cxF 3401000.00 "$work/sheet.txt")" "2" "X 3401000.00 of points 3 and 4"
"$poppler/pdfinfo" "$work/sheet.pdf" > "$work/info.txt" || fail "pdfinfo"
grep -q '^Page size: *595.* x 841.89 pts (A4)' "$work/info.txt" || fail "A4 page: $(grep size "$work/info.txt")"
grep -q '^Pages: *1$' "$work/info.txt" || fail "one page for four points"
"$poppler/pdffonts" "$work/sheet.pdf" | awk 'NR > 2 && /NotoSansCJK/ { found = 1; if ($(NF-4) != "yes") bad = 1 }
  END { exit !(found && !bad) }' || fail "the CJK font is not embedded: $("$poppler/pdffonts" "$work/sheet.pdf")"

# Page options: A3 landscape, letter.
"$qv" report "$square" -o "$work/a3.pdf" --page a3 --landscape --date 2024-05-01 > /dev/null || fail "A3"
grep -q 'Page size: *1190.55 x 841.89 pts (A3)' <("$poppler/pdfinfo" "$work/a3.pdf") || fail "A3 landscape"
"$qv" report "$square" -o "$work/letter.pdf" --page letter --date 2024-05-01 > /dev/null || fail "letter"
grep -q 'Page size: *612 x 792 pts (letter)' <("$poppler/pdfinfo" "$work/letter.pdf") || fail "letter"

# The SVG keeps text as text: each coordinate of the table is a <text> element.
"$qv" report "$holed" -o "$work/sheet.svg" --date 2024-05-01 --scale 5000 > /dev/null || fail "report .svg"
"$py" - "$work/sheet.svg" <<'PY' || fail "coordinates as <text> in the SVG"
import sys, xml.etree.ElementTree as E
texts = [t.text for t in E.parse(sys.argv[1]).getroot().iter("{http://www.w3.org/2000/svg}text")]
for want in ["3400000.00", "38500000.00", "3401000.00", "38501000.00", "3400250.00",
             "38500250.00", "3400750.00", "38500750.00", "1:5000", "Block 2 (-1)"]:
    assert want in texts or any(want in t for t in texts), (want, texts)
PY

# PNG at --dpi: A4 at 72 dpi is 596 × 842 pixels.
"$qv" report "$square" -o "$work/sheet.png" --dpi 72 --date 2024-05-01 > /dev/null || fail "report .png"
"$py" -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print(*struct.unpack(">II", d[16:24]))' \
  "$work/sheet.png" > "$work/size.txt"
expect_eq "$(cat "$work/size.txt")" "596 842" "pixels of A4 at 72 dpi"

# A block of 1 000 points: the table goes on over further PDF pages, and its last point is there.
"$py" - > "$work/thousand.txt" <<'PY'
import math
pts = [(3400000 + 1000 * math.sin(2 * math.pi * i / 1000), 38500000 + 1000 * math.cos(2 * math.pi * i / 1000)) for i in range(1000)]
print("1,1000," + ",".join("%d,%.2f,%.2f" % (i + 1, x, y) for i, (x, y) in enumerate(pts)) + ",0,0,0,1,")
PY
"$qv" report - -o "$work/thousand.pdf" --date 2024-05-01 < "$work/thousand.txt" > /dev/null || fail "1 000 points"
pages=$("$poppler/pdfinfo" "$work/thousand.pdf" | awk '/^Pages:/ { print $2 }')
((pages > 1)) || fail "1 000 points on $pages page(s)"
last=$(tr ',' '\n' < "$work/thousand.txt" | sed -n '3000,3001p' | tr '\n' ' ')
for text in $last; do
  "$pdftotext" -f "$pages" -l "$pages" "$work/thousand.pdf" - | grep -xF "$text" > /dev/null || fail "last point's [$text] on the last page"
done

# The date: today's by default, a bad one refused; a scale too large for the frame warns.
"$qv" report "$square" -o "$work/today.svg" > /dev/null || fail "report without --date"
grep -qF "date $(date +%Y-%m-%d)" "$work/today.svg" || fail "today's date on the sheet"
"$qv" report "$square" -o "$work/x.svg" --date 2024-02-30 2> "$work/err.txt"
expect_eq "$?" "2" "exit status for a date that is none"
grep -q -- '--date 2024-02-30' "$work/err.txt" || fail "the date error names it: $(cat "$work/err.txt")"
"$qv" report "$square" -o "$work/x.svg" --page A5 2> "$work/err.txt"
expect_eq "$?" "2" "exit status for --page A5"
"$qv" report "$square" -o "$work/big.svg" --scale 100 2> "$work/err.txt" > /dev/null || fail "--scale 100"
grep -q 'at 1:100 the region reaches past the map frame' "$work/err.txt" || fail "scale warning: $(cat "$work/err.txt")"

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all report CLI checks passed"

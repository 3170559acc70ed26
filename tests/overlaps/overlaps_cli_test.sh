#!/usr/bin/env bash
# `quorvantis overlaps`: the output forms, identifiers, unreadable lines, exit statuses and
# the GeoPackage of shared areas.
# Usage: overlaps_cli_test.sh PATH_TO_QUORVANTIS
set -uo pipefail
qv="$1"
source "$(dirname "$0")/../support/cli_test_lib.sh"

# 1 km squares of zone 38 on its meridian: b half over a, c touching a along an edge. On
# the ellipsoid their shared half is 0.007 m² less than in the plane.
box() { # e0 n0 e1 n1
  echo "1,4,1,$2,38$1,2,$2,38$3,3,$4,38$3,4,$4,38$1,0,0,0,1,"
}
a=$(box 500000 3300000 501000 3301000)
b=$(box 500500 3300000 501500 3301000)
c=$(box 501000 3300000 502000 3301000)
far=$(box 520000 3300000 521000 3301000)

printf '%s\n' "$a" "$c" "$far" > "$work/apart.txt"
"$qv" overlaps "$work/apart.txt" > "$work/out.txt"; status=$?
expect_eq "$status" "0" "no overlap: exit status"
expect_eq "$(cat "$work/out.txt")" "" "no overlap: no output"

printf '%s\n' "$a" "$c" "$b" > "$work/reg.txt"
out=$("$qv" overlaps "$work/reg.txt"); status=$?
expect_eq "$status" "1" "overlaps: exit status"
expect_eq "$out" $'line 1 and line 3 share 499999.99 m² (50.0000 % of line 1, 50.0000 % of line 3)\nline 2 and line 3 share 499999.98 m² (50.0000 % of line 2, 50.0000 % of line 3)' "text"

json=$("$qv" overlaps --json "$work/reg.txt" | head -1)
/usr/bin/python3 - "$json" <<'PY' || fail "JSON: $json"
import json, sys
o = json.loads(sys.argv[1])
assert o["first"] == "line 1" and o["first_line"] == 1 and o["second_line"] == 3, o
assert abs(o["area_m2"] - 500000) < 0.05 and abs(o["first_share"] - 0.5) < 1e-7, o
PY

# Identifiers: tab-separated, and CSV with a header and the string quoted; standard input.
printf 'id\tcoordinates\nA-1\t%s\nB-2\t%s\n' "$a" "$b" > "$work/ids.tsv"
expect_eq "$("$qv" overlaps --csv - < "$work/ids.tsv")" \
  $'first,second,area_m2,first_share,second_share\nA-1,B-2,499999.9928,0.499999997,0.500000006' "TSV, CSV out"
printf 'id,coordinates\n"x, 1","%s"\n' "$b" > "$work/new.csv"
expect_eq "$("$qv" overlaps --csv "$work/ids.tsv" --against "$work/new.csv" | tail -n +2)" \
  $'"x, 1",A-1,499999.9928,0.500000006,0.499999997\n"x, 1",B-2,999999.9733,1.000000000,1.000000000' "against, CSV in"

# Unreadable lines are named and the rest still compared; the status says the input failed.
printf '%s\n' "$a" '-1,' '1,3,1,3300000,' '"open' "$b" > "$work/bad.txt"
out=$("$qv" overlaps "$work/bad.txt" 2> "$work/err.txt"); status=$?
expect_eq "$status" "2" "unreadable lines: exit status"
expect_eq "$out" "line 1 and line 5 share 499999.99 m² (50.0000 % of line 1, 50.0000 % of line 5)" "the rest compared"
grep -q "bad.txt line 2: .*negative" "$work/err.txt" || fail "line 2 named: $(cat "$work/err.txt")"
grep -q "bad.txt line 3: " "$work/err.txt" || fail "line 3 named"
grep -q "bad.txt line 4: .*quoted" "$work/err.txt" || fail "line 4 named"
"$qv" overlaps "$work/missing.txt" 2> "$work/err.txt"; status=$?
expect_eq "$status" "2" "missing file: exit status"
grep -q "cannot open .*missing.txt" "$work/err.txt" || fail "missing file named"

# A file large enough to be split on several threads (a run of bytes each): the same lines,
# numbers and names as on one thread, whichever run a line starts in. A header, CRLF on every
# other line, an unreadable line every 997, and 1 km squares in rows of 100, each 600 m east
# of the one before, so that every line but the first of a row shows in an overlap.
awk 'BEGIN { print "id\tcoordinates\r"
  for (k = 1; k <= 12000; k++) {
    if (k % 997 == 0) { print "\"open"; continue }
    e = 500000 + (k % 100) * 600; n = 3300000 + int(k / 100) * 2000
    printf "r%d\t1,4,1,%d,38%d,2,%d,38%d,3,%d,38%d,4,%d,38%d,0,0,0,1,%s\n", k, n, e, n, e + 1000,
      n + 1000, e + 1000, n + 1000, e, k % 2 ? "\r" : "" } }' > "$work/big.tsv"
"$qv" overlaps --jobs 1 "$work/big.tsv" > "$work/big1.txt" 2> "$work/big1.err"
"$qv" overlaps --jobs 4 "$work/big.tsv" > "$work/big4.txt" 2> "$work/big4.err"; status=$?
expect_eq "$status" "2" "large file: exit status"
cmp -s "$work/big1.txt" "$work/big4.txt" || fail "large file: overlaps differ between 1 and 4 threads"
cmp -s "$work/big1.err" "$work/big4.err" || fail "large file: failures differ between 1 and 4 threads"
expect_eq "$(wc -l < "$work/big4.txt") $(sed -n 9000p "$work/big4.txt" | cut -d' ' -f1-3)" \
  "11855 r9109 and r9110" "large file: overlaps"
expect_eq "$(wc -l < "$work/big4.err") $(tail -1 "$work/big4.err")" \
  "12 quorvantis overlaps: $work/big.tsv line 11965: a quoted field is not closed" "large file: failures"

# The GeoPackage: one shared area a feature, with both identifiers, in EPSG:4490 (not in a
# build without GIS support, QV_WITH_GIS=OFF, which refuses -o).
if [[ ${QV_WITH_GIS:-1} != 0 ]]; then
  "$qv" overlaps "$work/ids.tsv" -o "$work/o.gpkg" > /dev/null
fi
if [[ ${QV_WITH_GIS:-1} != 0 ]] && command -v ogrinfo > /dev/null; then
  info=$(ogrinfo -al -q "$work/o.gpkg" 2>&1)
  echo "$info" | grep -q "first (String) = A-1" || fail "gpkg first: $info"
  echo "$info" | grep -q "second (String) = B-2" || fail "gpkg second"
  echo "$info" | grep -q "MULTIPOLYGON (((114.00" || fail "gpkg geometry in degrees"
  [[ $(ogrinfo -so "$work/o.gpkg" overlaps 2>&1 | grep -c "Feature Count: 1") == 1 ]] || fail "gpkg feature count"
  ogrinfo -so "$work/o.gpkg" overlaps 2>&1 | grep -q 'ID\["EPSG",4490\]' || fail "gpkg CRS"
fi

[[ $failures == 0 ]] || { echo "$failures failure(s)"; exit 1; }
echo "overlaps command: all passed"

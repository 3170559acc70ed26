#!/usr/bin/env bash
# Regions into GIS files and back, checked with the tools of others: GDAL's ogrinfo and
# ogr2ogr read what `export` wrote, GeographicLib's Planimeter measures its GeoJSON on the
# ellipsoid, and `encode` turns the files back into coordinate strings that `area` measures.
# Usage: gis_test.sh PATH_TO_QUORVANTIS PATH_TO_PYTHON3
set -uo pipefail
qv="$1"
py="$2"
source "$(dirname "$0")/../support/cli_test_lib.sh"
for tool in ogrinfo ogr2ogr Planimeter; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is needed"; exit 1; }
done

# The regions of the end-to-end tables, each with a licence number; the last row fails.
rect() {  # X0 E0 height width sign [zone]: a rectangle block, its fields without the count
  local x0=$1 e0=$2 h=$3 w=$4 sign=$5 zone=${6:-38}
  awk -v x0="$x0" -v e0="$e0" -v h="$h" -v w="$w" -v s="$sign" -v z="$zone" 'BEGIN {
    y0 = z * 1e6 + e0
    printf "4,1,%.2f,%.2f,2,%.2f,%.2f,3,%.2f,%.2f,4,%.2f,%.2f,0,0,0,%s", \
      x0, y0, x0, y0 + w, x0 + h, y0 + w, x0 + h, y0, s }'
}
square=$(rect 3400000 500000 1000 1000 1)
{
  printf 'licence\tcoor_str\n'
  printf 'C-001\t1,%s,\n' "$square"
  printf 'C-002\t2,%s,%s,\n' "$square" "$(rect 3400250 500250 500 500 -1)"
  printf 'C-003\t2,%s,%s,\n' "$square" "$(rect 3405000 505000 500 500 -1)"
  printf 'C-004\t2,%s,%s,\n' "$(rect 3400250 500250 500 500 -1)" "$square"
  printf 'C-005\t2,%s,%s,\n' "$square" "$(rect 3400000 500500 1000 1000 1)"
  printf 'C-006\t3,%s,%s,%s,\n' "$(rect 3400000 500000 100 500 1)" "$square" "$(rect 3400100 500100 200 200 -1)"
  printf 'C-007\t2,%s,%s,\n' "$square" "$(rect 3405000 505000 500 500 1)"
  printf 'C-008\t1,4,1,116.3000,39.3000,2,116.31305,39.3000,3,116.31305,39.3100,4,116.3000,39.3100,0,0,0,1,\n'
  printf 'C-009\t1,%s,\n' "$(rect 3300000 400000 2000 3000 1 39)"
  printf 'C-010\t40000,1,\n'
} > "$work/regions.tsv"
rows=10

"$qv" area --id-column licence -f "$work/regions.tsv" > "$work/areas.txt" 2> /dev/null
expect_eq "$(cut -f1 "$work/areas.txt" | tr '\n' ' ')" "C-001 C-002 C-003 C-004 C-005 C-006 C-007 C-008 C-009 C-010 " \
  "area carries the licence numbers"
json=$("$qv" area --json --id-column licence -f "$work/regions.tsv" 2> /dev/null)
echo "$json" | sed -n 2p | grep -q '"id":"C-002","line":3' \
  || fail "area --json carries the identifier and the input line"

# ---- GeoPackage, read back by ogrinfo and ogr2ogr ---------------------------------------
"$qv" export --id-column licence -f "$work/regions.tsv" -o "$work/regions.gpkg" > "$work/files.txt" 2> "$work/export.err"
expect_eq "$?" "1" "export of a table with a failing row"
grep -q '^line 11: error: .*block count "40000"' "$work/export.err" || fail "the failing row is named: $(cat "$work/export.err")"
info=$(ogrinfo -so -al "$work/regions.gpkg" 2> "$work/ogrinfo.err")
[[ -s "$work/ogrinfo.err" ]] && fail "ogrinfo warns on the GeoPackage: $(cat "$work/ogrinfo.err")"
total=$(echo "$info" | awk '/^Feature Count:/ { n += $3 } END { print n }')
expect_eq "$total" "$rows" "one feature per input row, the failing one included"
layer_crs() {  # the last EPSG identifier of a layer's CRS: that of the system itself
  ogrinfo -so "$work/regions.gpkg" "$1" | grep -o 'ID\["EPSG",[0-9]*\]' | tail -1
}
expect_eq "$(layer_crs regions)" 'ID["EPSG",4526]' "zone 38 regions carry EPSG:4526"
expect_eq "$(layer_crs regions_EPSG_4490)" 'ID["EPSG",4490]' "geographic input carries EPSG:4490"
expect_eq "$(layer_crs regions_EPSG_4527)" 'ID["EPSG",4527]' "zone 39 regions carry EPSG:4527"

# Net areas recomputed from the file's geometry (shoelace over GeoJSON that ogr2ogr writes).
ogr2ogr -f GeoJSON "$work/back.geojson" "$work/regions.gpkg" regions 2> "$work/ogr2ogr.err" \
  || fail "ogr2ogr: $(cat "$work/ogr2ogr.err")"
"$py" - "$work/back.geojson" <<'PY' || fail "net areas of the file's geometry"
import json, sys
def ring_area(r):
    return abs(sum(x1 * y2 - x2 * y1 for (x1, y1), (x2, y2) in zip(r, r[1:]))) / 2
features = json.load(open(sys.argv[1]))["features"]
seen = {}
for f in features:
    p = f["properties"]
    if f["geometry"] is None:
        assert p["error"] and p["id"] == "C-010", p
        continue
    assert f["geometry"]["type"] == "MultiPolygon", f["geometry"]["type"]
    m2 = sum(ring_area(poly[0]) - sum(ring_area(h) for h in poly[1:])
             for poly in f["geometry"]["coordinates"])
    assert abs(m2 / 1e6 - p["net_km2"]) < 1e-9, (p, m2)
    seen[p["id"]] = p
# The registry's area and the net geometry's part where an excluded block cuts nothing.
assert seen["C-002"]["net_km2"] == 0.75 and seen["C-002"]["area_km2"] == 0.75, seen["C-002"]
assert "outside the included blocks" in seen["C-003"]["warning"], seen["C-003"]
assert seen["C-005"]["net_km2"] == 1.5, seen["C-005"]
assert seen["C-001"]["line"] == 2 and seen["C-001"]["zone"] == 38, seen["C-001"]
assert seen["C-001"]["crs"] == "EPSG:4526" and seen["C-001"]["form"] == "plane"
assert len(seen) == 7, sorted(seen)
PY

# ---- GeoJSON on the ellipsoid: Planimeter against the area on the ellipsoid ---------------
"$qv" export --id-column licence -f "$work/regions.tsv" -o "$work/regions.geojson" > /dev/null 2>&1
"$py" - "$work/regions.geojson" "$work/rings" <<'PY' || fail "GeoJSON rings"
import json, sys
out = open(sys.argv[2], "w")
for f in json.load(open(sys.argv[1]))["features"]:
    if f["geometry"] is None:
        continue
    p = f["properties"]
    for poly in f["geometry"]["coordinates"]:
        for k, ring in enumerate(poly):
            assert all(-180 <= lon <= 180 and -90 <= lat <= 90 for lon, lat in ring)
            # id, sign of the ring (holes count against), area on the ellipsoid, warning
            pts = ";".join(f"{lat!r} {lon!r}" for lon, lat in ring[:-1])
            out.write(f'{p["id"]}\t{-1 if k else 1}\t{p["true_km2"]!r}\t{p.get("warning") or ""}\t{pts}\n')
PY
"$py" - "$work/rings" <<'PY' || fail "GeoJSON areas on the ellipsoid against Planimeter"
import subprocess, sys, collections
total = collections.defaultdict(float)
true_km2, warned = {}, {}
for line in open(sys.argv[1]):
    ident, sign, true, warning, pts = line.rstrip("\n").split("\t")
    result = subprocess.run(["Planimeter", "-e", "6378137", "1/298.257222101", "-p", "9",
                             "--line-separator", ";", "--input-string", pts],
                            capture_output=True, text=True, check=True).stdout.split()
    total[ident] += int(sign) * abs(float(result[2]))
    true_km2[ident] = float(true)
    warned[ident] = bool(warning)
for ident, m2 in total.items():
    assert abs(m2 / 1e6 - true_km2[ident]) <= 1e-7 * true_km2[ident], (ident, m2, true_km2[ident])
assert len(total) == 9 and any(warned.values()), (sorted(total), warned)
PY

# ---- encode of the exported file: the strings measure as the originals -------------------
"$qv" encode "$work/regions.gpkg" --layer regions --id-field id > "$work/plane.tsv" 2> "$work/encode.err"
expect_eq "$?" "1" "encode names the feature without geometry"
"$qv" encode "$work/regions.gpkg" --layer regions > /dev/full 2> /dev/null
expect_eq "$?" "2" "encode > /dev/full"
"$qv" export "1,$square," -o "$work/full.geojson" > /dev/full 2> /dev/null
expect_eq "$?" "2" "export > /dev/full"
grep -q "feature .* (id C-010): has no geometry" "$work/encode.err" || fail "encode error: $(cat "$work/encode.err")"
"$qv" encode "$work/regions.gpkg" --layer regions_EPSG_4527 --id-field id | tail -n +2 >> "$work/plane.tsv" \
  || fail "encode of the zone 39 layer"
"$qv" encode "$work/regions.gpkg" --layer regions_EPSG_4490 --geographic --id-field id | tail -n +2 >> "$work/plane.tsv" \
  || fail "encode --geographic"
"$qv" area --json --id-column id -f "$work/plane.tsv" > "$work/encoded.json" 2>/dev/null || fail "area of the encoded strings"
"$qv" area --json --id-column licence -f "$work/regions.tsv" > "$work/original.json" 2>/dev/null
"$py" - "$work/encoded.json" "$work/original.json" "$work/back.geojson" <<'PY' || fail "encoded areas"
import json, sys
encoded = {r["id"]: r["area_km2"] for r in map(json.loads, open(sys.argv[1]))}
original = {r["id"]: r.get("area_km2") for r in map(json.loads, open(sys.argv[2]))}
net = {f["properties"]["id"]: f["properties"]["net_km2"] for f in json.load(open(sys.argv[3]))["features"]}
assert sorted(encoded) == ["C-00%d" % i for i in range(1, 10)], sorted(encoded)
for ident, km2 in encoded.items():
    # The net region is what the file holds: where the registry's area parts from it (C-003:
    # an excluded block that cuts nothing), the encoded string measures the net area.
    expected = net.get(ident, original[ident]) if ident == "C-003" else original[ident]
    assert abs(km2 - expected) <= 1e-8, (ident, km2, expected)
PY

# ---- Every format opens in ogrinfo without a warning -------------------------------------
for ext in gpkg geojson shp kml dxf fgb csv; do
  for mode in regions blocks; do
    dir="$work/$mode-$ext"; mkdir -p "$dir"
    flags=(); [[ $mode == blocks ]] && flags=(--blocks)
    "$qv" export "${flags[@]}" --id-column licence -f "$work/regions.tsv" -o "$dir/out.$ext" > /dev/null 2> "$dir/err"
    status=$?
    [[ $status == 1 ]] || fail "export $mode .$ext: status $status, $(cat "$dir/err")"
    grep -v '^line 11: ' "$dir/err" | grep -q . && fail "export $mode .$ext wrote: $(cat "$dir/err")"
    ogrinfo -al "$dir/out.$ext" > "$dir/info" 2> "$dir/info.err" || fail "ogrinfo cannot open $mode .$ext"
    [[ -s "$dir/info.err" ]] && fail "ogrinfo warns on $mode .$ext: $(head -3 "$dir/info.err")"
    grep -q 'C-005' "$dir/info" || [[ $ext == dxf ]] || fail "$mode .$ext lacks the identifiers"
  done
done
grep -c '^OGRFeature' "$work/regions-kml/info" | grep -qx "$rows" || fail "KML: one placemark per row"
grep -q 'POINT (38500000 3400000)' "$work/blocks-dxf/info" || fail "DXF: point number labels"
grep -q 'Text (String) = 4' "$work/blocks-dxf/info" || fail "DXF: label texts"
grep -q '^Layer name: point_numbers' "$work/blocks-kml/info" || fail "KML: a label layer"
ls "$work/regions-shp" | grep -q '^out_regions_EPSG_4527.shp$' || fail "shapefile: one file per CRS"

# --to-epsg: everything in one layer of that CRS.
"$qv" export --to-epsg 4490 -f "$work/regions.tsv" --id-column licence -o "$work/one.gpkg" > /dev/null 2>&1
expect_eq "$(ogrinfo -so "$work/one.gpkg" | grep -c '^[0-9]*: ')" "1" "--to-epsg writes one layer"
ogrinfo -so -al "$work/one.gpkg" | grep -q 'ID\["EPSG",4490\]' || fail "--to-epsg 4490"

# Clear errors for what cannot be done.
"$qv" export "$square" -o "$work/x.txt" > /dev/null 2> "$work/e1"; expect_eq "$?" "2" "unknown extension"
grep -q 'names no format' "$work/e1" || fail "unknown extension message"
"$qv" export "1,$square," -o "$work/regions.gpkg" > /dev/null 2> "$work/e2"; expect_eq "$?" "2" "existing output"
grep -q 'exists; --overwrite' "$work/e2" || fail "existing output message: $(cat "$work/e2")"
"$qv" export --id-column permit -f "$work/regions.tsv" -o "$work/y.gpkg" > /dev/null 2> "$work/e3"
expect_eq "$?" "2" "missing id column"; grep -q 'no column "permit"' "$work/e3" || fail "missing column message"
"$qv" encode "$work/nothing.gpkg" > /dev/null 2>&1; expect_eq "$?" "2" "encode of a missing file"
# encode names each feature it cannot write, and writes the others.
cat > "$work/mixed.geojson" <<'JSON'
{"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"name": "road"},
  "geometry": {"type": "LineString", "coordinates": [[114, 30.7], [114.01, 30.7]]}},
 {"type": "Feature", "properties": {"name": "wide"},
  "geometry": {"type": "Polygon", "coordinates": [[[100, 30], [128, 30], [128, 31], [100, 30]]]}},
 {"type": "Feature", "properties": {"name": "parcel"},
  "geometry": {"type": "Polygon", "coordinates": [[[114, 30.7], [114.01, 30.7], [114.01, 30.71], [114, 30.7]]]}}
]}
JSON
"$qv" encode "$work/mixed.geojson" --id-field name --zone 38 > "$work/mixed.tsv" 2> "$work/mixed.err"
expect_eq "$?" "1" "encode with features it cannot write"
grep -q 'feature 0 (name road): is a Line String, not a polygon' "$work/mixed.err" || fail "line feature: $(cat "$work/mixed.err")"
grep -q 'feature 1 (name wide): .*beyond the six digits' "$work/mixed.err" || fail "wide feature: $(cat "$work/mixed.err")"
expect_eq "$(cut -f1 "$work/mixed.tsv" | tr '\n' ' ')" "name parcel " "the writable feature is written"
grep -q $'^parcel\t1,3,1,3' "$work/mixed.tsv" || fail "parcel string: $(cat "$work/mixed.tsv")"

# RFC 4180 tables: quoted coordinate strings, a doubled quote in an identifier, a record
# running over a line break; check takes them too.
{
  printf 'name,coor\n'
  printf '"A ""1""","1,%s,"\n' "$square"
  printf 'B,"2,%s,\n%s,"\n' "$square" "$(rect 3400250 500250 500 500 -1)"
} > "$work/regions.csv"
expect_eq "$("$qv" area --id-column name -f "$work/regions.csv")" $'A "1"\t1\nB\t0.75' "CSV with quoting"
expect_eq "$("$qv" check --id-column name -f "$work/regions.csv")" $'A "1"\tblocks: 1\nB\tblocks: 2' "check of a CSV"

# A row that is no record of its table fails as that row, named by its line, in area, check
# and export alike; so does a string `area` does not measure (a block count that disagrees
# with the blocks that follow), and the rows after them are still read.
{
  printf 'name\tcoor\n'
  printf 'short\n'
  printf 'count\t1,%s,%s,\n' "$square" "$(rect 3405000 505000 500 500 1)"
  printf 'good\t1,%s,\n' "$square"
} > "$work/bad.tsv"
out=$("$qv" area --id-column name -f "$work/bad.tsv" 2> "$work/bad.err"); status=$?
expect_eq "$status" "1" "area of bad rows"
expect_eq "$out" $'short\terror: the row has 1 fields, the header 2\ncount\terror: field 1: the block count "1" disagrees with the 2 blocks that follow\ngood\t1' \
  "area of bad rows"
grep -q '^line 2: error: the row has 1 fields, the header 2' "$work/bad.err" || fail "area names the row: $(cat "$work/bad.err")"
out=$("$qv" check --id-column name -f "$work/bad.tsv"); status=$?
expect_eq "$status" "1" "check of bad rows"
expect_eq "$out" $'short\tmalformed: line 2: the row has 1 fields, the header 2\ncount\tmalformed: field 1: the block count "1" disagrees with the 2 blocks that follow\ngood\tblocks: 1' \
  "check of bad rows"
"$qv" export --id-column name -f "$work/bad.tsv" -o "$work/bad.gpkg" > /dev/null 2> "$work/bad.err"
expect_eq "$?" "1" "export of bad rows"
grep -q '^line 2: error: the row has 1 fields' "$work/bad.err" || fail "export names the short row: $(cat "$work/bad.err")"
grep -q '^line 3: error: field 1: the block count "1" disagrees' "$work/bad.err" || fail "export is as strict as area: $(cat "$work/bad.err")"
expect_eq "$(ogrinfo -so -al "$work/bad.gpkg" 2>/dev/null | awk '/^Feature Count:/ { n += $3 } END { print n }')" "3" "export keeps every row"

exit $((failures > 0))

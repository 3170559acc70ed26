#!/usr/bin/env bash
# The layers' coordinate reference systems: a plane layer names its zone's CGCS2000
# Gauss–Krüger CRS (EPSG:4534–4554 for 3° zones, 4502–4512 for 6° zones), a geographic layer
# CGCS2000 (EPSG:4490), other zones none; and every EPSG row the workspace holds is the
# definition PROJ's database gives for that code.
# Usage: crs_test.sh PATH_TO_QUORVANTIS
set -uo pipefail
qv="$1"
source "$(dirname "$0")/../support/cli_test_lib.sh"
db="$work/ws/AREAXDB.XDB"
command -v projinfo > /dev/null || { echo "projinfo (Debian's proj-bin) is needed"; exit 1; }

# Every EPSG row of a fresh workspace, against PROJ.
rows=0
while IFS='|' read -r id org code name; do
  rows=$((rows + 1))
  expect_eq "$org:$code" "EPSG:$id" "row $id names its own code"
  definition=$(sqlite3 "$db" "SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = $id")
  expect_eq "$definition" "$(projinfo "EPSG:$id" -o WKT1_GDAL --single-line -q)" "definition of EPSG:$id"
  [[ $definition == *"[\"$name\","* ]] || fail "EPSG:$id: the name $name is not the definition's"
done < <(sqlite3 "$db" "SELECT srs_id, organization, organization_coordsys_id, srs_name FROM gpkg_spatial_ref_sys WHERE organization = 'EPSG' AND srs_id NOT IN (4326)")
expect_eq "$rows" "33" "EPSG rows: 4490, 4502–4512 and 4534–4554"

# A region of two overlapping blocks leaves block 2's layer behind: its CRS, per zone.
#   zone (two digits of Y) | first coordinate of the points | expected srs_id
plane_region() {  # zone
  local y="$1"500000.00 y1="$1"501000.00
  echo "2,4,1,3400000.00,$y,2,3400000.00,$y1,3,3401000.00,$y1,4,3401000.00,$y,0,0,0,1,4,1,3400500.00,$y,2,3400500.00,$y1,3,3401500.00,$y1,4,3401500.00,$y,0,0,0,1,"
}
while read -r zone expected; do
  "$qv" area "$(plane_region "$zone")" > /dev/null || fail "area in zone $zone"
  expect_eq "$(sqlite3 "$db" "SELECT srs_id FROM gpkg_contents WHERE table_name = '2'")" "$expected" "srs of a layer in zone $zone"
  expect_eq "$(sqlite3 "$db" "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = '2'")" "$expected" "geometry column srs in zone $zone"
done <<'TABLE'
13 4502
19 4508
23 4512
24 -1
25 4534
38 4547
45 4554
46 -1
TABLE
# A 3° zone's CM: zone 38 is 114°E, as PROJ names EPSG:4547.
# (Read whole first: grep -q would stop reading early, and projinfo's broken pipe then fails
# the pipeline.)
wkt_4547=$(projinfo EPSG:4547 -q -o WKT1_GDAL --single-line)
[[ $wkt_4547 == *'PARAMETER["central_meridian",114]'* ]] || fail "EPSG:4547 is not CM 114E"

geo='2,4,1,113.0000,30.0000,2,113.0100,30.0000,3,113.0100,30.0100,4,113.0000,30.0100,0,0,0,1,4,1,113.0030,30.0030,2,113.0130,30.0030,3,113.0130,30.0130,4,113.0030,30.0130,0,0,0,1,'
"$qv" area "$geo" > /dev/null || fail "geographic area"
expect_eq "$(sqlite3 "$db" "SELECT srs_id FROM gpkg_contents WHERE table_name = '2'")" "4490" "srs of a geographic layer"

# A workspace written before layers carried their CRS lacks the rows: they are added as
# the layers need them.
sqlite3 "$db" "DELETE FROM gpkg_spatial_ref_sys WHERE srs_id = 4547 AND NOT EXISTS (SELECT 1 FROM gpkg_contents WHERE srs_id = 4547)"
expect_eq "$(sqlite3 "$db" "SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id = 4547")" "0" "row removed"
"$qv" area "$(plane_region 38)" > /dev/null || fail "area in an older workspace"
expect_eq "$(sqlite3 "$db" "SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id = 4547")" "1" "row added on demand"
expect_eq "$(sqlite3 "$db" "PRAGMA foreign_key_check")" "" "foreign keys"

if ((failures > 0)); then echo "$failures failure(s)"; exit 1; fi
echo "crs: all passed"

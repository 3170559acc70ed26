#!/usr/bin/env bash
# A build without the GIS support (-DQV_WITH_GIS=OFF) or the HTTP server (-DQV_WITH_SERVE=OFF):
# each command of a part left out fails with exit 2 and says why, and writes nothing, while
# the rest of the tool answers as always.
# Usage: left_out_test.sh PATH_TO_QUORVANTIS WITH_GIS WITH_SERVE   (each 1 or 0)
set -uo pipefail
qv="$1"
with_gis="$2"
with_serve="$3"
source "$(dirname "$0")/../support/cli_test_lib.sh"

square="1,4,1,3300000,38500000,2,3300000,38501000,3,3301000,38501000,4,3301000,38500000,0,0,0,1,"
printf '%s\n%s\n' "$square" "$square" > "$work/regions.txt"

# refused WHAT NEEDLE COMMAND...: exit 2, NEEDLE on standard error, nothing on standard output.
refused() {
  local what="$1" needle="$2"
  shift 2
  "$@" > "$work/out.txt" 2> "$work/err.txt" < /dev/null
  local status=$?
  expect_eq "$status" "2" "$what: exit status"
  grep -q "$needle" "$work/err.txt" || fail "$what: says why: $(cat "$work/err.txt")"
  [[ ! -s $work/out.txt ]] || fail "$what: wrote to standard output: $(cat "$work/out.txt")"
}

if [[ $with_gis == 0 ]]; then
  no_gis="this build of quorvantis has no GIS support"
  refused "export" "quorvantis export: $no_gis" "$qv" export "$square" -o "$work/out.gpkg"
  [[ ! -e $work/out.gpkg ]] || fail "export: wrote $work/out.gpkg"
  printf 'x' > "$work/in.gpkg"
  refused "encode" "quorvantis encode: $no_gis" "$qv" encode "$work/in.gpkg"
  # Refused before the work: no overlap lines that a status of 2 would leave unexplained.
  refused "overlaps -o" "quorvantis overlaps -o: $no_gis" \
    "$qv" overlaps "$work/regions.txt" -o "$work/o.gpkg"
  [[ ! -e $work/o.gpkg ]] || fail "overlaps -o: wrote $work/o.gpkg"
  # Without -o the command is whole.
  "$qv" overlaps "$work/regions.txt" > "$work/out.txt"
  expect_eq "$?" "1" "overlaps without -o: exit status"
fi
if [[ $with_serve == 0 ]]; then
  refused "serve" "quorvantis serve: this build of quorvantis has no HTTP server" \
    "$qv" serve --port 0
fi

[[ $failures == 0 ]] || { echo "$failures failure(s)"; exit 1; }
echo "left-out parts: all passed"

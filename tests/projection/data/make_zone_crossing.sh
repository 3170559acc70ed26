#!/usr/bin/env bash
# Regenerates zone_crossing.tsv from a source tree and build of commit 85b830d:
#   make_zone_crossing.sh SOURCE_DIR BUILD_DIR > zone_crossing.tsv
set -euo pipefail
src="$1" build="$2"
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(mktemp -d)/make_zone_crossing"
c++ -std=c++20 -O2 -ffp-contract=off -DQV_BUILDING_LIBRARY \
  -I"$src/include" -I"$src/src" -I"$src/engine/include" \
  "$here/make_zone_crossing.cpp" -o "$bin" \
  "$build/lib/libquorvantis_core.a" "$build/lib/libmapengine.a" \
  -lsqlite3 -lgeos_c -lGeographicLib -ldl -lpthread
"$bin"
rm -rf "$(dirname "$bin")"

#!/usr/bin/env bash
# The cost of `quorvantis export` against `quorvantis area` on the same file, in one run:
# rounds of area, then export to each format given, alternating, each on a fresh copy of a
# new workspace; the median CPU time (user + system) of each and the ratio.
# Usage: bench/export_vs_area.sh BUILD_DIR FILE [ROUNDS] [EXTENSIONS...]
#   e.g. bench/export_vs_area.sh build workloads/W3.txt 5 gpkg geojson
#   (the workloads are written by the peer harness's gen_workloads.py)
set -euo pipefail
build="$(cd "$1" && pwd)"
file="${2:?usage: export_vs_area.sh BUILD_DIR FILE [ROUNDS] [EXTENSIONS...]}"
rounds="${3:-3}"
shift $(($# < 3 ? $# : 3))
extensions=("${@:-gpkg}")
qv="$build/bin/quorvantis"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$qv" init "$tmp/fresh" > /dev/null

cpu_seconds() {  # command...: its user + system time, seconds
  rm -rf "$tmp/ws"; cp -r "$tmp/fresh" "$tmp/ws"
  local TIMEFORMAT='%U %S'
  { time QUORVANTIS_WORKSPACE="$tmp/ws" "$@" > /dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for ((r = 0; r < rounds; ++r)); do
  times[area]+="$(cpu_seconds "$qv" area --jobs 1 --file "$file")"$'\n'
  for ext in "${extensions[@]}"; do
    times[$ext]+="$(cpu_seconds "$qv" export -f "$file" -o "$tmp/out.$ext" --overwrite)"$'\n'
  done
done
area=$(printf '%s' "${times[area]}" | median)
echo "regions: $(wc -l < "$file") of $(basename "$file"), $rounds rounds, median CPU seconds"
echo "area        $area"
for ext in "${extensions[@]}"; do
  t=$(printf '%s' "${times[$ext]}" | median)
  awk -v e="$ext" -v t="$t" -v a="$area" 'BEGIN { printf "export .%-8s %s  (%.2f x area)\n", e, t, t / a }'
done

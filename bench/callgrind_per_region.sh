#!/usr/bin/env bash
# Instructions per region through the command-line tool, for each workload file given:
# (instructions of its first 200 regions − those of its first region) / 199, each run on a
# fresh copy of a new workspace, so that start-up and the workspace's history do not count.
# Usage: bench/callgrind_per_region.sh BUILD_DIR WORKLOAD.txt...
#   e.g. bench/callgrind_per_region.sh build workloads/W1.txt workloads/W4.txt
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
qv="$build/bin/quorvantis"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$qv" init "$tmp/fresh" >/dev/null
instructions() {  # FILE
  rm -rf "$tmp/ws"
  cp -r "$tmp/fresh" "$tmp/ws"
  QUORVANTIS_WORKSPACE="$tmp/ws" valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" \
    "$qv" area --file "$1" >/dev/null 2>"$tmp/valgrind.err" || true
  grep -m1 '^summary:' "$tmp/cg.out" | awk '{print $2}'
}
for workload in "$@"; do
  head -n 200 "$workload" >"$tmp/200.txt"
  head -n 1 "$workload" >"$tmp/1.txt"
  many=$(instructions "$tmp/200.txt")
  one=$(instructions "$tmp/1.txt")
  echo "$(basename "$workload" .txt) $(((many - one) / 199))"
done

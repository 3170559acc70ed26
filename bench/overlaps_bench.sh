#!/usr/bin/env bash
# The overlap check's benchmark: the whole command, reading included, on the generated
# registries of the comparison with a spatial database (docs/performance.md) — 10 000
# regions, 100 000 sparse ones (radius 0.25–1 km) checked against themselves on 1 and 8
# threads, and one new region against the 100 000. Median wall time of REPEATS runs, and the
# fastest and slowest of them.
# Usage: bench/overlaps_bench.sh BUILD_DIR [SCRATCH_DIR]   (REPEATS=5 by default)
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=${2:-$(mktemp -d)}
repeats=${REPEATS:-5}
qv="$build/bin/quorvantis"
gen="$(dirname "$0")/../tests/overlaps/gen_registry.py"
mkdir -p "$scratch"
[[ -f $scratch/reg1e4.txt ]] || /usr/bin/python3 "$gen" --n 10000 --out "$scratch/reg1e4.txt"
[[ -f $scratch/reg1e5s.txt ]] ||
  /usr/bin/python3 "$gen" --n 100000 --radius-km 0.25,1 --out "$scratch/reg1e5s.txt"
head -1 "$scratch/reg1e5s.txt" > "$scratch/one.txt"

# The median, the least and the greatest of the numbers on standard input.
spread() { sort -g | awk '{a[NR] = $1} END {printf "%8.3f s | %.3f–%.3f s", a[int((NR + 1) / 2)], a[1], a[NR]}'; }
run() { # label, arguments...
  local label=$1
  shift
  local times=()
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$qv" overlaps "$@" > "$scratch/out.txt" || [[ $? == 1 ]]
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '| %-28s | %s | %8d |\n' "$label" "$(printf '%s\n' "${times[@]}" | spread)" \
    "$(wc -l < "$scratch/out.txt")"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
echo "| run | median | fastest–slowest | overlaps |"
echo "|---|---:|---:|---:|"
run "10^4, 1 thread" "$scratch/reg1e4.txt" --jobs 1
run "10^4, 8 threads" "$scratch/reg1e4.txt" --jobs 8
run "10^5 sparse, 1 thread" "$scratch/reg1e5s.txt" --jobs 1
run "10^5 sparse, 8 threads" "$scratch/reg1e5s.txt" --jobs 8
run "1 new against 10^5, 1 thread" "$scratch/reg1e5s.txt" --against "$scratch/one.txt" --jobs 1
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

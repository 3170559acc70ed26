#!/usr/bin/env bash
# Reading speed of `quorvantis area`: a file (-f FILE) against standard input (- < FILE and
# a pipe), on 10^6 lines, with one and with four workers; the best of three runs each.
#   bench/cli_input.sh build/bin/quorvantis [LINES]
set -euo pipefail
qv="$1"
lines="${2:-1000000}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$qv" init "$work/ws" > /dev/null
export QUORVANTIS_WORKSPACE="$work/ws"
# A thousand different 1 km squares, repeated.
awk -v n="$lines" 'BEGIN {
  for (i = 0; i < n; i++) {
    x = 3400000 + (i % 1000) * 10; y = 500000 + (i % 1000) * 10
    printf "1,4,1,%.2f,38%.2f,2,%.2f,38%.2f,3,%.2f,38%.2f,4,%.2f,38%.2f,0,0,0,1,\n",
      x, y, x, y + 1000, x + 1000, y + 1000, x + 1000, y
  }
}' > "$work/lines.txt"
best() {  # command...: the best wall time of three runs, in seconds
  local best_s=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    best_s=$(awk -v a="$start" -v b="$end" -v m="$best_s" 'BEGIN { t = b - a; print (m == "" || t < m) ? t : m }')
  done
  printf '%.3f' "$best_s"
}
echo "$lines lines, $(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-5s %10s %12s %12s\n' jobs "-f FILE" "- < FILE" "cat | -"
for jobs in 1 4; do
  file_s=$(best "$qv" area --jobs "$jobs" -f "$work/lines.txt")
  stdin_s=$(best sh -c "\"$qv\" area --jobs $jobs - < \"$work/lines.txt\"")
  pipe_s=$(best sh -c "cat \"$work/lines.txt\" | \"$qv\" area --jobs $jobs -")
  printf '%-5s %10s %12s %12s\n' "$jobs" "$file_s" "$stdin_s" "$pipe_s"
done

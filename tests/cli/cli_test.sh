#!/usr/bin/env bash
# The command-line tool: line mode, JSON, errors, workers, init and check.
# Usage: cli_test.sh PATH_TO_QUORVANTIS
set -uo pipefail
qv="$1"
source "$(dirname "$0")/../support/cli_test_lib.sh"
"$qv" init "$work/ws" 2> "$work/init.err" && fail "init over an existing workspace succeeded"
grep -q "AREAXDB.XDB" "$work/init.err" || fail "init error does not name the file"

square='1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,'
holed='2,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,4,1,3400250.00,38500250.00,2,3400250.00,38500750.00,3,3400750.00,38500750.00,4,3400750.00,38500250.00,0,0,0,-1,'
overflow="40000${square:1}"
open_block='1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,'

expect_eq "$("$qv" area "$square")" "1" "worked example"
expect_eq "$("$qv" area "$square" "$holed")" $'1\n0.75' "two arguments"

# Line mode: one output line per input line, errors in place, exit status 1.
printf '%s\n' "$square" "$overflow" "" "$holed" > "$work/in.txt"
out=$("$qv" area --file "$work/in.txt" 2> "$work/err.txt"); status=$?
expect_eq "$status" "1" "exit status with a failing line"
expect_eq "$(echo "$out" | wc -l)" "4" "one output line per input line"
expect_eq "$(echo "$out" | sed -n 1p)" "1" "line 1"
echo "$out" | sed -n 2p | grep -q '^error: .*block count 40000' || fail "line 2 is an error: $out"
expect_eq "$(echo "$out" | sed -n 3p)" "0" "blank line"
expect_eq "$(echo "$out" | sed -n 4p)" "0.75" "line 4"
grep -q '^line 2: error: ' "$work/err.txt" || fail "stderr names the failing line"
expect_eq "$("$qv" area - < "$work/in.txt" 2>/dev/null | sed -n 4p)" "0.75" "standard input"

# The message names the input line.
printf '%s\n' "$square" "$open_block" | "$qv" area - > /dev/null 2> "$work/warn.txt"
grep -q '^line 2: warning: 坐标数据存在不闭合图形!' "$work/warn.txt" || fail "warning: $(cat "$work/warn.txt")"

# JSON: line number and area or error.
json=$("$qv" area --json --file "$work/in.txt" 2>/dev/null)
echo "$json" | sed -n 1p | grep -q '"area_km2":1.0\|"area_km2":1[,}]' || fail "json area: $json"
echo "$json" | sed -n 2p | grep -q '"line":2' || fail "json line: $json"
echo "$json" | sed -n 2p | grep -q '"error":"' || fail "json error: $json"

# Workers: 2 500 mixed lines (several batches for one and for two workers) give the same
# output, in input order, with 2 and 4 workers as with 1.
for i in $(seq 1 625); do printf '%s\n' "$square" "$holed" "$overflow" "${holed/38500250.00/38500$((100 + i % 50)).00}"; done > "$work/many.txt"
"$qv" area --jobs 1 --file "$work/many.txt" > "$work/j1.txt" 2>/dev/null
"$qv" area --jobs 2 --file "$work/many.txt" > "$work/j2.txt" 2>/dev/null
"$qv" area --jobs 4 --file "$work/many.txt" > "$work/j4.txt" 2>/dev/null
expect_eq "$(wc -l < "$work/j1.txt")" "2500" "line count with one worker"
# Lines 2497 and 2499 (the last batch) repeat lines 1 and 3 (the first).
expect_eq "$(sed -n 2497p "$work/j1.txt") $(sed -n 2499p "$work/j1.txt")" "$(sed -n 1p "$work/j1.txt") $(sed -n 3p "$work/j1.txt")" "order across batches"
cmp -s "$work/j1.txt" "$work/j2.txt" || fail "--jobs 2 output differs from --jobs 1"
cmp -s "$work/j1.txt" "$work/j4.txt" || fail "--jobs 4 output differs from --jobs 1"

# Statistics for the peer harness.
"$qv" area --stats --file "$work/in.txt" > /dev/null 2> "$work/stats.txt"
grep -q '^TIMING n=4 total_s=[0-9.]* median_us=[0-9.]*$' "$work/stats.txt" || fail "--stats: $(cat "$work/stats.txt")"
grep -q '^regions 4, failures 1, ' "$work/stats.txt" || fail "--stats summary"

# check counts blocks.
expect_eq "$("$qv" check "$holed")" "blocks: 2" "check"
"$qv" check "1,4,1," > /dev/null && fail "check accepted a malformed string"

# A missing workspace is an error that names the file and the cure.
QUORVANTIS_WORKSPACE="$work/none" "$qv" area "$square" 2> "$work/missing.txt" > /dev/null && fail "missing workspace succeeded"
grep -q "$work/none/AREAXDB.XDB" "$work/missing.txt" || fail "missing workspace message: $(cat "$work/missing.txt")"
grep -q "quorvantis init" "$work/missing.txt" || fail "missing workspace message lacks the cure"

"$qv" --version | grep -q '^quorvantis ' || fail "--version"
if ((failures > 0)); then echo "$failures failure(s)"; exit 1; fi
echo "cli: all passed"

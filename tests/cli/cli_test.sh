#!/usr/bin/env bash
# The command-line tool: line mode, strict errors and --compat, every kind of input stream,
# streaming, read and write failures, usage errors, JSON, workers, init and check.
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
open_second="2,${square:2}2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,"
note='坐标数据存在不闭合图形!'

expect_eq "$("$qv" area "$square")" "1" "worked example"
expect_eq "$("$qv" area "$square" "$holed")" $'1\n0.75' "two arguments"

# Bad input: strict, an error line naming what is wrong and where, status 1; with --compat
# the automation server's answer (0, or its error) and its messages, each shown once.
#   input | what the error says | --compat's answer | messages with --compat
while IFS='|' read -r input says compat messages; do
  out=$("$qv" area -- "$input" 2> "$work/bad.err"); status=$?
  expect_eq "$status" "1" "status for [$input]"
  [[ $out == "error: "*"$says"* ]] || fail "[$input]: $out"
  grep -q "^line 1: error: .*$says" "$work/bad.err" || fail "[$input] stderr: $(cat "$work/bad.err")"
  expect_eq "$("$qv" area --compat -- "$input" 2> "$work/compat.err")" "$compat" "--compat [$input]"
  expect_eq "$(grep -c "warning: $note (a block has fewer than three points" "$work/compat.err")" "$messages" "messages for [$input]"
done <<TABLE
bad|"bad" holds no comma-separated fields|0|1
|blank line|0|0
   |blank line|0|0
${square//,/，}|full-width commas|0|1
${square//,/;}|semicolons|0|1
${square//,/	}|tabs|error: block count 1413400000 does not fit a 16-bit integer|0
$open_block|field 2 (block 1): the first block has 2 points and needs at least 3|0|1
1,4,1,3400000.00,38500000.00,2,3400000.00|block 1 (from field 2) has 4 points|error: block sign 3400000 does not fit a 16-bit integer|0
3${square:1}|field 1: the block count "3" disagrees with the 1 block|1.0000149729000092|1
$overflow|block count 40000 does not fit a 16-bit integer|error: block count 40000 does not fit a 16-bit integer|0
TABLE
# A later block of fewer than three points is measured, its message shown once.
expect_eq "$("$qv" area "$open_second" 2> "$work/warn.txt")" "1" "open second block"
expect_eq "$(grep -c "^line 1: warning: $note (a block has fewer" "$work/warn.txt")" "1" "the message once per line"

# Line mode: one output line per input line, errors in place, exit status 1.
printf '%s\n' "$square" "$overflow" "" "$holed" > "$work/in.txt"
out=$("$qv" area --file "$work/in.txt" 2> "$work/err.txt"); status=$?
expect_eq "$status" "1" "exit status with a failing line"
expect_eq "$out" $'1\nerror: block count 40000 does not fit a 16-bit integer\nerror: blank line: no coordinate string\n0.75' "line mode"
grep -q '^line 2: error: ' "$work/err.txt" || fail "stderr names the failing line"
expect_eq "$("$qv" area --compat --file "$work/in.txt" 2>/dev/null | sed -n 3p)" "0" "--compat: blank line"

# Every readable stream: standard input, a pipe, /dev/stdin, a FIFO, a process substitution;
# a last line without its line feed and CRLF line ends.
expected=$'1\n0.75'
expect_eq "$(printf '%s\r\n%s' "$square" "$holed" | "$qv" area -)" "$expected" "pipe to -"
expect_eq "$(printf '%s\n%s\n' "$square" "$holed" | "$qv" area -f /dev/stdin)" "$expected" "-f /dev/stdin"
expect_eq "$("$qv" area -f <(printf '%s\n%s\n' "$square" "$holed" | gzip | zcat))" "$expected" "-f <(zcat …)"
mkfifo "$work/fifo"
printf '%s\n%s\n' "$square" "$holed" > "$work/fifo" &
expect_eq "$("$qv" area -f "$work/fifo")" "$expected" "-f FIFO"
wait

# Streaming: each line written to a running `area -` is answered before the next is written.
coproc AREA { "$qv" area - 2>/dev/null; }
for i in 1 2 3; do
  echo "$square" >&"${AREA[1]}"
  if read -r -t 10 answer <&"${AREA[0]}"; then
    expect_eq "$answer" "1" "streamed answer $i"
  else
    fail "line $i was not answered while the input stayed open"
  fi
done
exec {AREA[1]}>&-
wait "$AREA_PID"; expect_eq "$?" "0" "streaming exit status"

# Read and write failures: status 2 with the reason; the lines read before are answered.
"$qv" area -f "$work" > /dev/null 2> "$work/e.txt"; expect_eq "$?" "2" "-f DIRECTORY"
grep -q "Is a directory" "$work/e.txt" || fail "-f DIRECTORY: $(cat "$work/e.txt")"
"$qv" area -f "$work/nothing" > /dev/null 2> "$work/e.txt"; expect_eq "$?" "2" "-f missing file"
grep -q "No such file" "$work/e.txt" || fail "missing file: $(cat "$work/e.txt")"
"$qv" area -f /dev/zero > /dev/null 2> "$work/e.txt"; expect_eq "$?" "2" "-f /dev/zero"
grep -q "not text" "$work/e.txt" || fail "/dev/zero: $(cat "$work/e.txt")"
for json in "" --json; do
  "$qv" area $json -f "$work/in.txt" > /dev/full 2> "$work/e.txt"; expect_eq "$?" "2" "> /dev/full $json"
  grep -q "cannot write standard output: No space left on device" "$work/e.txt" || fail "/dev/full: $(cat "$work/e.txt")"
done
"$qv" check "$square" > /dev/full 2>/dev/null; expect_eq "$?" "2" "check > /dev/full"
"$qv" init --replace "$work/ws" > /dev/full 2>/dev/null; expect_eq "$?" "2" "init > /dev/full"
# A line too long to hold fails as that line; the lines after it are answered.
{ head -c $((65 << 20)) /dev/zero | tr '\0' '7'; printf '\n%s\n' "$square"; } > "$work/long.txt"
out=$("$qv" area -f "$work/long.txt" 2>/dev/null); status=$?
expect_eq "$status" "1" "long line status"
[[ $out == $'error: the line is longer than 64 MiB'*$'\n1' ]] || fail "long line: ${out:0:200}"
rm -f "$work/long.txt"

# Worker threads the system refuses (a process limit): the run goes on with those it got.
# The limit binds only an unprivileged user: run as root, the test becomes nobody for it.
if [[ $(id -u) == 0 ]] && command -v setpriv > /dev/null && id nobody > /dev/null 2>&1; then
  limited=$(mktemp -d)
  "$qv" init "$limited/ws" > /dev/null
  chmod -R a+rwX "$limited"
  out=$(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups \
    bash -c 'ulimit -u 4; QUORVANTIS_WORKSPACE="$1/ws" "$2" area --jobs 64 -- "$3"' _ "$limited" "$qv" "$square" \
    2> "$work/threads.err"); status=$?
  expect_eq "$status $out" "0 1" "--jobs 64 under a process limit"
  grep -q "worker thread" "$work/threads.err" || fail "no word of the refused threads: $(cat "$work/threads.err")"
  rm -rf "$limited"
else
  echo "skipped: the process-limit case needs root, setpriv and the user nobody"
fi

# Usage errors: status 2, the fault named.
while IFS='|' read -r args says; do
  # shellcheck disable=SC2086
  "$qv" $args > /dev/null 2> "$work/usage.txt"; status=$?
  expect_eq "$status" "2" "status of: quorvantis $args"
  grep -q -- "$says" "$work/usage.txt" || fail "quorvantis $args: $(cat "$work/usage.txt")"
done <<'TABLE'
--bogus|unknown option --bogus
area --bogus|unknown option --bogus
|A subcommand is required
area --jobs 0 -|--jobs
area -f x.txt 1,2,|coordinate strings or --file, not both
check -f x.txt 1,2,|coordinate strings or --file, not both
frobnicate|unexpected argument frobnicate
TABLE
"$qv" -V | grep '^quorvantis [0-9]' > /dev/null || fail "-V"
"$qv" --version | grep '^quorvantis ' > /dev/null || fail "--version"
"$qv" --help | grep '^Exit status: 0 success; 1 ' > /dev/null || fail "--help lists the exit statuses"

# JSON: line number and area or error.
json=$("$qv" area --json --file "$work/in.txt" 2>/dev/null)
echo "$json" | sed -n 1p | grep '"area_km2":1.0\|"area_km2":1[,}]' > /dev/null || fail "json area: $json"
echo "$json" | sed -n 3p | grep '"error":"blank line: no coordinate string","line":3' > /dev/null || fail "json blank line: $json"

# Workers: 2 500 mixed lines (several batches for one and for two workers) give the same
# output, in input order, with 2 and 4 workers as with 1, from a file as from a pipe.
for i in $(seq 1 625); do printf '%s\n' "$square" "$holed" "$overflow" "${holed/38500250.00/38500$((100 + i % 50)).00}"; done > "$work/many.txt"
"$qv" area --jobs 1 --file "$work/many.txt" > "$work/j1.txt" 2>/dev/null
"$qv" area --jobs 2 --file "$work/many.txt" > "$work/j2.txt" 2>/dev/null
"$qv" area --jobs 4 - < "$work/many.txt" > "$work/j4.txt" 2>/dev/null
cat "$work/many.txt" | "$qv" area --jobs 3 - > "$work/j3.txt" 2>/dev/null
expect_eq "$(wc -l < "$work/j1.txt")" "2500" "line count with one worker"
# Lines 2497 and 2499 (the last batch) repeat lines 1 and 3 (the first).
expect_eq "$(sed -n 2497p "$work/j1.txt") $(sed -n 2499p "$work/j1.txt")" "$(sed -n 1p "$work/j1.txt") $(sed -n 3p "$work/j1.txt")" "order across batches"
cmp -s "$work/j1.txt" "$work/j2.txt" || fail "--jobs 2 output differs from --jobs 1"
cmp -s "$work/j1.txt" "$work/j4.txt" || fail "--jobs 4 from standard input differs from --jobs 1"
cmp -s "$work/j1.txt" "$work/j3.txt" || fail "--jobs 3 from a pipe differs from --jobs 1"

# Statistics for the peer harness.
"$qv" area --stats --file "$work/in.txt" > /dev/null 2> "$work/stats.txt"
grep -q '^TIMING n=4 total_s=[0-9.]* median_us=[0-9.]*$' "$work/stats.txt" || fail "--stats: $(cat "$work/stats.txt")"
grep -q '^regions 4, failures 2, ' "$work/stats.txt" || fail "--stats summary"

# check: the block count of what `area` measures, the reason for the rest; -f and - as area.
expect_eq "$("$qv" check "$holed")" "blocks: 2" "check"
out=$(printf '%s\n' "$holed" "1,4,1," "$open_block" | "$qv" check -); status=$?
expect_eq "$status" "1" "check status with malformed strings"
expect_eq "$(echo "$out" | sed -n 1p)" "blocks: 2" "check - line 1"
echo "$out" | sed -n 2p | grep '^malformed: not a complete coordinate string: block 1' > /dev/null || fail "check line 2: $out"
echo "$out" | sed -n 3p | grep '^malformed: field 2 (block 1): the first block has 2 points' > /dev/null || fail "check line 3: $out"
expect_eq "$("$qv" check -f "$work/in.txt" | wc -l)" "4" "check -f"

# A missing workspace fails once, naming the file and the cure, status 2.
for i in $(seq 1 3000); do echo "$square"; done > "$work/3000.txt"
QUORVANTIS_WORKSPACE="$work/none" "$qv" area --jobs 3 -f "$work/3000.txt" 2> "$work/missing.txt" > "$work/missing.out"
expect_eq "$?" "2" "missing workspace status"
expect_eq "$(wc -l < "$work/missing.txt") $(wc -c < "$work/missing.out")" "1 0" "missing workspace: one message, no output"
grep -q "$work/none/AREAXDB.XDB" "$work/missing.txt" || fail "missing workspace message: $(cat "$work/missing.txt")"
grep -q "quorvantis init" "$work/missing.txt" || fail "missing workspace message lacks the cure"

# init clears the temporary files a killed init left (their process has ended), not those
# of a running one.
sleep 30 & running=$!
( exit 0 ) & dead=$!; wait "$dead"
touch "$work/ws/AREAXDB.XDB.new.tmp-$dead" "$work/ws/AREAXDB.XDB.new.tmp-$dead-journal" \
      "$work/ws/AREAXDB.XDB.new.tmp-$running" "$work/ws/AREAXDB.XDB.new.tmp-x1"
"$qv" init --replace "$work/ws" > /dev/null || fail "init --replace"
[[ ! -e $work/ws/AREAXDB.XDB.new.tmp-$dead && ! -e $work/ws/AREAXDB.XDB.new.tmp-$dead-journal ]] || fail "stale temporary files stayed"
[[ -e $work/ws/AREAXDB.XDB.new.tmp-$running && -e $work/ws/AREAXDB.XDB.new.tmp-x1 ]] || fail "init removed files not its to remove"
kill "$running"
expect_eq "$("$qv" area "$square")" "1" "area after init --replace"

if ((failures > 0)); then echo "$failures failure(s)"; exit 1; fi
echo "cli: all passed"

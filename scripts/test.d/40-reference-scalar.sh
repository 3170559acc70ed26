#!/usr/bin/env bash
# The unit suite in two more settings of the paths that ship:
#  - the reference setting (every cache and fast path of the engine and the evaluation off)
#    on the plain build in build/, through QV_TEST_SETTING=reference, which the suite's main
#    (tests/support/test_main.cpp) reads;
#  - the scalar fallbacks of the SSE2 loops: the agreement table against the sanitizer
#    build, which scripts/test compiles with them (-DQV_SCALAR=ON) and whose suite has run.
# The reference setting runs every program whose main can switch the options (label
# "settings"), except the bad-input tests of tens of thousands of blocks in the reference setting: there only the
# shortcuts bound the cost (minutes each), and the plain run checks those answers.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

if [[ ! -f $top/build/CTestTestfile.cmake ]]; then
  "$top/scripts/build" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
slow='^BadInput\.(UnionsThatCycleCountExactly|BlocksReadPastTheEndAddNothingButTheirMessages'
slow+='|TheCppClassGivesEachCaseItsAreaOrError|TheCInterfaceGivesTheSameAnswersInUtf8AndUtf16)$'
echo "-- reference setting (build/)"
QV_TEST_SETTING=reference ctest --test-dir "$top/build" --output-on-failure -j "$jobs" \
  -L settings -E "$slow"
echo "reference-scalar: reference setting in $((SECONDS - start)) s"

# The scalar fallbacks: scripts/test's sanitizer build (build-asan/) is compiled with them and
# has run the suite; a build-asan/ without them, or none, is replaced by build-scalar/ and its
# suite here.
mark=$SECONDS
scalar="$top/build-asan"
if ! grep -qx 'QV_SCALAR:BOOL=ON' "$scalar/CMakeCache.txt" 2>/dev/null; then
  scalar="$top/build-scalar"
  echo "-- scalar fallbacks ($(basename "$scalar")/)"
  # The tests and the libraries under them; the tool, for the tests that run it.
  "$top/scripts/build" "$scalar" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SCALAR=ON \
    -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF
  ctest --test-dir "$scalar" --output-on-failure -j "$jobs"
fi
# The agreement table: the scalar loops read the same fields, so every answer is the plain
# build's, bit for bit.
echo "-- agreement table: build/ against $(basename "$scalar")/"
table="$top/tests/agreement/regions.txt"
work="$scalar/agreement"
mkdir -p "$work"
grep -v '^#' "$table" | cut -d'|' -f2- > "$work/input.txt"
for b in "$top/build" "$scalar"; do
  ASAN_OPTIONS=detect_leaks=1 "$b/bin/quorvantis" area --json --true-area \
    --file "$work/input.txt" > "$work/$(basename "$b").jsonl" 2>/dev/null || true
done
python3 "$top/tests/agreement/compare.py" --bitwise "$table" "$work/build.jsonl" \
  "$work/$(basename "$scalar").jsonl"
echo "reference-scalar: scalar loops in $((SECONDS - mark)) s"
echo "reference-scalar: $((SECONDS - start)) s in all"

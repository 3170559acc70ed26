#!/usr/bin/env bash
# The unit suite in two more settings of the paths that ship:
#  - the reference setting (every cache and fast path of the engine and the evaluation off)
#    on the plain build in build/, through QV_TEST_SETTING=reference, which the suite's main
#    (tests/support/test_main.cpp) reads;
#  - the scalar fallbacks of the SSE2 loops, in build-scalar/ (-DQV_SCALAR=ON).
# Both run every program whose main can switch the options (label "settings"), except the
# bad-input tests of tens of thousands of blocks in the reference setting: there only the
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

echo "-- scalar fallbacks (build-scalar/)"
mark=$SECONDS
# The tests and the libraries under them; the tool, for the tests that run it.
"$top/scripts/build" "$top/build-scalar" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SCALAR=ON \
  -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF
ctest --test-dir "$top/build-scalar" --output-on-failure -j "$jobs"
# The agreement table: the scalar loops read the same fields, so every answer is the plain
# build's, bit for bit.
table="$top/tests/agreement/regions.txt"
grep -v '^#' "$table" | cut -d'|' -f2- > "$top/build-scalar/agreement-input.txt"
for b in build build-scalar; do
  "$top/$b/bin/quorvantis" area --json --true-area --file "$top/build-scalar/agreement-input.txt" \
    > "$top/build-scalar/agreement-$b.jsonl" 2>/dev/null || true
done
python3 "$top/tests/agreement/compare.py" --bitwise "$table" \
  "$top/build-scalar/agreement-build.jsonl" "$top/build-scalar/agreement-build-scalar.jsonl"
echo "reference-scalar: scalar build and suite in $((SECONDS - mark)) s"
echo "reference-scalar: $((SECONDS - start)) s in all"

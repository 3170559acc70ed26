#!/usr/bin/env bash
# The suite under ThreadSanitizer in build-tsan/: the batch runner and `--jobs` (the tool's
# tests run the instrumented tool), the engine's and the module state's threads, the
# concurrent load tests, the per-thread memories. A reported race ends the program that
# shows it (halt_on_error), so its test fails. Address-space randomisation is turned off for
# the run (setarch -R): GCC 12's ThreadSanitizer cannot map its shadow memory under the
# wider randomisation of newer kernels.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
dir="$top/build-tsan"

"$top/scripts/build" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON \
  -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF
# The build is what it says: the programs carry the sanitizer's runtime.
needed=$(readelf -d "$dir/bin/test_engine")
[[ $needed == *libtsan* ]] || {
  echo "tsan: $dir/bin/test_engine is not instrumented" >&2
  exit 1
}
echo "tsan: built in $((SECONDS - start)) s"
# Not the installed-client test: its C client is built without the sanitizer. Nor the two
# bad-input tables that measure each string on the calling thread alone, through the C++
# class and the C interface (minutes under the sanitizer, no second thread to watch); the
# tool's table, which runs batches on its workers, stays.
serial='^BadInput\.(TheCppClassGivesEachCaseItsAreaOrError|TheCInterfaceGivesTheSameAnswersInUtf8AndUtf16)$'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
  setarch "$(uname -m)" -R ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE no-sanitizer \
  -E "$serial"
echo "tsan: $((SECONDS - start)) s in all"

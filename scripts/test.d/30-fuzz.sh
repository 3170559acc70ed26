#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, in build-fuzz) and runs each from its
# seed corpus for a bounded time: FUZZ_SECONDS each (60; 40 under CI=true, which has two
# cores for everything). A crash, a leak, a hang of more than 10 s on one input or a broken
# check fails the stage; the input is kept in build-fuzz/artifacts for a regression case.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="$top/build-fuzz"
if [[ "${CI:-}" == "true" ]]; then default_seconds=40; else default_seconds=60; fi
seconds="${FUZZ_SECONDS:-$default_seconds}"
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_fields fuzz_dms fuzz_normalize fuzz_area fuzz_union

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One fuzzer runs on one core: the targets run side by side, as many at a time as there are
# processors, so the stage's wall time is the fuzzing time over the cores.
run_target() { # target: fuzzes it; on failure shows its log and leaves TARGET.failed
  local target=$1
  local work="$build/corpus/$target"  # grows across runs; the seeds stay as they are
  local log="$build/artifacts/$target.log"
  mkdir -p "$work"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$work" "$top/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target failed; the input is in $build/artifacts/" >&2
    touch "$build/artifacts/$target.failed"
  fi
}
targets=(fields dms normalize area union)
echo "-- ${targets[*]}: ${seconds}s each, $jobs at a time"
rm -f "$build"/artifacts/*.failed
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$target" &
done
wait
failed=()
for target in "${targets[@]}"; do
  [[ ! -e $build/artifacts/$target.failed ]] || failed+=("fuzz_$target")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/artifacts/$target.log")
  echo "fuzz_$target: $runs inputs in ${seconds}s"
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# The measured reliability runs reported in docs/reliability.md:
#   tests/reliability/load.sh BUILD [ASAN_BUILD]
# 8 threads x 10 000 requests and the resident size over 100 000 requests (BUILD), 500
# SIGKILLs of a tool batch, valgrind's memcheck on a short load, and LeakSanitizer on one in
# ASAN_BUILD (a -DQV_SANITIZE=ON build) when given.
set -euo pipefail
build="$(cd "$1" && pwd)"
asan="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fresh() { rm -rf "$work/ws"; "$build/bin/quorvantis" init "$work/ws" >/dev/null; }

echo "== load: 8 threads x 10 000 requests, then resident size over 100 000"
fresh
QUORVANTIS_WORKSPACE="$work/ws" "$build/bin/reliability_load" 8 10000 100000

echo "== 500 kills of a tool batch"
QV_KILLS=500 "$build/bin/test_reliability" --gtest_filter='CrashSafety.*' | grep -E '^kills|OK|FAILED'

echo "== valgrind memcheck: 2 threads x 100 requests"
fresh
QUORVANTIS_WORKSPACE="$work/ws" valgrind -q --error-exitcode=9 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect "$build/bin/reliability_load" 2 100 300

if [[ -n "$asan" ]]; then
  echo "== LeakSanitizer: 8 threads x 500 requests"
  rm -rf "$work/ws"; "$asan/bin/quorvantis" init "$work/ws" >/dev/null
  QUORVANTIS_WORKSPACE="$work/ws" ASAN_OPTIONS=detect_leaks=1 "$asan/bin/reliability_load" 8 500 2000
fi
echo "== all measured runs passed"

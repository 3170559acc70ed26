#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source file of the build in
# build/, from its compile_commands.json: a bugprone-* or performance-move-* finding fails
# the stage; the cognitive complexity of functions is reported only.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="$top/build"
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS

# The compilation database is written when the build is configured (scripts/test builds it).
if [[ ! -f "$build/compile_commands.json" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The same commands without the options of GCC's that clang does not know.
db="$build/clang-tidy"
mkdir -p "$db"
sed -e 's/ -mtls-dialect=gnu2//g' "$build/compile_commands.json" > "$db/compile_commands.json"

echo "-- $(clang-tidy --version | grep -m1 -i version)"
# run-clang-tidy colours its output whatever the terminal; the log gets plain text.
if ! run-clang-tidy -p "$db" -j "$jobs" -quiet 2>&1 | sed -e $'s/\x1b\\[[0-9;]*m//g'; then
  echo "clang-tidy: the errors above fail the stage ($((SECONDS - start)) s)" >&2
  exit 1
fi
echo "clang-tidy: no errors, in $((SECONDS - start)) s"

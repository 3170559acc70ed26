#!/usr/bin/env bash
# Checks that every C and C++ file under version control is formatted as .clang-format
# says, by Debian's clang-format. Lists the files that are not; `clang-format -i FILE`
# formats one.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$top"
echo "-- $(clang-format --version)"

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
unformatted=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]} > 0)); then
  printf 'not formatted: %s\n' "${unformatted[@]}" >&2
  echo "format: ${#unformatted[@]} of ${#files[@]} files differ from clang-format's output" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"

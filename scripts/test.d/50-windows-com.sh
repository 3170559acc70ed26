#!/usr/bin/env bash
# The Windows COM server, cross-built with mingw-w64 and driven by real automation clients
# under Wine. Installs its own packages (about 1 GB that nothing else needs, so they are not
# in scripts/deps), cross-builds the libraries and quorvantis.dll for 64-bit and 32-bit
# Windows in build-win64/ and build-win32/, and runs tests/com/run-wine.sh on each (the
# clients, and the agreement table of tests/agreement against the build machine's tool). Both
# DLLs are always built; the 32-bit suite runs where 32-bit Wine could be installed, and
# the closing lines say which suites ran and, for one that did not, why.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
# A suite normally takes one or two minutes; one that hangs fails after this many seconds.
suite_limit=${QV_WINE_SUITE_LIMIT:-900}

if ! packages=$("$top/scripts/windows/install-packages.sh"); then
  echo "windows-com: the cross compilers and Wine could not be installed (the reason is above)" >&2
  exit 1
fi
wine32=$(sed -n 's/^wine32: //p' <<< "$packages" | tail -n1)

# The workspace file is written by the build machine's own command-line tool.
native="$top/build/bin/quorvantis"
if [[ ! -x $native ]]; then
  "$top/scripts/build" "$top/build-com-native" -DCMAKE_BUILD_TYPE=Release \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF
  native="$top/build-com-native/bin/quorvantis"
fi

build_arch() {  # build_arch ARCH DIR
  local arch="$1" dir="$2"
  "$top/scripts/windows/build-deps.sh" "$arch" "$dir/deps"
  cmake -S "$top" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/mingw-w64-${arch//_/-}.cmake" \
    -DCMAKE_PREFIX_PATH="$dir/deps/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF \
    -DQV_NATIVE_QUORVANTIS="$native" >/dev/null
  cmake --build "$dir" -j "$jobs" --target quorvantis_com com_client agreement_client quorvantis
}

arches=(x86_64:build-win64 i686:build-win32)
declare -A pids
for entry in "${arches[@]}"; do
  arch=${entry%%:*} dir="$top/${entry#*:}"
  mkdir -p "$dir"
  build_arch "$arch" "$dir" > "$dir/windows-build.log" 2>&1 &
  pids[$arch]=$!
done
for entry in "${arches[@]}"; do
  arch=${entry%%:*} dir="$top/${entry#*:}"
  if ! wait "${pids[$arch]}"; then
    tail -n 60 "$dir/windows-build.log"
    echo "windows-com: the $arch build failed (log: $dir/windows-build.log)" >&2
    exit 1
  fi
done
echo "windows-com: built in $((SECONDS - start)) s"

declare -A name=([x86_64]=64-bit [i686]=32-bit)
suites=(x86_64:build-win64)
if [[ $wine32 == yes ]]; then
  suites+=(i686:build-win32)
else
  not_run="32-bit Wine could not be installed: ${wine32#no: }"
  echo "windows-com: $not_run"
fi
declare -A runs
for entry in "${suites[@]}"; do
  arch=${entry%%:*} dir="$top/${entry#*:}"
  timeout -k 30 "$suite_limit" "$top/tests/com/run-wine.sh" "$arch" "$dir" "$native" \
    > "$dir/wine-suite.log" 2>&1 &
  runs[$arch]=$!
done
passed=0 failed=0 report=()
for entry in "${suites[@]}"; do
  arch=${entry%%:*} dir="$top/${entry#*:}"
  rc=0
  wait "${runs[$arch]}" || rc=$?
  echo "-- Wine suite, $arch"
  cat "$dir/wine-suite.log"
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$dir/wine-suite.log" | tail -n1 || true)
  if ((rc == 124)); then
    failed=$((failed + 1)) last="stopped after $suite_limit s"
    echo "FAIL - the $arch suite did not finish within $suite_limit s"
  elif [[ -z $last ]]; then
    failed=$((failed + 1)) last="no closing line"
    echo "FAIL - the $arch suite printed no closing line"
  else
    read -r p _ f _ <<< "$last"
    passed=$((passed + p)) failed=$((failed + f))
    ((rc == 0 || f > 0)) || failed=$((failed + 1)) last="$last, exit $rc"
  fi
  report+=("windows-com: ${name[$arch]} suite ran (${entry#*:}): $last")
done
if [[ $wine32 != yes ]]; then
  # Built, not run: the DLL must still be there, and be a 32-bit one.
  dll="$top/build-win32/bin/quorvantis.dll"
  format=$(i686-w64-mingw32-objdump -f "$dll" 2>/dev/null | sed -n 's/.*file format //p')
  if [[ $format == pei-i386 ]]; then
    report+=("windows-com: 32-bit suite built, not run ($not_run)")
  else
    failed=$((failed + 1))
    report+=("windows-com: 32-bit suite FAIL - $dll is not a 32-bit DLL (${format:-missing})")
  fi
fi
echo "windows-com: $((SECONDS - start)) s in all"
printf '%s\n' "${report[@]}"
echo "windows-com: $passed passed, $failed failed"
((failed == 0))

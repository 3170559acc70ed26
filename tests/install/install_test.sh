#!/usr/bin/env bash
# An install as a user gets it: `cmake --install` into a fresh prefix; C and C++ programs
# built out of tree with find_package and with pkg-config print the worked example's area;
# the installed workspace holds no feature, whatever the build's own tools left in theirs.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
qv="$build/bin/quorvantis"
source "$here/../support/cli_test_lib.sh"
prefix="$work/prefix"

# The build's tools leave layers in the build's workspace.
two='2,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,4,1,3400500.00,38500500.00,2,3400500.00,38501500.00,3,3401500.00,38501500.00,4,3401500.00,38500500.00,0,0,0,1,'
QUORVANTIS_WORKSPACE="$build/lib" "$qv" area "$two" > /dev/null || fail "area in the build's workspace"

cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || fail "install: $(tail -5 "$work/install.log")"
installed="$prefix/lib/AREAXDB.XDB"
[[ -f $installed ]] || fail "no installed workspace"
features=$(sqlite3 "$installed" "SELECT table_name FROM gpkg_contents WHERE data_type = 'features'" |
  while read -r table; do sqlite3 "$installed" "SELECT count(*) FROM \"$table\""; done |
  awk '{ n += $1 } END { print n + 0 }')
expect_eq "${features:-0}" "0" "features in the installed workspace"
[[ -f $prefix/share/doc/quorvantis/LICENSE && -f $prefix/share/doc/quorvantis/NOTICE ]] || fail "LICENSE and NOTICE not installed"

unset QUORVANTIS_WORKSPACE  # the programs use the installed workspace, beside the library

# find_package
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  > "$work/configure.log" 2>&1 || fail "find_package: $(tail -5 "$work/configure.log")"
cmake --build "$work/consumer" > "$work/build.log" 2>&1 || fail "consumer build: $(tail -5 "$work/build.log")"
expect_eq "$("$work/consumer/consumer_cpp")" "1" "C++ consumer, find_package"
expect_eq "$("$work/consumer/consumer_c")" "1" "C consumer, find_package"

# pkg-config
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
expect_eq "$(pkg-config --modversion quorvantis)" "$("$qv" --version | cut -d' ' -f2)" "pkg-config version"
libdir=$(pkg-config --variable=libdir quorvantis)
# shellcheck disable=SC2046
cc -o "$work/pc_c" "$here/consumer/consumer.c" $(pkg-config --cflags --libs quorvantis) -Wl,-rpath,"$libdir" ||
  fail "C consumer with pkg-config"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/pc_cpp" "$here/consumer/consumer.cpp" $(pkg-config --cflags --libs quorvantis) \
  -Wl,-rpath,"$libdir" || fail "C++ consumer with pkg-config"
expect_eq "$("$work/pc_c")" "1" "C consumer, pkg-config"
expect_eq "$("$work/pc_cpp")" "1" "C++ consumer, pkg-config"

# The installed tool runs from the prefix, on its own workspace.
expect_eq "$("$prefix/bin/quorvantis" area "1,${two:2:110}" 2>/dev/null)" "1" "installed tool"
# Its GIS plugin is installed beside the library and found from the prefix.
expect_eq "$("$prefix/bin/quorvantis" export "1,${two:2:110}" -o "$work/one.geojson" 2>&1)" \
  "$work/one.geojson" "installed tool's export"

# The Python package, where it was built: its metadata names the installed version.
python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")
if dist_info=$(find "$prefix" -type d -name 'quorvantis-*.dist-info' | grep -m1 .) && [[ -n $python ]]; then
  site=$(dirname "$dist_info")
  expect_eq "$(cd "$work" && PYTHONPATH="$site" "$python" -c 'import importlib.metadata as m, quorvantis; print(m.version("quorvantis"), quorvantis.__version__, m.files("quorvantis") is not None)')" \
    "$("$qv" --version | cut -d' ' -f2) $("$qv" --version | cut -d' ' -f2) True" "installed Python metadata"
fi

if ((failures > 0)); then echo "$failures failure(s)"; exit 1; fi
echo "install: all passed"

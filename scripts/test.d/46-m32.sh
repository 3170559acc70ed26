#!/usr/bin/env bash
# The unit suite built for 32-bit x86 Linux (gcc -m32 -msse2 -mfpmath=sse, as the 32-bit
# Windows build) in build-m32/, and run natively: the paths a 32-bit build takes in place of
# the 64-bit ones (no 128-bit integers: the engine's grid union is compiled out and the
# 15-digit rounding takes its other path) are tested as they ship. Installs Debian's i386
# libraries (scripts/deps/i386/) and fails, naming them, when they cannot be had.
set -euo pipefail
# The command-line tool now needs GDAL's headers (`overlaps -o`, the GIS plugin) and
# cpp-httplib (`serve`), which Debian's i386 packages cannot be installed beside the 64-bit
# ones for; until the tool builds without them, the stage says so and does not run.
if [[ ${QV_M32_WITH_GIS:-} != 1 ]]; then
  echo "m32: not run: the tool needs i386 GDAL and cpp-httplib, which cannot be installed beside the 64-bit ones (QV_M32_WITH_GIS=1 runs it where they can)"
  exit 0
fi
top="$(cd "$(dirname "$0")/../.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
dir="$top/build-m32"
list() { sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$'; }
mapfile -t install < <(list "$top/scripts/deps/i386/install.txt")
mapfile -t unpack < <(list "$top/scripts/deps/i386/unpack.txt")
mkdir -p "$dir"

if [[ $(id -u) -eq 0 ]]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_wait=(-o DPkg::Lock::Timeout=600)  # another install holding the lock is waited for

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}
missing=()
for p in "${install[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
  echo "m32: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
  "${as_root[@]}" apt-get "${apt_wait[@]}" update -q >/dev/null
  if ! "${as_root[@]}" apt-get "${apt_wait[@]}" install -y -q --no-install-recommends \
    "${missing[@]}" > "$dir/install.log" 2>&1; then
    tail -n 20 "$dir/install.log"
    echo "m32: could not install: ${missing[*]} (log: $dir/install.log)" >&2
    exit 1
  fi
fi

# The unpacked development files, kept while the list is unchanged.
dev="$dir/i386-dev"
stamp="$dev/.packages"
if [[ ! -f $stamp ]] || [[ "$(cat "$stamp")" != "${unpack[*]}" ]]; then
  rm -rf "$dev" && mkdir -p "$dev/debs"
  if ! (cd "$dev/debs" && apt-get "${apt_wait[@]}" download "${unpack[@]}") \
    > "$dir/download.log" 2>&1; then
    tail -n 20 "$dir/download.log"
    echo "m32: could not download: ${unpack[*]}" >&2
    exit 1
  fi
  for deb in "$dev"/debs/*.deb; do dpkg-deb -x "$deb" "$dev"; done
  libdir="$dev/usr/lib/i386-linux-gnu"
  sed -i "s|^prefix=.*|prefix=$dev/usr|" "$libdir"/pkgconfig/*.pc
  # The development links name the runtime beside them: point them at the installed one.
  for link in "$libdir"/*.so; do
    [[ -L $link ]] && ln -sfn "/usr/lib/i386-linux-gnu/$(readlink "$link")" "$link"
  done
  echo "${unpack[*]}" > "$stamp"
fi

cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/linux-i686.cmake" \
  -DQV_I386_DEV="$dev" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
# The build is what it says: 32-bit programs.
header=$(readelf -h "$dir/bin/test_engine")
[[ $header =~ Class:[[:space:]]+ELF32 ]] || {
  echo "m32: $dir/bin/test_engine is not a 32-bit program" >&2
  exit 1
}
echo "m32: built in $((SECONDS - start)) s"
# Not the installed-client test: it builds its C client for the machine, not for i386.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE no-sanitizer
echo "m32: $((SECONDS - start)) s in all"

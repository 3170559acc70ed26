#!/usr/bin/env bash
# The unit suite built for 32-bit x86 Linux (gcc -m32 -msse2 -mfpmath=sse, as the 32-bit
# Windows build) in build-m32/, and run natively: the paths a 32-bit build takes in place of
# the 64-bit ones (no 128-bit integers: the engine's grid union is compiled out and the
# 15-digit rounding takes its other path) are tested as they ship, and the agreement table
# is run through this build's tool against the 64-bit one's (build/). The tool is built
# without its GIS commands and `serve` (-DQV_WITH_GIS=OFF -DQV_WITH_SERVE=OFF): Debian's
# i386 development packages of GDAL and cpp-httplib cannot be installed beside the 64-bit
# ones; the test of the left-out commands runs instead. Installs Debian's i386 libraries
# (scripts/deps/i386/) and fails, naming them, when they cannot be had.
set -euo pipefail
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
# apt-get waits for dpkg's lock (above) but not for the lists' one: an update that failed on
# that lock is repeated until the same deadline.
update() {
  local deadline=$((SECONDS + 600)) out
  until out=$("${as_root[@]}" env LC_ALL=C apt-get "${apt_wait[@]}" -q update 2>&1); do
    if ! grep -q '^E: Could not get lock' <<< "$out" || ((SECONDS >= deadline)); then
      printf '%s\n' "$out" | tail -n 20
      echo "m32: apt-get update failed: could not install $*" >&2
      exit 1
    fi
    sleep 5
  done
}
missing=()
for p in "${install[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
  echo "m32: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
  update "${missing[@]}"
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
  # Lists older than the i386 architecture (its packages installed earlier) are updated.
  download() {
    (cd "$dev/debs" && apt-get "${apt_wait[@]}" download "${unpack[@]}") > "$dir/download.log" 2>&1
  }
  if ! download && ! { update "${unpack[@]}" && download; }; then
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
  -DQV_BUILD_BENCH=OFF -DQV_BUILD_PYTHON=OFF -DQV_WITH_GIS=OFF -DQV_WITH_SERVE=OFF >/dev/null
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

# The agreement table through the 64-bit tool (build/) and this one. Plane areas to 1e-12
# relative (the union paths differ: GEOS's overlay here, the grid union there), the count of
# bit-equal answers shown. Areas on the ellipsoid (the true area; the area of geographic
# input) also within 1e-3 m²: the geodesic polygon area sums per-edge areas measured from
# the equator, so a last-bit change of any input (here Debian's i386 GeographicLib, built
# for the x87 unit, and the other union's vertices) moves it by about 1e-4 m² whatever the
# region's size (docs/reliability.md); 1e-12 of a 1 km² region is 1e-6 m².
native="$top/build/bin/quorvantis"
[[ -x $native ]] || "$top/scripts/build" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
table="$top/tests/agreement/regions.txt"
grep -v '^#' "$table" | cut -d'|' -f2- > "$dir/agreement-input.txt"
for b in 64:"$native" 32:"$dir/bin/quorvantis"; do
  # Exit 1 is a region's error, which the comparison checks; anything else stops the stage.
  status=0
  "${b#*:}" area --json --true-area --file "$dir/agreement-input.txt" \
    > "$dir/agreement-${b%%:*}.jsonl" || status=$?
  ((status <= 1)) || { echo "m32: ${b#*:} failed on the agreement table ($status)" >&2; exit 1; }
done
python3 "$top/tests/agreement/compare.py" --geodesic-abs-m2=1e-3 "$table" \
  "$dir/agreement-64.jsonl" "$dir/agreement-32.jsonl"
echo "m32: $((SECONDS - start)) s in all"

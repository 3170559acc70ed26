#!/usr/bin/env bash
# Cross-builds the engine's libraries for Windows from Debian's source packages:
#   scripts/windows/build-deps.sh ARCH DIR      (ARCH: x86_64 or i686)
# leaves them in DIR/prefix: GEOS as its own DLLs (it is LGPL, so it ships beside ours),
# GeographicLib and SQLite as static libraries, with their headers and pkg-config files.
# The sources come through a private deb-src list made from the machine's own apt
# sources; /etc/apt is only read.
#
# The prefix is relocatable, and a finished one is kept in a cache keyed by this script,
# the toolchain file and the source packages' versions (QV_WINDOWS_DEPS_CACHE, default
# ~/.cache/quorvantis/windows-deps, off under CI=true; "off" disables it): a later build of the same sources,
# from any checkout on this machine, copies it instead of compiling for minutes.
set -euo pipefail
arch="$1"
dir="$(mkdir -p "$2" && cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
host="$arch-w64-mingw32"
toolchain="$top/cmake/toolchains/mingw-w64-${arch//_/-}.cmake"
prefix="$dir/prefix"
stamp="$prefix/.built-$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
[[ -e "$stamp" ]] && exit 0

# --- sources -------------------------------------------------------------------------
fetch_sources() {
  local src="$dir/src" apt="$dir/apt"
  if [[ -e "$src/.fetched" ]]; then return; fi
  rm -rf "$src" "$apt"
  mkdir -p "$src" "$apt/lists/partial" "$apt/cache/archives/partial"
  # The same archives as the machine's binary packages, as source entries.
  : > "$apt/sources.list"
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >> "$apt/sources.list"
  fi
  : > "$apt/debian.sources"
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -e "$f" ]] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$apt/debian.sources"
    echo >> "$apt/debian.sources"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [[ -e "$f" ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt/sources.list"
  done
  mkdir -p "$apt/parts"
  cp "$apt/debian.sources" "$apt/parts/debian.sources"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
              -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" -q update >/dev/null
  (cd "$src" && apt-get "${opts[@]}" -q source geographiclib geos sqlite3 >/dev/null 2>&1)
  touch "$src/.fetched"
}
fetch_sources
source_dir() { find "$dir/src" -maxdepth 1 -type d -name "$1-*" | sort | tail -n1; }

if [[ -n ${XDG_CACHE_HOME:-} ]]; then cache_base="$XDG_CACHE_HOME"
elif [[ -n ${HOME:-} ]]; then cache_base="$HOME/.cache"
else cache_base=/var/cache; fi
# CI builds everything from its sources every run: no cache there unless asked for.
if [[ ${CI:-} == true ]]; then default_cache=off; else default_cache="$cache_base/quorvantis/windows-deps"; fi
cache_root="${QV_WINDOWS_DEPS_CACHE:-$default_cache}"
key=$( (cat "$0" "$toolchain" "$(dirname "$toolchain")/mingw-w64-common.cmake"; cd "$dir/src" && ls ./*.dsc) | sha256sum | cut -c1-16)
cached="$cache_root/$arch-$key"
rm -rf "$prefix" "$dir/build"
if [[ $cache_root != off && -e "$cached/.complete" ]]; then
  mkdir -p "$prefix"
  cp -a "$cached/." "$prefix/"
  rm -f "$prefix/.complete"
  touch "$stamp"
  exit 0
fi
mkdir -p "$prefix" "$dir/build"

common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix")

# --- GeographicLib, static -----------------------------------------------------------
build_geographiclib() {
  local s b="$dir/build/geographiclib"
  s="$(source_dir geographiclib)"
  cmake -S "$s" -B "$b" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DBUILD_DOCUMENTATION=OFF \
    -DBUILD_MANPAGES=OFF -DEXAMPLEDIR= -DBINDIR= -DSBINDIR= -DMANDIR= -DDOCDIR= >/dev/null
  cmake --build "$b" -j "$jobs" --target GeographicLib_STATIC
  cmake --install "$b" >/dev/null
}

# --- GEOS, as DLLs with the C++ runtime linked in ------------------------------------
# GEOS defines DLL_EXPORT for its own DLL build, which mingw's pthread.h takes as "link
# winpthread as a DLL"; undefining it again lets winpthread be linked in statically. The flag
# comes through the environment, which CMake adds to the toolchain's flags: a
# -DCMAKE_CXX_FLAGS would replace them (and build the 32-bit GEOS for the x87 unit).
build_geos() {
  local s b="$dir/build/geos"
  s="$(source_dir geos)"
  CFLAGS="-UDLL_EXPORT" CXXFLAGS="-UDLL_EXPORT" \
    cmake -S "$s" -B "$b" "${common[@]}" -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF -DBUILD_DOCUMENTATION=OFF -DBUILD_GEOSOP=OFF >/dev/null
  cmake --build "$b" -j "$jobs" --target geos_c
  cmake --install "$b" >/dev/null
}

# --- SQLite, static: the single-file source is generated natively ---------------------
build_sqlite() {
  local s b="$dir/build/sqlite"
  s="$(source_dir sqlite3)"
  mkdir -p "$b/native"
  if [[ ! -e "$b/native/sqlite3.c" ]]; then
    (cd "$b/native" && "$s/configure" >/dev/null && make -j "$jobs" sqlite3.c >/dev/null)
  fi
  # The toolchain's own flags first (the 32-bit target's SSE2 doubles).
  local flags
  read -r -a flags <<< "$(sed -n 's/^set(CMAKE_C_FLAGS_INIT "\(.*\)")$/\1/p' "$toolchain")"
  flags+=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_RTREE=1 -DSQLITE_OMIT_LOAD_EXTENSION=1
          -DSQLITE_DQS=0)
  "$host-gcc-posix" "${flags[@]}" -c "$b/native/sqlite3.c" -o "$b/sqlite3.o"
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$b/native/sqlite3.h" "$b/native/sqlite3ext.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$b/native/sqlite3.h")
  cat > "$prefix/lib/pkgconfig/sqlite3.pc" <<PC
prefix=\${pcfiledir}/../..
Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
PC
}

# GEOS takes longest: it builds beside the other two. (Background jobs, so that a failing
# step stops its job under `set -e`.)
logs="$dir/build"
build_geos > "$logs/geos.log" 2>&1 &
geos_pid=$!
{ build_geographiclib; build_sqlite; } > "$logs/others.log" 2>&1 &
others_pid=$!
failed=no
wait "$others_pid" || { cat "$logs/others.log"; failed=yes; }
wait "$geos_pid" || { cat "$logs/geos.log"; failed=yes; }
[[ $failed == no ]] || exit 1

# pkg-config files name the prefix relative to themselves, so the prefix can move.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$pc"
done
if [[ $cache_root != off ]] && mkdir -p "$cache_root" 2>/dev/null; then
  partial="$(mktemp -d "$cache_root/.partial-XXXXXX")"
  cp -a "$prefix/." "$partial/" && touch "$partial/.complete"
  rm -rf "$cached" && mv "$partial" "$cached" || rm -rf "$partial"
fi
touch "$stamp"

#!/usr/bin/env bash
# Installs, from Debian's archive, the cross compilers and Wine that the Windows build and
# its tests need. Kept apart from scripts/deps/ on purpose: about 1 GB that only this stage
# uses. Also tries 32-bit Wine (i386 architecture); prints "wine32: yes" or "wine32: no".
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
          wine wine64 libwine-dev dpkg-dev tcl)

if [[ $(id -u) -eq 0 ]]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]]
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
updated=no
if ((${#missing[@]})); then
  echo "windows: installing ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -q >/dev/null
  updated=yes
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# 32-bit Wine: optional. If it cannot be installed the architecture is removed again.
if installed wine32:i386; then
  echo "wine32: yes"
  exit 0
fi
added_arch=no
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
  added_arch=yes
  updated=no
fi
[[ $updated == yes ]] || "${as_root[@]}" apt-get update -q >/dev/null || true
if "${as_root[@]}" apt-get install -y -q --no-install-recommends wine32:i386 >/dev/null 2>&1; then
  echo "wine32: yes"
else
  echo "wine32: no"
  if [[ $added_arch == yes ]]; then
    "${as_root[@]}" dpkg --remove-architecture i386 || true
    "${as_root[@]}" apt-get update -q >/dev/null || true
  fi
fi

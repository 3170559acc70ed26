#!/usr/bin/env bash
# Installs, from Debian's archive, the cross compilers and Wine that the Windows build and
# its tests need. Kept apart from scripts/deps/ on purpose: about 1 GB that only this stage
# uses. Also tries 32-bit Wine (i386 architecture), which only the 32-bit suite needs; the
# last line on stdout is "wine32: yes" or "wine32: no: REASON".
#
# Another install may hold the package manager's lock (on a fresh machine, the system's
# own updates often do): every apt-get call waits for it up to QV_APT_LOCK_WAIT seconds
# (default 600) before it gives up.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
          wine wine64 libwine-dev dpkg-dev tcl)
lock_wait=${QV_APT_LOCK_WAIT:-600}

if [[ $(id -u) -eq 0 ]]; then as_root=(); else as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
log="$(mktemp "${TMPDIR:-/tmp}/qv-windows-apt.XXXXXX")"
trap 'rm -f "$log"' EXIT

installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]]
}
# apt-get with its output in $log. dpkg's lock is waited for by apt-get itself; the lock
# of the package lists (apt-get update) is not, so a call that failed on it is repeated.
apt_get() {
  last_call="apt-get $*"
  local deadline=$((SECONDS + lock_wait)) waited told=no
  while true; do
    if "${as_root[@]}" env LC_ALL=C apt-get -q -o DPkg::Lock::Timeout="$lock_wait" "$@" \
         > "$log" 2>&1; then
      waited=$(sed -n 's/^Waiting for cache lock: //p' "$log" | head -n1)
      [[ -z $waited ]] || echo "windows: apt-get $1 waited for the lock: $waited" >&2
      return 0
    fi
    grep -q '^E: Could not get lock' "$log" && ((SECONDS < deadline)) || return 1
    [[ $told == yes ]] || echo "windows: $(sed -n 's/^E: //p' "$log" | head -n1); waiting" >&2
    told=yes
    sleep 5
  done
}
# apt-get's own reason for the last failure, on one line.
apt_reason() {
  local reason
  reason=$(grep '^E: ' "$log" | sed 's/^E: //' | paste -sd ';' -)
  echo "${reason:-$last_call failed, giving no reason}"
}

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
updated=no
if ((${#missing[@]})); then
  echo "windows: installing ${missing[*]}" >&2
  if ! apt_get update || ! apt_get install -y --no-install-recommends "${missing[@]}"; then
    still=()
    for p in "${missing[@]}"; do installed "$p" || still+=("$p"); done
    tail -n 20 "$log" >&2
    echo "windows: could not install ${still[*]}: $(apt_reason)" >&2
    exit 1
  fi
  updated=yes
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
reason=
if [[ $updated == no ]] && ! apt_get update; then
  reason="apt-get update: $(apt_reason)"
elif ! apt_get install -y --no-install-recommends wine32:i386; then
  reason="apt-get install wine32:i386: $(apt_reason)"
fi
if [[ -z $reason ]]; then
  echo "wine32: yes"
  exit 0
fi
echo "windows: could not install wine32:i386 (32-bit Wine): $reason" >&2
if [[ $added_arch == yes ]]; then
  "${as_root[@]}" dpkg --remove-architecture i386 >&2 || true
  apt_get update || echo "windows: apt-get update after removing i386: $(apt_reason)" >&2
fi
echo "wine32: no: $reason"

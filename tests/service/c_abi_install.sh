#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds and runs a C client against the
# installed header and library only. Usage: c_abi_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"; src="$2"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(dirname "$(find "$prefix" -name 'libquorvantis.so' | head -n 1)")
test -f "$libdir/AREAXDB.XDB" || { echo "no workspace installed beside the library"; exit 1; }
cc -std=c11 -Wall -Wextra -Werror -o "$prefix/c_client" "$src/tests/service/c_client.c" \
   -I"$prefix/include" -L"$libdir" -lquorvantis -Wl,-rpath,"$libdir"
# The installed library finds the workspace beside itself.
env -u QUORVANTIS_WORKSPACE "$prefix/c_client"

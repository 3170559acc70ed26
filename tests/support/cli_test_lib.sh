# Shared by the command-line test scripts: a scratch directory with a fresh workspace named
# by QUORVANTIS_WORKSPACE, and failure counting. Source it after setting qv (the tool).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() { [[ "$1" == "$2" ]] || fail "$3: expected [$2], got [$1]"; }

"$qv" init "$work/ws" > /dev/null || fail "init"
export QUORVANTIS_WORKSPACE="$work/ws"

#!/usr/bin/env bash
# The Wine suite of quorvantis.dll, in a throwaway 64-bit prefix, headless:
#   tests/com/run-wine.sh ARCH BUILD_DIR NATIVE_QUORVANTIS     (ARCH: x86_64 or i686)
# Installs the server from BUILD_DIR (the install step of the Windows build), registers it
# with regsvr32 of its own bitness, runs the script client and the compiled client, checks
# the areas against the native C++ class (NATIVE_QUORVANTIS, the command-line tool), runs
# the agreement table (tests/agreement) through the DLLs against the same tool, checks the
# message box, unregisters and checks that nothing of it is left. Every Wine call runs
# under `timeout`, so a box that waits for a click fails the run instead of stalling it.
# Prints one line per check and a closing "N passed, N failed" over all clients.
set -uo pipefail
arch="$1"
build="$(cd "$2" && pwd)"
native="$3"
here="$(cd "$(dirname "$0")" && pwd)"
table="$here/../agreement/regions.txt"

# Debian's wine runs 32-bit programs when 32-bit Wine is installed: pick the loaders.
loader64=/usr/lib/wine/wine64
[[ -x $loader64 ]] || loader64="$(command -v wine64 || command -v wine)"
# The agreement table's bounds (docs/reliability.md, "Every build's paths"): a plane area is
# computed by the same code as on the build machine and so, on 64-bit, is equal to the last
# bit; on 32-bit the unions go to GEOS's overlay (no 128-bit integers for the grid union), so
# 1e-12. The areas on the ellipsoid (the true area, the area of a region in angles) go through
# the target's maths functions, which round otherwise than glibc's: 1e-10.
case "$arch" in
  x86_64) loader="$loader64"; view=win64; agreement=(--bitwise=area_km2 --true-area-rel=1e-10) ;;
  i686) loader=/usr/lib/wine/wine; view=win32; agreement=(--true-area-rel=1e-10) ;;
  *) echo "unknown ARCH $arch" >&2; exit 2 ;;
esac
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver="$(command -v wineserver)"

prefix="$(mktemp -d "${TMPDIR:-/tmp}/qv-wine-$arch.XXXXXX")"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 30 "$wineserver" -k >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check OK WHAT [DETAIL]
  if [[ "$1" == 0 ]]; then
    passed=$((passed + 1)); echo "ok - $2"
  else
    failed=$((failed + 1)); echo "FAIL - $2${3:+: $3}"
  fi
}
# Runs one client (its output in $log) and adds up its closing line; no line is a failure.
client() {  # client NAME COMMAND...
  local name="$1"; shift
  local log="$prefix/$name.log"
  "$@" > "$log" 2> "$prefix/$name.err"
  local rc=$?
  tr -d '\r' < "$log" | sed "s/^/  [$name] /"
  local last
  last="$(tr -d '\r' < "$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n1)"
  if [[ -z "$last" ]]; then
    check 1 "$name printed its closing line" "exit $rc; stderr: $(head -c 400 "$prefix/$name.err")"
    return
  fi
  local p f
  read -r p _ f _ <<< "$last"
  passed=$((passed + p)); failed=$((failed + f))
  check $(( rc == 0 && f == 0 ? 0 : 1 )) "$name: $last" "exit $rc"
}
wine_run() { timeout -k 10 120 "$loader" "$@"; }
reg_value() {  # reg_value KEY NAME|"" -> the value's text
  local args=(query "$1")
  if [[ -n "$2" ]]; then args+=(/v "$2"); else args+=(/ve); fi
  wine_run reg "${args[@]}" 2>/dev/null | tr -d '\r' | sed -n 's/^ *[^ ].*  *REG_SZ  *//p' | head -n1
}
reg_exists() { wine_run reg query "$1" >/dev/null 2>&1; }
export_classes() {  # the whole of HKEY_CLASSES_ROOT, both views
  timeout -k 10 120 "$loader64" regedit /E "C:\\$1" HKEY_CLASSES_ROOT
}

clsid='{CD6AD458-1ED3-4B04-BB96-8EC931338629}'
libid='{A6566073-F36B-4C0F-93C8-6BB4325A05BC}'
iid='{B6E63B9C-612D-47DC-816F-447226CC9E8E}'
dll='C:\quorvantis\bin\quorvantis.dll'

timeout -k 10 180 "$loader64" wineboot -i >/dev/null 2>&1 && timeout -k 10 120 "$wineserver" -w
check $? "a fresh prefix"

# The install step: the DLL, GEOS beside it, and a fresh workspace in the same directory.
cmake --install "$build" --component com --strip --prefix "$prefix/drive_c/quorvantis" >/dev/null
check $? "cmake --install (component com)"
bin="$prefix/drive_c/quorvantis/bin"
[[ -f $bin/quorvantis.dll && -f $bin/AREAXDB.XDB && -f $bin/libgeos_c.dll && -f $bin/libgeos.dll ]]
check $? "quorvantis.dll, the GEOS DLLs and AREAXDB.XDB lie side by side" "$(ls "$bin" | tr '\n' ' ')"
mkdir -p "$prefix/drive_c/tests"
cp "$here/client.vbs" "$here/regions.txt" "$build/bin/com_client.exe" "$prefix/drive_c/tests/"

# The script host registers its own type library when it first runs: let it, before the
# snapshot that unregistration must restore.
echo 'WScript.Quit 0' > "$prefix/drive_c/tests/nothing.vbs"
wine_run cscript //nologo 'C:\tests\nothing.vbs'
export_classes before.reg
wine_run regsvr32 /s "$dll"
check $? "regsvr32 registers the server"
[[ "$(reg_value "HKCR\\CLSID\\$clsid\\InprocServer32" "")" == "$dll" ]]
check $? "CLSID\\$clsid\\InprocServer32 names the DLL"
[[ "$(reg_value "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel)" == Apartment ]]
check $? "ThreadingModel is Apartment"
[[ "$(reg_value "HKCR\\quorvantis.areaclass\\CLSID" "")" == "$clsid" ]]
check $? "the ProgID quorvantis.areaclass names the class"
[[ "$(reg_value "HKCR\\TypeLib\\$libid\\1.0\\0\\$view" "")" == "$dll" ]]
check $? "the type library is registered for $view"
reg_exists "HKCR\\Interface\\$iid\\ProxyStubClsid32"
check $? "the interface is registered for marshaling"

client vbscript wine_run cscript //nologo 'C:\tests\client.vbs' registered
client com_client wine_run 'C:\tests\com_client.exe' "$dll" 'C:\tests\regions.txt' 'C:\tests\areas.txt'

# The same areas, to the last bit, as the C++ class gives on the build machine.
grep -v '^#' "$here/regions.txt" | cut -d'|' -f3- > "$prefix/strings.txt"
"$native" area --compat --file "$prefix/strings.txt" > "$prefix/native.txt" 2>/dev/null
if tr -d '\r' < "$prefix/drive_c/tests/areas.txt" 2>/dev/null | cmp -s - "$prefix/native.txt"; then
  check 0 "every region's area through COM equals the C++ class's"
else
  check 1 "every region's area through COM equals the C++ class's" \
    "$(paste -d' ' "$prefix/native.txt" "$prefix/drive_c/tests/areas.txt" 2>&1 | tr '\r\n' '  ')"
fi

# The agreement table: the area through the server and the true area through the C interface
# of libquorvantis.dll (in a directory of its own, with its own copy of the workspace),
# against the build machine's tool, within the bounds chosen above.
agree="$prefix/drive_c/agreement"
agree_start=$SECONDS
mkdir -p "$agree"
cp "$build/bin/agreement_client.exe" "$build/bin/libquorvantis.dll" "$bin"/libgeos*.dll \
  "$bin/AREAXDB.XDB" "$agree/"
grep -v '^#' "$table" | cut -d'|' -f2- > "$agree/strings.txt"
wine_run 'C:\agreement\agreement_client.exe' 'C:\agreement\strings.txt' \
  'C:\agreement\answers.jsonl' 2> "$prefix/agreement.err"
check $? "agreement_client measures the agreement table" "$(head -c 400 "$prefix/agreement.err")"
"$native" area --json --true-area --file "$agree/strings.txt" > "$prefix/agreement-native.jsonl" \
  2>/dev/null
python3 "$here/../agreement/compare.py" "${agreement[@]}" "$table" \
  "$prefix/agreement-native.jsonl" "$agree/answers.jsonl" > "$prefix/agreement.log"
rc=$?
cp "$agree/answers.jsonl" "$build/agreement-answers.jsonl" 2>/dev/null  # kept for a look later
grep '^FAIL' "$prefix/agreement.log" | sed 's/^/  [agreement] /'
check $rc "the agreement table ${agreement[*]} ($((SECONDS - agree_start)) s):\
 $(sed -n 's/^agreement: //p' "$prefix/agreement.log")" \
  "$(grep '^FAIL' "$prefix/agreement.log" | head -n 5 | tr '\n' ' ')"

# The message box: a relay trace of MessageBoxW while a script measures an open first block
# once (one normalization) and before a square (four normalizations).
wine_run reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxW /f \
  >/dev/null 2>&1
cat > "$prefix/drive_c/tests/messages.vbs" <<'EOF'
Set o = CreateObject("quorvantis.areaclass")
a = o.Area_Calculate_CK("1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,")
b = o.Area_Calculate_CK("2,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1," & _
  "4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4," & _
  "3401000.00,38500000.00,0,0,0,1,")
WScript.Echo "areas " & a & " " & b
EOF
WINEDEBUG=+relay timeout -k 10 120 "$loader" cscript //nologo 'C:\tests\messages.vbs' \
  > "$prefix/messages.out" 2> "$prefix/relay.log"
# 坐标数据存在不闭合图形! as the trace writes it; 0x40 is MB_OK | MB_ICONINFORMATION.
box='Call user32.MessageBoxW([0-9a-f]*,[0-9a-f]* L"\\5750\\6807\\6570\\636e\\5b58\\5728\\4e0d\\95ed\\5408\\56fe\\5f62!",[0-9a-f]* L"quorvantis",00000040)'
boxes=$(grep -a -c "$box" "$prefix/relay.log")
calls=$(grep -a -c 'Call user32.MessageBoxW' "$prefix/relay.log")
[[ "$(tr -d '\r' < "$prefix/messages.out")" == "areas 0 0" && $boxes == 5 && $calls == 5 ]]
check $? "the message is shown as an information box once per normalization (5)" \
  "$boxes matching of $calls boxes; $(tr -d '\r' < "$prefix/messages.out")"
wine_run reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1

wine_run regsvr32 /u /s "$dll"
check $? "regsvr32 /u unregisters the server"
wine_run regsvr32 /u /s "$dll"
check $? "unregistering it again succeeds too"
! reg_exists "HKCR\\CLSID\\$clsid" && ! reg_exists "HKCR\\quorvantis.areaclass" &&
  ! reg_exists "HKCR\\TypeLib\\$libid" && ! reg_exists "HKCR\\Interface\\$iid"
check $? "no key of the server is left"
export_classes after.reg
cmp -s "$prefix/drive_c/before.reg" "$prefix/drive_c/after.reg"
check $? "HKEY_CLASSES_ROOT is exactly as it was before registration" \
  "$(diff <(iconv -f UTF-16LE -t UTF-8 "$prefix/drive_c/before.reg") \
          <(iconv -f UTF-16LE -t UTF-8 "$prefix/drive_c/after.reg") | head -n 20 | tr '\r\n' '  ')"
client vbscript-unregistered wine_run cscript //nologo 'C:\tests\client.vbs' unregistered

echo "$passed passed, $failed failed"
[[ $failed == 0 ]]

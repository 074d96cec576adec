#!/usr/bin/env bash
# What Windows expects of a downloaded setup.exe: both stubs carry an
# application manifest (asInvoker, the supported systems from Windows 7 on),
# and the stub loads no DLL from its own folder. The second is tried under
# Wine with a shell32.dll planted beside the program and Wine told to prefer a
# native shell32 wherever the search finds one; Wine's loaddll trace names
# the file that was loaded.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
command -v x86_64-w64-mingw32-gcc >/dev/null || { echo "skip: x86_64-w64-mingw32-gcc missing"; exit 77; }
/usr/bin/python3 -c 'import pefile' 2>/dev/null || { echo "skip: python3-pefile missing"; exit 77; }

for stub in sfxstub32.exe sfxstub64.exe; do
  /usr/bin/python3 - "$build/$stub" <<'EOF' || exit 1
import sys, pefile
pe = pefile.PE(sys.argv[1])
manifest = None
resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
for kind in resources.entries if resources else []:
    if kind.id == 24:  # RT_MANIFEST
        data = kind.directory.entries[0].directory.entries[0].data.struct
        manifest = pe.get_data(data.OffsetToData, data.Size).decode()
        assert kind.directory.entries[0].id == 1, "manifest id is not 1"
if manifest is None:
    sys.exit(f"FAIL {sys.argv[1]}: no application manifest")
wanted = ['level="asInvoker"',
          "35138b9a-5d96-4fbd-8e2d-a2440225f93a",  # Windows 7
          "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  # Windows 8
          "1f676c76-80e1-4239-95bb-83d0f6d0da78",  # Windows 8.1
          "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]  # Windows 10 and 11
missing = [w for w in wanted if w not in manifest]
if missing:
    sys.exit(f"FAIL {sys.argv[1]}: the manifest lacks {missing}")
print(f"ok   {sys.argv[1].rsplit('/', 1)[1]}: manifest asInvoker, supported from Windows 7 on")
EOF
done

echo "hello" >"$work/a.txt"
(cd "$work" && zip -qX in.zip a.txt)
make_setup "$work/in.zip" "$work/setup.exe"
echo 'int __stdcall DllMain(void* h, unsigned long why, void* r) { return 1; }' >"$work/planted.c"
x86_64-w64-mingw32-gcc -shared -nostdlib -e DllMain -o "$work/shell32.dll" "$work/planted.c" ||
  { echo "FAIL the planted DLL did not build"; exit 1; }

cat >"$work/scenario.sh" <<'EOS'
export WINEDEBUG=-all,+loaddll WINEDLLOVERRIDES="$WINEDLLOVERRIDES;shell32=n,b"
start_program "$work/wine.log" "$work/setup.exe"
await_window dialog '^Fennex Self-Extractor - setup\.exe$' "no dialog"
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code"; exit 1; }
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
loaded=$(grep -i 'Loaded L".*shell32\.dll"' "$work/wine.log")
[ -n "$loaded" ] || die "the trace shows no shell32 at all"
if grep -qi 'Loaded L"Z:.*shell32\.dll"' <<<"$loaded"; then
  fail "the planted DLL was loaded: $loaded"
else
  ok "the planted shell32.dll stayed unloaded; the system's was taken"
fi
finish

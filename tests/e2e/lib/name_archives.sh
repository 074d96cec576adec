# Archives with non-ASCII names (sourced; work is set): Info-ZIP (Unix host,
# UTF-8 bytes without the flag, as Info-ZIP 3.0 writes them), 7-Zip (flagged
# UTF-8), and one made on a DOS host with code page 437 names, crafted byte by
# byte. Each comes with the names unzip gives on Linux, as UTF-8, in NAME.names.
export LC_ALL=C.UTF-8
make_name_archives() {
  local t=$work/names-tree
  mkdir -p "$t/Grüße" "$t/Ωμέγα" "$t/日本"
  echo "naive" >"$t/Grüße/naïve.txt"
  echo "omega" >"$t/Ωμέγα/αβγ.txt"
  echo "nihon" >"$t/日本/語.txt"
  printf '#!/bin/sh\necho run\n' >"$t/run.sh"
  chmod 755 "$t/run.sh"
  echo "private" >"$t/private.txt"
  chmod 600 "$t/private.txt"
  (cd "$t" && zip -qrX "$work/infozip.zip" . && 7z a -tzip -mcu=on "$work/7zip.zip" . >/dev/null)
  python3 - "$work/dos.zip" <<'PY'
import sys, zipfile
# Names of code page 437 from an MS-DOS host (0), without the UTF-8 flag:
# written with ASCII stand-ins, then the name bytes are put in place.
names = {b"CafX.txt": b"Caf\x82.txt", b"XYZ/file.txt": b"\x8e\x99\x9a/file.txt", b"naXve.txt": b"na\x8bve.txt"}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for stand_in in names:
        info = zipfile.ZipInfo(stand_in.decode(), (2021, 3, 4, 5, 6, 8))
        info.create_system = 0
        info.external_attr = 0x20
        z.writestr(info, stand_in + b"\n")
data = open(sys.argv[1], "rb").read()
for stand_in, real in names.items():
    assert data.count(stand_in) == 3  # local name, content, central name
    data = data.replace(stand_in + b"\n", b"@@").replace(stand_in, real).replace(b"@@", stand_in + b"\n")
open(sys.argv[1], "wb").write(data)
PY
  local name
  for name in infozip 7zip dos; do
    rm -rf "$work/oracle-$name"
    unzip -qq -d "$work/oracle-$name" "$work/$name.zip" >/dev/null 2>&1
    (cd "$work/oracle-$name" && find . -mindepth 1 -printf '%P\n' | sort) >"$work/$name.names"
  done
  # unzip on Linux turns code page 437 into ISO 8859-1.
  iconv -f ISO-8859-1 -t UTF-8 "$work/dos.names" >"$work/dos.names.utf8" && mv "$work/dos.names.utf8" "$work/dos.names"
}

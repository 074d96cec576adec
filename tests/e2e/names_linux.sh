#!/usr/bin/env bash
# Names, modes and counts through the builder and the Linux stub: non-ASCII
# names from Info-ZIP, 7-Zip and a DOS host come out as unzip names them;
# Unix modes from the central records (a 0755 script stays executable); an
# archive of 70,000 entries (ZIP64 end record for the count alone) extracts whole.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
. "$src/tests/e2e/lib/name_archives.sh"
need zip 7z python3 unzip iconv
umask 022
make_name_archives

for name in infozip 7zip dos; do
  make_sfx "$work/$name.zip" "$work/$name.sfx" || continue
  run_sfx "$work/$name.sfx" "" -auto "$work/$name.out"
  [ "$rc" = 0 ] || { fail "$name: exit $rc: $out"; continue; }
  (cd "$work/$name.out" && find . -mindepth 1 -printf '%P\n' | sort) >"$work/got.names"
  if diff "$work/$name.names" "$work/got.names" >"$work/diff.txt"; then ok "$name: names as unzip gives them"
  else fail "$name: names differ from unzip's: $(cat "$work/diff.txt")"; fi
  if [ $name = dos ]; then
    n=$(grep -c "converted from code page 437" "$work/sfxbuild.log")
    [ "$n" = 3 ] && ok "dos: the summary reports 3 rewrites" || fail "dos: $n rewrites reported: $(cat "$work/sfxbuild.log")"
  fi
done

# Modes: what unzip restores, within the umask; never set-user-ID.
for name in infozip 7zip; do
  modes() { (cd "$1" && find . -type f -printf '%m %P\n' | sort); }
  if diff <(modes "$work/oracle-$name") <(modes "$work/$name.out") >"$work/diff.txt"; then ok "$name: modes as unzip's"
  else fail "$name: modes differ from unzip's: $(cat "$work/diff.txt")"; fi
  if [ "$("$work/$name.out/run.sh")" = run ]; then ok "$name: run.sh runs"; else fail "$name: run.sh does not run"; fi
done
python3 - "$work/suid.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, mode in (("setuid.sh", 0o6777), ("sticky.txt", 0o1666), ("dos.txt", None)):
        info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
        if mode is None:
            info.create_system = 0
            info.external_attr = 0o777 << 16  # from a DOS host: not taken
        else:
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
        z.writestr(info, "x\n")
PY
make_sfx "$work/suid.zip" "$work/suid.sfx" && run_sfx "$work/suid.sfx" "" -auto "$work/suid.out"
got=$(cd "$work/suid.out" 2>/dev/null && stat -c '%a %n' setuid.sh sticky.txt dos.txt | tr '\n' ' ')
if [ "$got" = "755 setuid.sh 644 sticky.txt 644 dos.txt " ]; then ok "no set-user-ID, group-ID or sticky bit; umask applies"
else fail "special bits: $got"; fi

# 70,000 empty entries: Python's zipfile adds the ZIP64 end record for the count.
python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for d in range(70):
        for f in range(1000):
            z.writestr(zipfile.ZipInfo("d%02d/f%03d" % (d, f), (2021, 3, 4, 5, 6, 8)), b"")
PY
if make_sfx "$work/many.zip" "$work/many.sfx"; then
  ok "sfxbuild takes 70,000 entries"
  check_count=$(unzip -Z1 "$work/many.sfx" 2>/dev/null | wc -l)
  [ "$check_count" = 70000 ] && ok "unzip lists 70,000 entries in the self-extractor" || fail "unzip lists $check_count entries"
  run_sfx "$work/many.sfx" "" -auto "$work/many.out"
  count=$(find "$work/many.out" -type f | wc -l)
  if [ "$rc" = 0 ] && [ "$count" = 70000 ]; then ok "70,000 entries extracted"
  else fail "70,000 entries: exit $rc, $count files: ${out:0:300}"; fi
fi
finish

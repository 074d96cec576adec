# Helpers of the folder-to-self-extractor tests (sourced): a sample folder and
# a comparison of an extracted tree with it.

# make_folder DIR: nested and empty folders, an empty file, a 0755 script,
# non-ASCII names, a text file of several MiB and a random file that does not
# shrink (stored); times on odd seconds, which the ZIP's DOS times round down.
make_folder() {
  local d=$1
  mkdir -p "$d/docs/deep/er" "$d/empty" "$d/a/b/also empty" "$d/bin" "$d/Ünïcødé/日本"
  for i in $(seq 1 300); do echo "line $i of a small text that repeats a little"; done >"$d/docs/deep/er/text.txt"
  seq 1 1200000 >"$d/docs/large.txt"
  head -c 70000 /dev/urandom >"$d/bin/random.bin"
  : >"$d/empty.txt"
  printf '#!/bin/sh\necho fennex\n' >"$d/bin/run.sh"
  chmod 0755 "$d/bin/run.sh"
  chmod 0640 "$d/docs/deep/er/text.txt"
  echo "grüße" >"$d/Ünïcødé/日本/naïve café.txt"
  local n=0 f
  while IFS= read -r f; do
    touch -d "@$((1615000001 + n * 86403))" "$f"
    n=$((n + 1))
  done < <(find "$d" -type f | sort)
}

# same_tree SOURCE EXTRACTED [ascii]: same names, kinds and bytes; file times
# equal to the source's rounded down to an even second. With "ascii", names
# beyond ASCII are left out. Prints the differences.
same_tree() {
  python3 - "$1" "$2" "${3:-}" <<'PY'
import os, sys
def walk(root):
    out = {}
    for d, dirs, files in os.walk(root):
        if sys.argv[3] == 'ascii':
            dirs[:] = [n for n in dirs if n.isascii()]
            files = [n for n in files if n.isascii()]
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), root)] = ('d',)
        for n in files:
            p = os.path.join(d, n)
            st = os.stat(p)
            out[os.path.relpath(p, root)] = ('f', open(p, 'rb').read(), int(st.st_mtime) // 2 * 2)
    return out
a, b = walk(sys.argv[1]), walk(sys.argv[2])
bad = 0
for k in sorted(set(a) | set(b)):
    if k not in a or k not in b:
        print('only in', 'source' if k in a else 'extracted', k)
    elif a[k][:2] != b[k][:2]:
        print('differs', k)
    elif a[k][0] == 'f' and a[k][2] != b[k][2]:
        print('time', k, a[k][2], b[k][2])
    else:
        continue
    bad = 1
sys.exit(bad)
PY
}

#!/usr/bin/env bash
# sfxbuild from a folder that changes under it: a preloaded shim exchanges an
# entry with a prepared link, hard link, FIFO or folder link at the moment
# sfxbuild opens a chosen name (between listing and reading), so each race is
# met every time. Whatever is swapped in, nothing from outside the folder gets
# into the archive: the build stops with a message and no output, or the swap
# is harmless. SFXBUILD runs another sfxbuild through the same table.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
sfxbuild=${SFXBUILD:-$build/sfxbuild}
need cc unzip timeout

# On the SHIM_COUNT-th open of a path whose last component is SHIM_NAME,
# exchange SHIM_A and SHIM_B (renameat2) first and create SHIM_DONE. Opens
# through fopen and opendir are seen too: glibc's own calls skip the PLT.
cat >"$work/shim.c" <<'C'
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int seen;
static void maybe_swap(const char *path) {
  const char *name = getenv("SHIM_NAME"), *count = getenv("SHIM_COUNT");
  if (!name || !path) return;
  const char *base = strrchr(path, '/');
  base = base ? base + 1 : path;
  if (strcmp(base, name) != 0 || ++seen != (count ? atoi(count) : 1)) return;
  if (renameat2(AT_FDCWD, getenv("SHIM_A"), AT_FDCWD, getenv("SHIM_B"), RENAME_EXCHANGE) == 0) {
    int fd = creat(getenv("SHIM_DONE"), 0644);
    if (fd >= 0) close(fd);
  }
}
#define WRAP_AT(fn)                                                              \
  int fn(int dir, const char *path, int flags, ...) {                            \
    static int (*real)(int, const char *, int, ...);                             \
    if (!real) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #fn); \
    va_list ap;                                                                  \
    va_start(ap, flags);                                                         \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;      \
    va_end(ap);                                                                  \
    maybe_swap(path);                                                            \
    return real(dir, path, flags, mode);                                         \
  }
#define WRAP(fn)                                                                 \
  int fn(const char *path, int flags, ...) {                                     \
    static int (*real)(const char *, int, ...);                                  \
    if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #fn);    \
    va_list ap;                                                                  \
    va_start(ap, flags);                                                         \
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;      \
    va_end(ap);                                                                  \
    maybe_swap(path);                                                            \
    return real(path, flags, mode);                                              \
  }
WRAP_AT(openat)
WRAP_AT(openat64)
WRAP(open)
WRAP(open64)
#define WRAP_FOPEN(fn)                                                           \
  FILE *fn(const char *path, const char *how) {                                  \
    static FILE *(*real)(const char *, const char *);                            \
    if (!real) real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, #fn); \
    maybe_swap(path);                                                            \
    return real(path, how);                                                      \
  }
WRAP_FOPEN(fopen)
WRAP_FOPEN(fopen64)
DIR *opendir(const char *path) {
  static DIR *(*real)(const char *);
  if (!real) real = (DIR * (*)(const char *)) dlsym(RTLD_NEXT, "opendir");
  maybe_swap(path);
  return real(path);
}
#ifdef PROBE
int main(int argc, char **argv) {
  return argc == 3 && renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0 ? 0 : 1;
}
#endif
C
if ! cc -shared -fPIC -O1 -o "$work/shim.so" "$work/shim.c" -ldl 2>"$work/cc.log" ||
  ! cc -DPROBE -O1 -o "$work/probe" "$work/shim.c" -ldl 2>>"$work/cc.log"; then
  echo "skip: the shim does not build: $(cat "$work/cc.log")"
  exit 77
fi
mkdir "$work/p1" && : >"$work/p2"
"$work/probe" "$work/p1" "$work/p2" || { echo "skip: this file system cannot exchange names"; exit 77; }

echo "SECRET outside the folder" >"$work/secret"
mkdir -p "$work/outside"
echo "SECRET in a folder outside" >"$work/outside/f.txt"

# swap CASE NAME COUNT A B EXPECT: a fresh folder (a.txt, sub/f.txt, z.txt),
# A exchanged with B at the COUNT-th open of NAME. EXPECT "refused TEXT" or
# "harmless".
swap() {
  local case=$1 name=$2 count=$3 a=$4 b=$5 expect=$6
  rm -rf "$work/in" "$work/out.sfx" "$work/done" "$work/link" "$work/hard" "$work/fifo" "$work/dirlink"
  mkdir -p "$work/in/sub"
  echo "inside a" >"$work/in/a.txt"
  echo "inside f" >"$work/in/sub/f.txt"
  echo "inside z" >"$work/in/z.txt"
  ln -s "$work/secret" "$work/link"
  ln "$work/secret" "$work/hard"
  mkfifo "$work/fifo"
  ln -s "$work/outside" "$work/dirlink"
  out=$(SHIM_NAME=$name SHIM_COUNT=$count SHIM_A=$a SHIM_B=$b SHIM_DONE="$work/done" \
    LD_PRELOAD="$work/shim.so" timeout 60 "$sfxbuild" "$stub" "$work/in" "$work/out.sfx" 2>&1)
  rc=$?
  if [ ! -e "$work/done" ]; then
    fail "$case: the swap did not happen (exit $rc: $out)"
    return
  fi
  local leaked=""
  if [ -e "$work/out.sfx" ] && unzip -p "$work/out.sfx" 2>/dev/null | grep -q SECRET; then
    leaked=yes
  fi
  echo "     $case: exit $rc, output $([ -e "$work/out.sfx" ] && echo written || echo absent)${leaked:+, SECRET INSIDE}: $out"
  if [ -n "$leaked" ]; then
    fail "$case: the archive holds a file from outside the folder"
  elif [ "$rc" = 124 ]; then
    fail "$case: sfxbuild hangs"
  elif [ "${expect%% *}" = refused ]; then
    if [ -e "$work/out.sfx" ] || ls "$work"/.sfxbuild-* >/dev/null 2>&1; then
      fail "$case: an output file is left"
    else
      expect_failure "$case" 1 "${expect#refused }"
    fi
  elif [ "$rc" = 0 ] && [ "$(unzip -p "$work/out.sfx" a.txt sub/f.txt)" = $'inside a\ninside f' ]; then
    ok "$case"
  else
    fail "$case: exit $rc, expected a whole archive of the folder"
  fi
}

swap "a file exchanged with a link to a file outside" a.txt 1 "$work/in/a.txt" "$work/link" \
  "refused a.txt changed while sfxbuild was reading the folder"
swap "a file exchanged with a hard link to a file outside" a.txt 1 "$work/in/a.txt" "$work/hard" \
  "refused a.txt changed while sfxbuild was reading the folder"
swap "a file exchanged with a FIFO" a.txt 1 "$work/in/a.txt" "$work/fifo" \
  "refused a.txt changed while sfxbuild was reading the folder"
swap "a folder exchanged with a link to a folder outside as it is listed" sub 1 \
  "$work/in/sub" "$work/dirlink" "refused sub changed while sfxbuild was reading the folder"
swap "a folder exchanged with a link to a folder outside as it is opened again" sub 2 \
  "$work/in/sub" "$work/dirlink" "refused sub changed while sfxbuild was reading the folder"
swap "a folder exchanged with a link to a folder outside while a file in it is opened" f.txt 1 \
  "$work/in/sub" "$work/dirlink" harmless
finish

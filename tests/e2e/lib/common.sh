# The frame of every end-to-end script, sourced first:
#   . "$(dirname "$0")/lib/common.sh" "$@"      (the script's BUILD SRC)
# sets build and src (absolute), makes the work folder (removed at exit; kept
# with KEEP=1) and gives the helpers below. Sourced with --helpers-only (the
# Wine scenarios in their display) it gives the helpers alone.

# ok NAME / fail NAME: one check's result; failures are counted in fails.
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; fails=$((fails + 1)); }
# die NAME: a failure after which the script cannot go on.
die() {
  echo "FAIL $1"
  exit 1
}
# finish: the script's result, from the failures counted.
finish() {
  if [ "${fails:-0}" -gt 0 ]; then
    echo "$fails failed"
    exit 1
  fi
  echo "all passed"
  exit 0
}

# skip WHY: the test cannot run here (ctest counts it as skipped).
skip() {
  echo "skip: $1"
  exit 77
}
# need TOOL...: skips unless every tool is on PATH.
need() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is missing"; done
}

# at_exit COMMAND: runs COMMAND (eval) at exit, before the work folder goes.
at_exit() { exit_commands+=("$1"); }

# wine_lacked_desktop LOG: Wine's log (with its errors on) says it could not
# give the program windows: Wine's failure, after which a test starts the
# program once more.
wine_lacked_desktop() {
  grep -qE 'explorer process failed to start|failed to start explorer|no driver could be loaded|failed to create desktop window' "$1" 2>/dev/null
}

# refusing ZIP WRONG COMMAND...: runs COMMAND, which makes the encrypted ZIP,
# until WRONG fails the one-byte password check of every encrypted entry.
# About one wrong password in 256 passes that check and decrypts to garbage,
# a different failure; a test of the refusal needs an archive that shows it.
refusing() {
  local zip=$1 wrong=$2 try encrypted
  shift 2
  for try in 1 2 3 4 5 6 7 8; do
    rm -f "$zip"
    "$@" || return 1
    encrypted=$(python3 -c 'import sys, zipfile; print(sum(i.flag_bits & 1 for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$zip")
    [ "$(unzip -t -P "$wrong" "$zip" 2>&1 | grep -c 'skipping:.*incorrect password')" = "$encrypted" ] && return 0
  done
  echo "no archive that $wrong fails: $*"
  return 1
}

# A listing of files with their sizes, contents and modification times, and
# of folders, to compare two trees.
listing() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s %T@ ' -exec md5sum {} \; \) -o \( -type d -printf 'd %P\n' \) | sed 's/  \.\/.*$//' | sort)
}

# same_as_unzip NAME DIR ZIP [unzip options]: DIR holds what unzip makes of
# ZIP (names, kinds, bytes, the files' times); ok or fail NAME. Both take an
# entry's DOS time as local time; make the ZIP with zip -X, or unzip takes the
# exact time from an extra field.
same_as_unzip() {
  local name=$1 dir=$2 zip=$3
  shift 3
  rm -rf "$work/oracle"
  unzip -qq "$@" -d "$work/oracle" "$zip" >/dev/null 2>&1
  # unzip gives folders their times too; only files carry them here.
  if diff <(listing "$work/oracle") <(listing "$dir") >"$work/diff.txt"; then
    ok "$name"
  else
    fail "$name: differs from unzip: $(head -20 "$work/diff.txt")"
  fi
}

if [ "${1:-}" = --helpers-only ]; then
  fails=${fails:-0}
else
  set -uo pipefail
  build=$(cd "$1" && pwd) src=$(cd "${2:-$(dirname "${BASH_SOURCE[0]}")/../../..}" && pwd)
  work=$(mktemp -d)
  fails=0
  exit_commands=()
  trap 'for c in "${exit_commands[@]}"; do eval "$c"; done; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fi

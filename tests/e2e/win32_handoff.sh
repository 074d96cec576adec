#!/usr/bin/env bash
# Run Fennex under Wine: the program named by the registry's open command is
# started with the self-extractor's path, a quoted program path with blanks
# included, and the dialog ends; with no command, or one whose program cannot
# start, the notice "Fennex is not installed" shows and the dialog stays.
# Run Fennex is reached by keyboard: the focus starts in the folder field and
# Tab goes Browse, Overwrite, Unzip, Run Fennex.
. "$(dirname "$0")/lib/common.sh" "$@"
at_exit '"$wine" reg delete "HKCR\\fennex" /f >/dev/null 2>&1'
. "$src/tests/e2e/lib/wine_common.sh"
need x86_64-w64-mingw32-gcc

# The stand-in archiver writes its command line beside itself.
mkdir -p "$work/Program Files/Fennex"
cat >"$work/archiver.c" <<'EOF'
#include <windows.h>
int main(void) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(0, path, MAX_PATH);
  if (n < 4 || n >= MAX_PATH) return 2;
  lstrcpyA(path + n - 4, ".txt");
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
  if (f == INVALID_HANDLE_VALUE) return 2;
  DWORD written;
  WriteFile(f, GetCommandLineA(), lstrlenA(GetCommandLineA()), &written, 0);
  CloseHandle(f);
  return 0;
}
EOF
x86_64-w64-mingw32-gcc -O2 -s -o "$work/Program Files/Fennex/fennex.exe" "$work/archiver.c" || die "the stand-in archiver did not build"
echo "hello" >"$work/a.txt"
(cd "$work" && zip -qX in.zip a.txt)
make_setup "$work/in.zip" "$work/setup.exe" --folder "$(winpath "$work/out")"
fennex=$(winpath "$work/Program Files/Fennex/fennex.exe")
missing=$(winpath "$work/Program Files/Nowhere/fennex.exe")
export fennex missing

cat >"$work/scenario.sh" <<'EOS'
# name | registry command (- for none) | what follows
cases=(
  "none|-|notice"
  "quoted path with blanks|\"$fennex\" \"%1\"|started"
  "program missing|\"$missing\" \"%1\"|notice"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name command expect <<<"$c"
  "$wine" reg delete 'HKCR\fennex' /f >/dev/null 2>&1
  [ "$command" = - ] || "$wine" reg add 'HKCR\fennex\shell\open\command' /ve /d "$command" /f >/dev/null 2>&1 ||
    { echo "FAIL $name: reg add"; exit 1; }
  rm -f "$work/Program Files/Fennex/fennex.txt"
  start_program "$work/wine.log" "$work/setup.exe"
  await_window dialog '^Fennex Self-Extractor - setup\.exe$' "$name: no dialog"
  press "$dialog" Tab Tab Tab Tab space
  if [ "$expect" = started ]; then
    wait_exit $pid
    [ "$code" = 0 ] || { echo "FAIL $name: exit code $code after the hand-off"; exit 1; }
    for ((i = 0; i < 240; i++)); do [ -s "$work/Program Files/Fennex/fennex.txt" ] && break; sleep 0.25; done
    said=$(cat "$work/Program Files/Fennex/fennex.txt" 2>/dev/null)
    want="\"$fennex\" \"$(winpath "$work/setup.exe")\""
    [ "$said" = "$want" ] || { echo "FAIL $name: the archiver got [$said], not [$want]"; exit 1; }
    echo "ok   $name: the archiver was started with the self-extractor's path; the dialog ended, exit 0"
  else
    await_window box '^Fennex Self-Extractor$' "$name: no notice"
    press "$box" Return
    window_gone "$box" || lost "$name: the notice stayed"
    box_said "$work/wine.log" 'Fennex is not installed on this system' || { grep msgbox "$work/wine.log"; lost "$name: the notice's text"; }
    xdotool search --onlyvisible --name '^Fennex Self-Extractor - setup\.exe$' | grep -qx "$dialog" ||
      lost "$name: the dialog did not stay"
    press "$dialog" Escape
    wait_exit $pid
    [ "$code" = 0 ] || { echo "FAIL $name: exit code $code after Escape"; exit 1; }
    echo "ok   $name: the notice showed and the dialog stayed"
  fi
done
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
finish

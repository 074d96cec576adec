#!/usr/bin/env bash
# File times are local times: in zones with summer time (half-hour and
# 45-minute ones too) every file gets what mktime() makes of its date and time,
# on the days the offset changes (hours that do not exist, hours that come
# twice) and on the days around them, entry after entry in time order and
# shuffled.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"

need python3
[ -f /usr/share/zoneinfo/Europe/Berlin ] || { echo "skip: tzdata is missing"; exit 77; }

for run in Europe/Berlin America/New_York Australia/Lord_Howe Pacific/Chatham Europe/Berlin:shuffled \
           Pacific/Chatham:shuffled; do
  zone=${run%:*} order=${run#*:} name=${run//[\/:]/-}
  # The archive holds one entry every 15 minutes over the three days around
  # each change of offset in 2023, and some far from any.
  TZ=$zone python3 - "$work/$name.zip" "$order" <<'PY' || { fail "$run: no archive"; continue; }
import calendar, random, sys, time, zipfile
time.tzset()
days = []
for m in range(1, 13):
    for d in range(1, calendar.monthrange(2023, m)[1] + 1):
        t = time.mktime((2023, m, d, 12, 0, 0, 0, 0, -1))
        if time.localtime(t).tm_gmtoff != time.localtime(t + 86400).tm_gmtoff:
            days += [time.localtime(t + k * 86400)[:3] for k in (0, 1, 2)]
stamps = [(1999, 7, 4, 10, 20, 30), (2031, 1, 15, 23, 59, 58), (1980, 1, 1, 0, 0, 0)]
stamps += [day + (q // 4, q % 4 * 15, q % 30 * 2) for day in days for q in range(96)]
if sys.argv[2] == "shuffled":
    random.Random(5).shuffle(stamps)
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i, s in enumerate(stamps):
        z.writestr(zipfile.ZipInfo(f"t/{i:04d}", s), b"")
PY
  make_sfx "$work/$name.zip" "$work/$name.sfx" || continue
  TZ=$zone run_sfx "$work/$name.sfx" "" -auto "$work/out-$name"
  if [ "$rc" != 0 ]; then
    fail "$run: exit $rc: $out"
    continue
  fi
  wrong=$(TZ=$zone python3 - "$work/$name.zip" "$work/out-$name" <<'PY'
import os, sys, time, zipfile
time.tzset()
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    want = int(time.mktime(info.date_time + (0, 0, -1)))
    got = int(os.stat(os.path.join(sys.argv[2], info.filename)).st_mtime)
    if got != want:
        print(info.filename, info.date_time, "want", want, "got", got)
PY
)
  if [ -z "$wrong" ]; then ok "$run"; else fail "$run: $(head -5 <<<"$wrong")"; fi
done
finish

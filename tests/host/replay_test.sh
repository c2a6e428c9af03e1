#!/usr/bin/env bash
# zvhost end to end: replays every bundled scenario through the real Vexlorin.dll on
# the virtual clock and compares the stop and restart lines with the times worked
# out by hand in each scenario's comments; checks the "what if" replay, the CSV
# timeline and the one-line errors. Writes its cases as GoogleTest XML so that the
# tally counts them.
#
# usage: replay_test.sh RESULT_XML ZVHOST_EXE SCENARIO_DIR   (WINE: the wine to use)
set -uo pipefail
xml=$1 zvhost=$2 scenarios=$3
wine=${WINE:-wine}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/cases.sh"

# expect NAME STATUS PATTERN EXPECTED ARGS...: zvhost ARGS must end with STATUS, and
# the lines of its output that match PATTERN must be EXPECTED.
expect() {
  local name=$1 status=$2 pattern=$3 expected=$4
  shift 4
  local output code actual
  output=$("$wine" "$zvhost" "$@" 2>&1 </dev/null)
  code=$?
  actual=$(grep -E -- "$pattern" <<<"$output")
  if ((code != status)); then
    record "$name" "exit status $code, expected $status; output:"$'\n'"$(tail -5 <<<"$output")"
  elif [[ $actual != "$expected" ]]; then
    record "$name" "lines matching /$pattern/ differ (- expected, + actual):"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
  else
    record "$name"
  fi
}

# expect_rows NAME FILE EXPECTED: the lines of FILE that match the expected ones' times.
expect_rows() {
  local name=$1 file=$2 expected=$3 actual
  actual=$(grep -F -f <(cut -d, -f1 <<<"$expected") "$file" 2>/dev/null)
  if [[ $actual == "$expected" ]]; then record "$name"; else
    record "$name" "rows differ (- expected, + actual):"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
  fi
}

defaults=60,5,10
replay=(--virtual --speed 0 --quiet --settings "$defaults")
stops='^(==|!!|done|what if|zvhost)'

expect "slow spell: one stop, restart after 60 s" 0 "$stops" "\
== 2026-12-23 14:02:10 +130s stop: total speed 4932 (minimum 5000)
== 2026-12-23 14:03:10 +190s restart: total speed 0, 60 s after the stop
done: 420 events, 1 stop (first at 2026-12-23 14:02:10), 1 restart, 60 s stopped in all, no failures" \
  "${replay[@]}" --csv slow-spell.csv "$scenarios/slow-spell.txt"

expect_rows "slow spell: the timeline marks the pause and the ramp-up" slow-spell.csv "\
2026-12-23 14:02:09,5168,5000,,5168,
2026-12-23 14:02:10,4932,5000,StopAll,4932,paused
2026-12-23 14:02:11,0,5000,,4695,paused
2026-12-23 14:03:10,0,5000,StartAll,1000,ramp-up
2026-12-23 14:03:16,4733,5000,,4733,ramp-up
2026-12-23 14:03:20,7300,5000,,7300,"

expect "changing list: a new download runs during the pause" 0 "$stops" "\
== 2026-12-23 09:03:00 +180s stop: total speed 3000 (minimum 5000)
== 2026-12-23 09:04:00 +240s restart: total speed 2500, 60 s after the stop
== 2026-12-23 09:06:00 +360s stop: total speed 2000 (minimum 5000)
== 2026-12-23 09:07:00 +420s restart: total speed 0, 60 s after the stop
done: 480 events, 2 stops (first at 2026-12-23 09:03:00), 2 restarts, 120 s stopped in all, no failures" \
  "${replay[@]}" "$scenarios/changing-list.txt"

expect "midnight: the restart lands on the next day, on time" 0 "$stops" "\
== 2026-12-23 23:59:30 +270s stop: total speed 2000 (minimum 5000)
== 2026-12-24 00:00:30 +330s restart: total speed 0, 60 s after the stop
== 2026-12-24 00:03:00 +480s stop: total speed 1500 (minimum 5000)
== 2026-12-24 00:04:00 +540s restart: total speed 0, 60 s after the stop
done: 600 events, 2 stops (first at 2026-12-23 23:59:30), 2 restarts, 120 s stopped in all, no failures" \
  "${replay[@]}" "$scenarios/midnight.txt"

# Without a ramp-up every restart into the still slow spell is stopped again at once:
# the replay takes what the downloads offered during the recorded pause (2800 at
# 14:02:41), not the recorded zeros.
expect "what if: the recorded slow spell with a 30 s pause and no ramp-up" 0 "$stops" "\
== 2026-12-23 14:02:10 +130s stop: total speed 4932 (minimum 5000)
== 2026-12-23 14:02:40 +160s restart: total speed 0, 30 s after the stop
== 2026-12-23 14:02:41 +161s stop: total speed 2800 (minimum 5000)
== 2026-12-23 14:03:11 +191s restart: total speed 0, 30 s after the stop
== 2026-12-23 14:03:12 +192s stop: total speed 2244 (minimum 5000)
== 2026-12-23 14:03:42 +222s restart: total speed 0, 30 s after the stop
what if StartForTime=30 SpeedMin=5 Delay=0: 3 stops (first at 2026-12-23 14:02:10), 3 restarts, 90 s stopped in all; recorded: 1 stop" \
  --trace slow-spell.csv --settings 30,5,0

printf 'start 2026-12-23 14:00:00\ndownloads a b\n0-4 a=4000 b=3000\n5 a=4000 b=?\n6-9 a=4000 b=3000\n' >no-speed.txt
expect "a failure carried out of the module is printed with its message" 1 "$stops" "\
!! 14:00:05 +5s failure from the module: '' is not a valid integer value
done: 10 events, 0 stops, 0 restarts, 0 s stopped in all, 1 failure from the module" \
  "${replay[@]}" no-speed.txt

expect "a wrong command line says what is wrong" 2 "$stops" \
  "zvhost: --speed needs --virtual (zvhost --help shows the options)" \
  --speed 0 no-speed.txt

printf 'start 2026-12-23 14:00:00\ndownloads a b\n0-59 a=4000\n61- b=1\nend 90\n' >gap.txt
expect "a bad scenario names its file, line and reason" 2 "$stops" \
  "zvhost: gap.txt:4: this span begins at second 61, but the previous one ends at 59: the next span begins at 60" \
  "${replay[@]}" gap.txt

expect "a missing plug-in" 2 "$stops" "zvhost: cannot load nowhere.dll: no such file" \
  "${replay[@]}" --dll nowhere.dll no-speed.txt

mkdir -p plugins
expect "a folder given as the plug-in" 2 "$stops" \
  "zvhost: cannot load plugins: it is a folder; name the plug-in's DLL in it" \
  "${replay[@]}" --dll plugins no-speed.txt

# Wine's words for ERROR_PATH_NOT_FOUND; no "done" line: the replay never began.
expect "a timeline that cannot be written stops zvhost before the replay" 2 "$stops" \
  "zvhost: cannot write no-such-folder/timeline.csv: Path not found" \
  "${replay[@]}" --csv no-such-folder/timeline.csv no-speed.txt

echo "not a DLL" >text.dll
expect "a file that is no DLL" 2 "$stops" "zvhost: cannot load text.dll: it is not a 32-bit Windows DLL" \
  "${replay[@]}" --dll text.dll no-speed.txt

printf '60\r\nfast\r\n10\r\n' >bad.ini
expect "a settings file the module refuses" 2 "$stops" "zvhost: AttachHost failed: 'fast' is not a valid integer value" \
  --virtual --ini bad.ini no-speed.txt

# Another plug-in: nothing said of Vexlorin's settings but that the file was written.
# It reads the real clock, so two events take a second.
printf 'start 2026-12-23 14:00:00\ndownloads a\n0-1 a=500\n' >skeleton.txt
output=$("$wine" "$zvhost" --quiet --settings "$defaults" --dll "Z:$(dirname "$zvhost")/SkeletonPlugIn.dll" \
  skeleton.txt 2>&1 </dev/null)
said=$(grep -E '^(settings|==|done)' <<<"$output" | sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}/TIME/g')
if [[ $said == "\
settings  Vexlorin.ini written from --settings; the plug-in is not Vexlorin, and what it reads is its own affair
== TIME +0s stop: total speed 500
== TIME +1s restart: total speed 0, 1 s after the stop
done: 2 events, 1 stop (first at TIME), 1 restart, 1 s stopped in all, no failures" ]]; then
  record "another plug-in: its stops and restarts, and nothing of Vexlorin's settings"
else
  record "another plug-in: its stops and restarts, and nothing of Vexlorin's settings" "$output"
fi

report "$xml" ZvhostReplay

#!/usr/bin/env bash
# The timing check on a busy machine: while a thread of a higher scheduling class
# takes the validator's one processor for 20 ms of every 25 (busy_moment.py), for a
# moment from the start of the check, a correct plug-in whose events take 5 ms is
# still passed (its events timed again once the moment has passed, and the line says
# so), and one whose events take 20 ms still fails. Writes its cases as GoogleTest
# XML for the tally.
#
# usage: busy_machine_test.sh RESULT_XML BIN_DIR   (WINE: the wine to use)
set -uo pipefail
xml=$1 bin=$2
wine=${WINE:-wine}
sources=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$sources/../../scripts/lib/cases.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each check runs in a folder of its own in the prefix's temporary folder.
temporary=$(echo "${WINEPREFIX:?}"/drive_c/users/*/Temp)
# The last processor: the validator and the busy thread share it, and nothing else
# of the machine is touched.
cpu=$(($(nproc) - 1))

#   subject | the verdict line must begin with | and say
cases="\
five-ms-event|PASS timing: warning: the fastest of |rounds, the second 1 s after the first
slow-event|FAIL timing: the fastest of 15 events against 100 downloads (in 3 rounds, |more than the limit of 16 ms"
while IFS='|' read -r subject begins says; do
  name="on a busy machine, $subject.dll: ${begins%%:*}"
  # A name of this run's own, which the busy thread waits to see the check load.
  plugin=$work/busy-$subject-$$.dll
  cp "$bin/subject/$subject.dll" "$plugin"
  python3 "$sources/busy_moment.py" "$cpu" 2.5 "$temporary" "busy-$subject-$$.dll" >"$work/$subject.busy" 2>&1 &
  busy=$!
  line=$(taskset -c "$cpu" "$wine" "$bin/zvhost.exe" validate "$(winepath -w "$plugin" 2>/dev/null)" \
    --only timing </dev/null 2>&1 | tr -d '\r' | head -1)
  wait "$busy"
  moment=$(cat "$work/$subject.busy")
  if [[ $line != "$begins"* || $line != *"$says"* ]]; then
    record "$name" "the line: $line"$'\n'"the busy thread: $moment"
  elif [[ $moment != *"busy from"* ]]; then
    record "$name" "the machine was never busy: $moment"
  else
    record "$name"
  fi
done <<<"$cases"
report "$xml" BusyMachine

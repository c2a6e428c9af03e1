#!/usr/bin/env bash
# Checks while another program works beside them (other_program.py), from the moment
# the check has loaded the plug-in:
# - the machine is busy: a thread of a higher scheduling class takes the validator's
#   one processor for 20 ms of every 25, for 2.5 s. A correct plug-in whose events
#   take 5 ms still passes the timing check (its events timed again once the moment
#   has passed, and the line says so); one whose events take 20 ms still fails.
# - another program writes a file beside the plug-in: the process-state check does
#   not blame the plug-in for it, and still blames one for the file it wrote there.
# Writes its cases as GoogleTest XML for the tally.
#
# usage: other_programs_test.sh RESULT_XML BIN_DIR   (WINE: the wine to use)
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

# while_another_works NAME PLUGIN CHECK BEGINS SAYS NOT_SAYS ACTION...: the plug-in
# copied under a name of this run's own, which the other program waits to see loaded.
while_another_works() {
  local name=$1 plugin=$2 check=$3 begins=$4 says=$5 not_says=$6
  shift 6
  local folder=$work/$check-$(basename "$plugin" .dll)
  mkdir -p "$folder"
  local copy=$folder/$(basename "$plugin" .dll)-$$.dll
  cp "$plugin" "$copy"
  python3 "$sources/other_program.py" "$temporary" "$(basename "$copy")" "${@//@FOLDER@/$folder}" \
    >"$folder.other" 2>&1 &
  local other=$! line
  line=$(taskset -c "$cpu" "$wine" "$bin/zvhost.exe" validate "$(winepath -w "$copy" 2>/dev/null)" \
    --only "$check" </dev/null 2>&1 | tr -d '\r' | head -1)
  wait "$other"
  local did
  did=$(cat "$folder.other")
  if [[ $line != "$begins"* || $line != *"$says"* || (-n $not_says && $line == *"$not_says"*) ]]; then
    record "$name" "the line: $line"$'\n'"the other program: $did"
  elif [[ $did != *"began at"* ]]; then
    record "$name" "the other program never began: $did"
  else
    record "$name"
  fi
}

busy=(busy "$cpu" 2.5)
while_another_works "on a busy machine, events of 5 ms pass, timed again" "$bin/subject/five-ms-event.dll" \
  timing "PASS timing: warning: the fastest of " "rounds, the second 1 s after the first" "" "${busy[@]}"
while_another_works "on a busy machine, events of 20 ms fail" "$bin/subject/slow-event.dll" timing \
  "FAIL timing: the fastest of 15 events against 100 downloads (in 3 rounds, " "more than the limit of 16 ms" "" \
  "${busy[@]}"

saved=(write @FOLDER@/notes.txt)
while_another_works "a file another program writes beside the plug-in is not the plug-in's" \
  "$bin/SkeletonPlugIn.dll" process-state "PASS process-state" "" "" "${saved[@]}"
while_another_works "beside a file another program writes, the file the plug-in writes is told alone" \
  "$bin/subject/writes-beside-itself.dll" process-state \
  "FAIL process-state: the plug-in left files in its own folder that are not named after it" ": trace.log;" \
  "notes.txt" "${saved[@]}"
report "$xml" OtherPrograms

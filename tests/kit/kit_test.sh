#!/usr/bin/env bash
# The kit end to end under Wine: `zvhost validate` passes the real DLL, the skeleton
# plug-in, the C++ example and every correct build of the subject, and fails each
# build with a defect in the one check that names it, and in no other (the rows of
# subjects.txt), the C++ example built without its recipe in reload; it cannot run
# on what is no plug-in; the C host runs the plug-ins, also in a process that holds
# MinGW's shared unwinder. Writes its cases as GoogleTest XML for the tally.
#
# usage: kit_test.sh RESULT_XML BIN_DIR FPC_DIR   (WINE: the wine to use)
set -uo pipefail
xml=$1 bin=$2 fpc=$3
wine=${WINE:-wine}
sources=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
abi=$sources/../../abi
source "$sources/../../scripts/lib/cases.sh"

work=$(mktemp -d)
cd "$work" || exit 1

# One wineserver serves every Wine process of a prefix, on one thread. With all the
# kit's validators in one prefix it is busy most of the run and every check waits for
# it; copies of the prefix, each with a server of its own, share that work out.
prefixes=("$WINEPREFIX")
for copy in "$work"/prefix-{1..3}; do
  cp -a "$WINEPREFIX" "$copy" && WINEPREFIX=$copy "$sources/../../scripts/wine-session" start && prefixes+=("$copy")
done
end_of_run() {
  local copy
  for copy in "${prefixes[@]:1}"; do WINEPREFIX=$copy "$sources/../../scripts/wine-session" stop; done
  [[ -n ${KEEP_KIT_WORK:-} ]] || rm -rf "$work"
}
trap end_of_run EXIT

# Short runs: the cycles are the reload check's, which is the longest.
quick=(--cycles 2)

validate() {  # validate OUT PLUGIN ARGS...: the validator's output in OUT.out, its status in OUT.status
  local out=$1 sum
  shift
  read -r sum _ < <(cksum <<<"$out")
  WINEPREFIX=${prefixes[sum % ${#prefixes[@]}]} "$wine" "$bin/zvhost.exe" validate "$@" >"$out.out" 2>&1 </dev/null
  echo $? >"$out.status"
}

# The plug-ins of the kit's own, in C and in C++, beside Vexlorin.
plugins=(Vexlorin SkeletonPlugIn CppPlugIn)

# The name each of them reports.
name_of() {  # name_of PLUGIN
  case $1 in
    Vexlorin) echo "Zentravo Vornis fake" ;;
    SkeletonPlugIn) echo "Skeleton plug-in" ;;
    CppPlugIn) echo "C++ plug-in" ;;
  esac
}

# A host in Free Pascal through the Pascal unit's tables, on each plug-in: the
# identity, a stop on the slow event and (a one-second pause later) a start, all
# references given back. Vexlorin's pause comes from its settings file. Built and
# started beside the validators; judged after them.
ppc386=$fpc/root/usr/lib/i386-linux-gnu/fpc/3.2.2/ppc386
pascal=(-n -Twin32 -Pi386 -Mdelphi -Fu"$fpc/rtl/units/i386-win32" -Fu"$abi")
have_pascal() { [[ -x $ppc386 && -f $fpc/rtl/units/i386-win32/windows.ppu ]]; }

start_pascal_hosts() {
  have_pascal || return 0
  mkdir -p pascal delphi-form
  "$ppc386" "${pascal[@]}" -FUpascal -FEpascal "$sources/pascal/zvpascalhost.pas" >pascal.build 2>&1 || return 0
  printf '1\r\n5\r\n0\r\n' >Vexlorin.ini
  local plugin
  for plugin in "${plugins[@]}"; do
    "$wine" pascal/zvpascalhost.exe "$bin/$plugin.dll" </dev/null 2>&1 | tr -d '\r' >"pascal-$plugin.out" &
  done
}

judge_pascal_hosts() {
  local plugin output expected_name missing line built
  if ! have_pascal; then
    record_skip "a Free Pascal host runs the plug-ins" "no Free Pascal for i386-win32 in $fpc (scripts/fpc-win32 makes it)"
    return
  fi
  if [[ ! -f pascal/zvpascalhost.exe ]]; then
    record "a Free Pascal host runs the plug-ins" "ppc386 failed:"$'\n'"$(cat pascal.build)"
    return
  fi
  for plugin in "${plugins[@]}"; do
    output=$(cat "pascal-$plugin.out")
    missing=""
    for line in "name \"$(name_of "$plugin")\"" 'attached: the host has 1 reference(s) from the plug-in' \
      '  RunAction("StopAll", "") -> "OK"' '  RunAction("StartAll", "") -> "OK"' 'detached: 0 reference(s) left' \
      'released: 0' 'done'; do
      grep -qxF -- "$line" <<<"$output" || missing+="$line"$'\n'
    done
    if [[ -n $missing ]]; then
      record "a Free Pascal host runs $plugin.dll" "missing lines:"$'\n'"$missing""output:"$'\n'"$output"
    else
      record "a Free Pascal host runs $plugin.dll"
    fi
  done
  if built=$("$ppc386" "${pascal[@]}" -dZV_DELPHI_INTERFACES -FUdelphi-form "$abi/ZVPluginIntf.pas" 2>&1); then
    record "the unit's Delphi interfaces compile"
  else
    record "the unit's Delphi interfaces compile" "$built"
  fi
}

# The subject's builds: switch|check|says|options, comments and blank lines left out.
subjects=$(grep -vE '^(#|$)' "$sources/subjects.txt")

subject_name() {  # subject_name SWITCH: the build's file name, without .dll
  local name=${1#*_}
  [[ $1 == - ]] && name=subject
  name=${name,,}
  echo "${name//_/-}"
}

# A few validators at a time: each runs its checks side by side already, and a
# machine that runs them all at once takes longer over a check than its time limit.
at_most=$(($(nproc) + 1))
when_a_slot_is_free() {
  while (($(jobs -rp | wc -l) >= at_most)); do wait -n || true; done
}

# The plug-ins that must pass, and the subject's builds, validated side by side.
validate vexlorin "$bin/Vexlorin.dll" "${quick[@]}" --log vexlorin.log &
validate skeleton "$bin/SkeletonPlugIn.dll" "${quick[@]}" --log skeleton.log &
# The C++ example's recipe is for reload: the check's full 20 cycles, for it and for
# the same source built without the recipe.
validate cpp "$bin/CppPlugIn.dll" --log cpp.log &
validate cpp-plain "$bin/subject/cpp-plain.dll" --log cpp-plain.log &
while IFS='|' read -r switch _ _ options; do
  name=$(subject_name "$switch")
  read -ra words <<<"${options:-${quick[*]} --jobs 4}"
  when_a_slot_is_free
  validate "$name" "$bin/subject/$name.dll" "${words[@]}" --log "$name.log" &
done <<<"$subjects"
start_pascal_hosts
wait
# What the subject that writes beside itself left in the subjects' folder.
rm -f "$bin/subject/trace.log"

# Every check the validator has, as --list names them.
checks=$("$wine" "$bin/zvhost.exe" validate --list </dev/null | grep -c .)

expect_all_pass() {  # expect_all_pass NAME OUT [SAYS]: SAYS, when given, is in one of the PASS lines
  local name=$1 out=$2 says=${3:-} lines
  lines=$(grep -vE '^PASS ' "$out.out")
  if [[ $(cat "$out.status") != 0 || $lines != "$checks passed, 0 failed" ]]; then
    record "$name" "exit status $(cat "$out.status"); lines other than PASS:"$'\n'"$lines"
  elif [[ -n $says ]] && ! grep -qF -- "$says" "$out.out"; then
    record "$name" "no PASS line says: $says"$'\n'"$(cat "$out.out")"
  else
    record "$name"
  fi
}
expect_all_pass "Vexlorin.dll passes every check" vexlorin
expect_all_pass "the skeleton plug-in passes every check" skeleton
expect_all_pass "the C++ example passes every check, 20 reloads included" cpp "PASS reload: 20 cycles of "

# A build with a defect fails in its check alone, and the line says what it did.
expect_caught() {  # expect_caught NAME OUT CHECK SAYS
  local name=$1 out=$2 check=$3 says=$4 fails
  fails=$(grep -E '^FAIL ' "$out.out")
  if [[ $(cat "$out.status") != 1 ]]; then
    record "$name" "exit status $(cat "$out.status"), expected 1; output:"$'\n'"$(cat "$out.out")"
  elif [[ $(grep -c . <<<"$fails") != 1 || $fails != "FAIL $check: "* ]]; then
    record "$name" "the failing checks are not just $check:"$'\n'"$fails"
  elif [[ $fails != *"$says"* ]]; then
    record "$name" "the failure does not say: $says"$'\n'"$fails"
  else
    record "$name"
  fi
}
# A static C++ runtime keeps handles and memory at every unload (and with the posix
# thread model a TLS slot too), and nothing else of the plug-in differs.
expect_caught "the C++ example built without its recipe: caught by reload alone" cpp-plain reload \
  "each cycle leaves handles behind: +"

# Each build of the subject: a correct one passes every check.
while IFS='|' read -r switch check says _; do
  name=$(subject_name "$switch")
  if [[ -z $check ]]; then
    expect_all_pass "$name: passes every check" "$name" "$says"
  else
    expect_caught "$name: caught by $check alone" "$name" "$check" "$says"
  fi
done <<<"$subjects"

# The log a user attaches to a report: the system, the file, and every call. Its
# lines end with CR LF, as a Windows text file's do.
log_has() {  # log_has NAME FILE PATTERN...
  local name=$1 file=$2 pattern
  shift 2
  for pattern in "$@"; do
    # Not grep -q: it would stop reading at the first match, and the SIGPIPE of tr
    # would fail the pipeline under pipefail.
    if ! tr -d '\r' <"$file" | grep -E -- "$pattern" >/dev/null; then
      record "$name" "no line matching /$pattern/ in $file"
      return
    fi
  done
  record "$name"
}
log_has "the log names the system, the plug-in file and each check's verdict" skeleton.log \
  '^system    Windows [0-9.]+, under Wine ' '^plug-in   .*SkeletonPlugIn\.dll \([0-9]+ bytes, written ' \
  '^== PASS file \(' '^== PASS timing: ' "^== $checks passed, 0 failed\$"
log_has "the log holds every call with its arguments and every request the host received" vexlorin.log \
  '^call ReportName\(result location 0x[0-9A-F]{8}, interface pointer 0x[0-9A-F]{8}\)$' \
  '^  host: RunAction\("GetDownloadInfoByID", "12"\) -> "<download><state>running</state><speed>3000</speed></download>"$' \
  '^  text #[0-9]+ freed by the plug-in$'
log_has "the log of a crash tells the exception, the address and the call" access-violation.log \
  '^call HandleEvent\(' '^  ! HandleEvent let out an access violation reading 0x00000000 \(0xC0000005\) at access-violation\.dll\+0x[0-9A-F]+$'
log_has "the log of a C++ exception keeps what std::terminate said" cxx-exception.log \
  "terminate called after throwing an instance of 'std::invalid_argument'"

# Nothing to validate: status 2 and one line why.
echo "not a DLL" >text.dll
cannot="\
a missing file|nowhere.dll|zvhost: cannot validate .*nowhere.dll: no such file
a file that is no DLL|text.dll|zvhost: cannot validate .*text.dll: it is not a 32-bit Windows DLL
a program|$bin/zvhost.exe|zvhost: cannot validate .*zvhost.exe: it is a program, not a DLL
a DLL without RegisterPlugIn|C:\\windows\\system32\\oleaut32.dll|zvhost: cannot validate .*oleaut32.dll: it exports no RegisterPlugIn, so it is no plug-in
an unknown check|$bin/SkeletonPlugIn.dll --only nosuch|zvhost: --only: there is no check named 'nosuch' \(--list shows them\) \(zvhost validate --help shows the options\)"
while IFS='|' read -r what arguments says; do
  read -ra words <<<"$arguments"
  validate cannot "${words[@]}"
  if [[ $(cat cannot.status) == 2 && $(cat cannot.out) =~ ^$says$ ]]; then record "cannot run: $what"; else
    record "cannot run: $what" "exit status $(cat cannot.status); output: $(cat cannot.out)"
  fi
done <<<"$cannot"

validate listed --list
if [[ $(cat listed.status) == 0 && $(cut -d' ' -f1 listed.out | tr '\n' ' ') == \
  "file register iunknown stack cpu-state texts attach events soak host-failure nested-event escapes hosts bad-calls \
reload unload dll-main process-state exit configure stack-depth messages timing " ]]; then
  record "--list names every check, one line each"
else
  record "--list names every check, one line each" "$(cat listed.out)"
fi

validate some "$bin/SkeletonPlugIn.dll" --only texts,attach
if [[ $(cat some.status) == 0 && $(cat some.out) == $'PASS texts: 2 different descriptions for 6 languages\nPASS attach\n2 passed, 0 failed' ]]; then
  record "--only runs just the checks named"
else
  record "--only runs just the checks named" "$(cat some.out)"
fi

validate limited "$bin/subject/slow-event.dll" --only timing --event-limit 40
if [[ $(cat limited.status) == 0 && $(head -1 limited.out) == "PASS timing: warning: "*"(the limit, --event-limit, is 40 ms)"* ]]; then
  record "--event-limit sets the time an event may take"
else
  record "--event-limit sets the time an event may take" "$(cat limited.out)"
fi

# The example host in C, on both plug-ins: identity, four events, the commands, and a
# failure the plug-in raises at the reply without a speed, taken and gone past.
host_runs() {  # host_runs NAME PLUGIN EXPECTED_LINES...: judged by judge_host_runs
  local run=$work/host-run-${#host_names[@]}
  host_names+=("$1") host_outputs+=("$run")
  # The C runtime's text mode ends each line with CR LF. Its events are half a second
  # apart: the runs go side by side.
  ("$wine" "$bin/minimal_host.exe" "$2" </dev/null 2>&1 | tr -d '\r' >"$run.out"
   echo "${PIPESTATUS[0]}" >"$run.status") &
  shift 2
  local lines
  printf -v lines '%s\n' "$@"
  host_expected+=("$lines")
}
judge_host_runs() {
  wait
  local i line missing
  for i in "${!host_names[@]}"; do
    missing=""
    while IFS= read -r line; do
      [[ -z $line ]] || grep -qxF -- "$line" "${host_outputs[i]}.out" || missing+="$line"$'\n'
    done <<<"${host_expected[i]}"
    local status
    status=$(cat "${host_outputs[i]}.status")
    if ((status != 0)) || [[ -n $missing ]]; then
      record "${host_names[i]}" "exit status $status; missing lines:"$'\n'"$missing""output:"$'\n'"$(cat "${host_outputs[i]}.out")"
    else
      record "${host_names[i]}"
    fi
  done
}
host_names=() host_outputs=() host_expected=()
# Vexlorin restarts by the clock: with a pause of 2 s (the file KIT.txt gives), once
# four of the host's half-second gaps have passed, later on a busy machine.
mkdir -p vexlorin-host && printf '2\r\n5\r\n1\r\n' >vexlorin-host/Vexlorin.ini
cd vexlorin-host || exit 1
host_runs "the C host runs Vexlorin.dll: its name, its failure taken, a stop on the slow event, the restart" \
  "$bin/Vexlorin.dll" \
  'name        "Zentravo Vornis fake"' '  RunAction("GetDownloadInfoByID", "8") -> "<state>paused</state>"' \
  "  the plug-in failed: \"'' is not a valid integer value\"" 'event 2' '  RunAction("StopAll", "") -> "OK"' \
  '  RunAction("StartAll", "") -> "OK"' 'done: 2 commands, 1 failures taken, 0 references to the host left'
cd "$work" || exit 1
host_runs "the C host runs the skeleton: a stop on the slow event, a start on the next" "$bin/SkeletonPlugIn.dll" \
  'name        "Skeleton plug-in"' '  RunAction("StopAll", "") -> "OK"' '  RunAction("StartAll", "") -> "OK"' \
  'done: 2 commands, 0 failures taken, 0 references to the host left'
host_runs "the C host runs the C++ example: a stop on the slow event, a start on the next" "$bin/CppPlugIn.dll" \
  'name        "C++ plug-in"' '  RunAction("StopAll", "") -> "OK"' '  RunAction("StartAll", "") -> "OK"' \
  'done: 2 commands, 0 failures taken, 0 references to the host left'

judge_host_runs

# The C host again, in a process that holds MinGW's shared unwinder (libgcc_s_dw2-1.dll)
# from its start. The C++ example throws at the first event's reply without a speed,
# and catches: crtbegin.o hands a static C++ runtime's unwind tables to that DLL when
# it finds it loaded, and without cpp_runtime.cpp the plug-in's own unwinder then
# finds no handler, and std::terminate ends the host in abort() (status 3).
#   plug-in | status | the last line
neighbours="\
$bin/CppPlugIn.dll|0|done: 2 commands, 0 failures taken, 0 references to the host left
$bin/subject/cpp-plain.dll|3|  RunAction(\"GetDownloadInfoByID\", \"8\") -> \"<state>paused</state>\""
while IFS='|' read -r plugin status last; do
  name="beside a shared unwinder, the C host runs $(basename "$plugin"): status $status"
  output=$("$wine" "$bin/neighbour/neighbour_host.exe" "$plugin" 2>&1 </dev/null | tr -d '\r')
  seen=${PIPESTATUS[0]}
  if [[ $seen == "$status" && $(tail -1 <<<"$output") == "$last" ]]; then record "$name"; else
    record "$name" "exit status $seen; output:"$'\n'"$output"
  fi
done <<<"$neighbours"

judge_pascal_hosts
report "$xml" Kit

# Cases of a bash test script, reported in GoogleTest's XML so that scripts/tally.py
# counts them like any other. Source it, call `record NAME [REASON]` per case (a
# reason means it failed), and end with `report RESULT_XML SUITE`.

passed=() failed=() reasons=() skipped=() skip_reasons=()

record() {  # record NAME [REASON]
  if (($# == 1)); then passed+=("$1"); else failed+=("$1") reasons+=("$2"); fi
}

# A case that cannot be run here; counted as neither passed nor failed.
record_skip() {  # record_skip NAME REASON
  skipped+=("$1") skip_reasons+=("$2")
  echo "SKIP $1: $2"
}

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }

# report RESULT_XML SUITE: writes the XML, prints the failures and a closing line,
# and returns non-zero when a case failed.
report() {
  local xml=$1 suite=$2 total=$((${#passed[@]} + ${#failed[@]} + ${#skipped[@]})) name i
  mkdir -p "$(dirname "$xml")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuites tests=\"$total\" failures=\"${#failed[@]}\" disabled=\"${#skipped[@]}\" errors=\"0\" name=\"AllTests\">"
    echo "  <testsuite name=\"$suite\" tests=\"$total\" failures=\"${#failed[@]}\" disabled=\"${#skipped[@]}\" errors=\"0\">"
    for name in "${passed[@]}"; do
      echo "    <testcase name=\"$(xml_escape "$name")\" status=\"run\" result=\"completed\" classname=\"$suite\"/>"
    done
    for i in "${!skipped[@]}"; do
      echo "    <testcase name=\"$(xml_escape "${skipped[i]}")\" status=\"notrun\" result=\"skipped\" classname=\"$suite\">"
      echo "      <skipped message=\"$(xml_escape "${skip_reasons[i]}")\"/>"
      echo "    </testcase>"
    done
    for i in "${!failed[@]}"; do
      echo "    <testcase name=\"$(xml_escape "${failed[i]}")\" status=\"run\" result=\"completed\" classname=\"$suite\">"
      echo "      <failure message=\"$(xml_escape "${failed[i]}")\" type=\"\">$(xml_escape "${reasons[i]}")</failure>"
      echo "    </testcase>"
    done
    echo "  </testsuite>"
    echo "</testsuites>"
  } >"$xml"
  for i in "${!failed[@]}"; do printf 'FAILED %s\n%s\n\n' "${failed[i]}" "${reasons[i]}"; done
  echo "$suite: ${#passed[@]} passed, ${#failed[@]} failed${skipped:+, ${#skipped[@]} skipped}"
  ((${#failed[@]} == 0))
}

/*
 * Logs each finding as it is added and keeps it, then sums the list up as one outcome.
 */
#include "validation/findings.h"

#include <algorithm>

#include "validation/check_log.h"

namespace vex::validate {

void Findings::Add(const std::string& finding, Severity severity) {
  Log().Line(kFindingPrefix + finding);
  list_.push_back({finding, severity});
}

Outcome Findings::Verdict(const std::string& note_when_passed) const {
  if (list_.empty()) return {Outcome::kPass, note_when_passed};
  // Among findings of equal severity max_element returns the first, so the earliest one names the
  // failure.
  const auto worst = std::max_element(
      list_.begin(), list_.end(), [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  return {Outcome::kFail, worst->text};
}

}  // namespace vex::validate

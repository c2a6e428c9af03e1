#include "validation/findings.h"

#include <algorithm>

#include "validation/check_log.h"

namespace vex::validate {

void Findings::Add(const std::string& finding, Severity severity) {
  Log().Line("  finding: " + finding);
  list_.push_back({finding, severity});
}

Outcome Findings::Verdict(const std::string& note_when_passed) const {
  if (list_.empty()) return {Outcome::kPass, note_when_passed};
  const auto worst = std::max_element(
      list_.begin(), list_.end(), [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  std::string text = worst->text;
  if (list_.size() > 1) {
    text += " (and " + std::to_string(list_.size() - 1) + " more finding" + (list_.size() > 2 ? "s" : "") +
            " in the log)";
  }
  return {Outcome::kFail, text};
}

}  // namespace vex::validate

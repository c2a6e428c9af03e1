// What a check found wrong, and the verdict that comes of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "validation/outcome.h"

namespace vex::validate {

// How much a finding costs a host: harm to its process (memory written or freed
// that was not the plug-in's, a crash, a call into an object that is gone), or a
// rule broken whose cost is smaller (a leak, a wrong count, a wrong answer).
enum class Severity { kRule, kHarm };

// Each finding is one line of the check's log, so that the validator, which reads
// the log, counts every finding of a check however it ended (a verdict, a failure
// thrown, a crash, a hang).
inline constexpr char kFindingPrefix[] = "  finding: ";

// What a check found wrong, in the order found. The verdict names the first of the
// most serious; the validator counts the rest from the log, which has them all.
class Findings {
 public:
  void Add(const std::string& finding, Severity severity = Severity::kRule);
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  Outcome Verdict(const std::string& note_when_passed = "") const;

 private:
  struct Finding {
    std::string text;
    Severity severity;
  };
  std::vector<Finding> list_;
};

}  // namespace vex::validate

// The process of one check, from inside: started by the validator as
// `zvhost validate-one ...` (check_protocol.h), it runs the check and writes the
// verdict as its log's last line; a crash or abort in the plug-in becomes that
// verdict too, with where it happened.
#pragma once

#include <string>
#include <vector>

#include "validation/check_info.h"

namespace vex::validate {

// While one lives, a crash or an abort of the plug-in's ends the check as skipped,
// not failed: the check provokes what another one judges, and names that one.
class CrashesJudgedBy {
 public:
  explicit CrashesJudgedBy(const char* check);
  ~CrashesJudgedBy();
  CrashesJudgedBy(const CrashesJudgedBy&) = delete;
  CrashesJudgedBy& operator=(const CrashesJudgedBy&) = delete;
};

// `arguments` are the words after kCheckProcessCommand; the check is one of `checks`.
int RunCheckProcess(const std::vector<std::string>& arguments, const CheckTable& checks);

}  // namespace vex::validate

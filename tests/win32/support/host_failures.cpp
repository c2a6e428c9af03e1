/*
 * Runs a body under vex::RunUnwinding, accepting only kHostFailureCode, and reports whether a
 * result came back.
 */
#include "host_failures.h"

namespace vextest {
namespace {

bool IsHostFailure(const EXCEPTION_RECORD& record) {
  return record.ExceptionCode == kHostFailureCode;
}

}  // namespace

bool RunUnwindingHostFailures(const std::function<void()>& body) {
  return vex::RunUnwinding(body, IsHostFailure).has_value();
}

}  // namespace vextest

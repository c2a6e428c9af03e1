/*
 * Reports a wrong count but goes on, returning the first message or an empty string.
 */
#include "failure_catcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace vextest {

std::wstring FailureCatcher::TakeOne() {
  std::vector<std::wstring> caught = Take();
  EXPECT_EQ(caught.size(), 1u) << "failures caught";
  return caught.empty() ? std::wstring() : caught.front();
}

}  // namespace vextest

/*
 * Checks that a failure keeps its kind, code and message from where it is made to where it is
 * reported. Tables pair each input with the text that Described or Outcome should give, so one
 * string comparison covers all three parts. The first test takes the I/O messages alone; the
 * second compares failures of several kinds before and after they pass through Relayed.
 */
#include "core/failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/result.h"
#include "outcome.h"

namespace vex {
namespace {

TEST(IoErrorMessage, NamesTheTabledCodesAndNumbersTheRest) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {112, "I/O error 112"},
      {0, "I/O error 0"},
      {4294967295u, "I/O error 4294967295"},  // the longest message
  };
  for (const auto& [code, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(IoErrorMessage(code).view(), message);
    // Compared up to its terminating zero, which the view above cannot show.
    EXPECT_STREQ(IoErrorMessage(code).c_str(), message);
    EXPECT_EQ(Described(Failure::Io(code)), "Io(" + std::to_string(code) + "): " + message);
  }
}

// A failure travels up the call chain by moves, through results of other types, to
// the one place that hands it out.
Status Relayed(Result<std::int32_t> step) {
  Result<std::int32_t> moved = std::move(step);
  // A failure returns from Relayed here and becomes that of a Status; a value such as 7 is
  // dropped.
  VEX_TRY(std::move(moved));
  return Ok();
}

struct FailureCase {
  const char* name;
  // A maker rather than a stored Failure, as the test needs a fresh one for each check.
  Failure (*make)();
  const char* described;
};

// A Windows failure adds "(error N)" to the name when given a code. The view of 8 of the 10
// characters in "ReadFileEx" must yield "ReadFile", so the name has to be taken by length.
const FailureCase kFailureCases[] = {
    {"out of memory", [] { return Failure::OutOfMemory(); }, "OutOfMemory(0): Out of memory"},
    {"conversion", [] { return Failure::Conversion("5 k"); },
     "Conversion(0): '5 k' is not a valid integer value"},
    {"system call with its code", [] { return Failure::Windows("CreateFileW", 5); },
     "Windows(5): CreateFileW (error 5)"},
    {"the largest code", [] { return Failure::Windows("GetLocaleInfoW", 4294967295u); },
     "Windows(4294967295): GetLocaleInfoW (error 4294967295)"},
    {"a name that is not terminated where it ends",
     [] { return Failure::Windows(std::string_view("ReadFileEx", 8), 6); }, "Windows(6): ReadFile (error 6)"},
    {"system call without a code", [] { return Failure::Windows("RegisterClassW"); },
     "Windows(0): RegisterClassW"},
    {"I/O", [] { return Failure::Io(101); }, "Io(101): Disk full"},
};

TEST(Failure, CarriesItsKindCodeAndMessageWhereverItIsMoved) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Described(c.make()), c.described);
    EXPECT_EQ(Outcome(Relayed(c.make())), c.described);
  }
  EXPECT_EQ(Outcome(Relayed(7)), "ok");
}

}  // namespace
}  // namespace vex

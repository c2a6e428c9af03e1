/*
 * Checks two sides of the result type: VEX_TRY hands a step's value on or ends the calling
 * function with that step's failure, and reading the side a result does not hold stops a checked
 * build. ThreeSteps calls the steps through the function pointers of a table row and shares one
 * log with the test, so a row pins down both the outcome text and how far the chain got.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/buffer.h"
#include "outcome.h"

namespace vex {
namespace {

// A step that hands out a move-only value: VEX_TRY must move it out, whole.
Result<Text> TextStep(const char* text) {
  Text value;
  if (!value.Append(std::string_view(text))) return Failure::OutOfMemory();
  return value;
}

Result<Text> FailedTextStep(const char*) {
  return Failure::Conversion("first");
}

// Turns the length of the text before it into the value, so a text that VEX_TRY cut short or lost
// would change the final number.
Result<std::int32_t> LengthStep(std::size_t length) {
  return static_cast<std::int32_t>(length);
}

Result<std::int32_t> FailedLengthStep(std::size_t) {
  return Failure::Io(5);
}

// Logs itself before it fails, so a failing status step still appears in the expected log.
Status CountedStep(std::vector<std::string>& log, const char* name, bool fails) {
  log.push_back(name);
  if (fails) return Failure::Windows("status step", 7);
  return Ok();
}

struct TryCase {
  const char* name;
  Result<Text> (*text_step)(const char*);
  Result<std::int32_t> (*length_step)(std::size_t);
  bool status_fails;
  std::string outcome;
  std::vector<std::string> log;  // the steps that ran
};

// Three steps, each fed with the value the one before yielded.
Result<std::int32_t> ThreeSteps(const TryCase& c, std::vector<std::string>& log) {
  // The entry goes in before the call, so the log holds the steps that were started. When the
  // length step fails, the row therefore still expects "length".
  log.push_back("text");
  Text text = VEX_TRY(c.text_step("speed"));
  log.push_back("length");
  const std::int32_t length = VEX_TRY(c.length_step(text.size()));
  VEX_TRY(CountedStep(log, "status", c.status_fails));
  // "speed" has five characters, so a full run gives 5 * 10 = 50, the outcome of the first row.
  return length * 10;
}

const TryCase kTryCases[] = {
    {"every step succeeds", TextStep, LengthStep, false, "50", {"text", "length", "status"}},
    {"the first step fails",
     FailedTextStep,
     LengthStep,
     false,
     "Conversion(0): 'first' is not a valid integer value",
     {"text"}},
    {"the value step fails",
     TextStep,
     FailedLengthStep,
     false,
     "Io(5): File access denied",
     {"text", "length"}},
    {"the status step fails",
     TextStep,
     LengthStep,
     true,
     "Windows(7): status step (error 7)",
     {"text", "length", "status"}},
};

TEST(VexTry, YieldsTheValueOfEachStepAndEndsTheFunctionAtTheFirstFailure) {
  for (const TryCase& c : kTryCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    EXPECT_EQ(Outcome(ThreeSteps(c, log)), c.outcome);
    EXPECT_EQ(log, c.log);
  }
}

struct MisuseCase {
  const char* name;
  void (*misuse)();
};

Result<std::int32_t> Failed() {
  return Failure::Io(2);
}

// A failed result with a class type as its value, needed to try the arrow operator; an integer has
// no member to reach.
Result<Text> FailedText() {
  return Failure::Io(2);
}

// Each reads the member of the union that the result does not hold.
const MisuseCase kMisuseCases[] = {
    {"the value of a failed step", [] { static_cast<void>(*Failed()); }},
    {"a member of a failed step's value", [] { static_cast<void>(FailedText()->size()); }},
    {"the failure of a step that succeeded", [] { static_cast<void>(Result<std::int32_t>(1).failure()); }},
    {"the failure taken from a step that succeeded",
     [] { static_cast<void>(Result<std::int32_t>(1).TakeFailure()); }},
    {"the failure of a status that succeeded", [] { static_cast<void>(Ok().failure()); }},
    {"the failure taken from a status that succeeded", [] { static_cast<void>(Ok().TakeFailure()); }},
};

TEST(ResultDeathTest, MisuseStopsTheProgramInACheckedBuild) {
#if VEX_CHECKED
  // EXPECT_DEATH runs each misuse in a child process, so the loop survives it and goes on to the
  // next row.
  for (const MisuseCase& c : kMisuseCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.misuse(), "");
  }
#else
  GTEST_SKIP() << "an unchecked build reads whatever the union holds";
#endif
}

}  // namespace
}  // namespace vex

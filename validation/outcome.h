// What a check comes to: its verdict and the text that goes with it, and the two
// ways a check ends early. The verdict's words are written here alone: the check's
// process writes them into its log, the validator reads them back and prints them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vex::validate {

struct Outcome {
  enum Verdict { kPass, kFail, kSkip };
  Verdict verdict;
  std::string text;  // why it failed or was skipped; for a pass, information or ""
};

// Four letters each: a verdict line's text starts at the same place for all.
inline constexpr const char* kVerdictWords[] = {"PASS", "FAIL", "SKIP"};

inline const char* VerdictWord(Outcome::Verdict verdict) {
  return kVerdictWords[verdict];
}

// The verdict whose word `text` begins with; a text that begins with none is a failure.
inline Outcome::Verdict VerdictAtStartOf(std::string_view text) {
  for (const Outcome::Verdict verdict : {Outcome::kPass, Outcome::kSkip}) {
    if (text.substr(0, std::string_view(VerdictWord(verdict)).size()) == VerdictWord(verdict)) return verdict;
  }
  return Outcome::kFail;
}

// A check ends early with one of these: a failure, or a reason it cannot be made.
class CheckFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class CheckSkipped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vex::validate

// A command line read word by word, as zvhost and its validator read theirs.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vex {

// A command line that cannot be followed; main adds a pointer to --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line read word by word: an option's value is the word after it.
class ArgumentReader {
 public:
  explicit ArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  bool Done() const { return next_ >= arguments_.size(); }
  const std::string& Take() { return arguments_[next_++]; }
  // The value of `option`, just taken; throws UsageError when there is none.
  const std::string& ValueOf(const std::string& option) {
    if (Done()) throw UsageError(option + " needs a value");
    return Take();
  }

 private:
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
};

inline bool AsksForHelp(const std::string& argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

}  // namespace vex

// zvhost's command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vex::zvhost {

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

struct Options {
  std::string scenario;  // the scenario file, or empty
  std::string trace;     // a recorded speed trace for a "what if" replay, or empty
  std::string dll;       // empty: Vexlorin.dll beside zvhost.exe
  std::string csv;       // the timeline file, or empty
  std::string ini;       // a settings file to copy to .\Vexlorin.ini, or empty
  std::optional<std::array<std::int32_t, 3>> settings;  // StartForTime, SpeedMin, Delay
  bool virtual_clock = false;
  double speed = 3600;  // virtual seconds per real second; 0: as fast as possible
  bool quiet = false;
  bool configure = false;
  bool help = false;

  bool HasReplay() const { return !scenario.empty() || !trace.empty(); }
};

// Throws UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);

extern const char kHelp[];

}  // namespace vex::zvhost

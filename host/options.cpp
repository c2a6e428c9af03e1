#include "host/options.h"

#include <cstdlib>

#include "core/text.h"

namespace vex::zvhost {

// The header's extern declaration gives this constant external linkage; without it a
// namespace-scope const would be private to this source. Options added to ParseOptions need their
// entry here by hand.
const char kHelp[] = R"(usage: zvhost [options] SCENARIO
       zvhost [options] --trace FILE
       zvhost [options] --configure
       zvhost validate PLUGIN.dll [options]   (zvhost validate --help)

Loads a plug-in (Vexlorin.dll unless --dll says otherwise) as a download manager
does, attaches a host whose downloads follow the scenario, raises one event per
second of scenario time and prints every command the plug-in sends, with a line
for each stop and restart; for Vexlorin, also the settings it runs with.

  SCENARIO          the downloads, second by second (SCENARIOS.txt in the kit;
                    scenarios\ there holds three to start from)
  --virtual         give the plug-in a virtual clock that follows the scenario's
                    start time (through its GetLocalTime import), instead of
                    sleeping one real second per event
  --speed N         virtual seconds per real second (default 3600: an hour
                    replays in a second; 0: as fast as possible)
  --settings A,B,C  write Vexlorin.ini (StartForTime, SpeedMin, Delay) into the
                    current directory before attaching
  --ini FILE        copy FILE to .\Vexlorin.ini before attaching
  --csv FILE        write the timeline: time, total speed reported,
                    SpeedMin*1000, StopAll/StartAll, offered speed, phase
  --quiet           print only stops, restarts, failures and the summary
  --configure       open the plug-in's settings dialog after attaching, then
                    replay the scenario (if one is given) with the new settings
  --trace FILE      "what if": replay a recorded CSV of time,total speed (such
                    as a --csv timeline) as one download on the virtual clock,
                    as fast as possible, and sum up the stops it would cause
  --dll PATH        the plug-in to load (default: Vexlorin.dll beside zvhost.exe)
  --help            this text

Vexlorin reads and writes Vexlorin.ini in the current directory. Exit status:
0 done, 1 the plug-in raised a failure during the run, 2 zvhost could not run (a
wrong command line, a file that cannot be read or written, no plug-in, an attach
the plug-in refused), 3 zvhost crashed.
)";

namespace {

// "60,5,10": StartForTime, SpeedMin and Delay, in the settings file's order.
StoredSettings ReadSettings(const std::string& text) {
  std::int32_t values[3] = {};
  std::size_t begin = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',', begin);
    // A comma must follow the first two numbers and must not follow the third. "60,5" fails at the
    // second number, where the comma is missing, and "60,5,10,1" at the third, where one is left
    // over.
    if ((comma == std::string::npos) != (i + 1 == 3)) {
      throw UsageError("--settings takes three numbers, StartForTime,SpeedMin,Delay, such as 60,5,10");
    }
    const std::string part =
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    // With "60,5,10" the parts start at 0, 3 and 5 and read "60", "5" and "10". An empty part, as
    // in "60,,10", is passed on here as an empty string.
    const std::optional<std::int32_t> value = TryTextToInteger(part);
    if (!value) throw UsageError("--settings: '" + part + "' is not a whole number");
    values[i] = *value;
    // After the last number comma is npos and this wraps to 0, which does no harm because the loop
    // ends.
    begin = comma + 1;
  }
  return {values[0], values[1], values[2]};
}

double ReadSpeed(const std::string& text) {
  char* end = nullptr;
  const double speed = std::strtod(text.c_str(), &end);
  // The end pointer must reach the terminator, so "10x" is refused. Empty text needs its own test,
  // since there the pointer already stands at the terminator. Writing !(speed >= 0) instead of
  // speed < 0 also refuses NaN, and the upper bound refuses infinity.
  if (text.empty() || *end != '\0' || !(speed >= 0) || speed > 1e9) {
    throw UsageError("--speed: '" + text +
                     "' is not a number of virtual seconds per real second (0 or more)");
  }
  return speed;
}

// The speed_given flag is needed because options.speed holds a default and cannot show whether the
// user set it.
void Check(const Options& options, bool speed_given) {
  if (!options.scenario.empty() && !options.trace.empty())
    throw UsageError("give a scenario or --trace, not both");
  if (options.settings && !options.ini.empty()) throw UsageError("give --settings or --ini, not both");
  if (speed_given && !options.virtual_clock) throw UsageError("--speed needs --virtual");
  if (!options.HasReplay() && !options.configure) {
    throw UsageError("nothing to do: give a scenario file, --trace FILE or --configure");
  }
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool speed_given = false;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string& argument = reader.Take();
    // Called only in the branches whose option takes a value, so flags such as --quiet do not ask
    // the reader for one.
    auto value = [&]() -> const std::string& { return reader.ValueOf(argument); };
    // Returns before Check, so help needs no scenario; a bad argument ahead of it still throws
    // first.
    if (AsksForHelp(argument)) {
      options.help = true;
      return options;
    } else if (argument == "--virtual") {
      options.virtual_clock = true;
    } else if (argument == "--speed") {
      options.speed = ReadSpeed(value());
      speed_given = true;
    } else if (argument == "--settings") {
      options.settings = ReadSettings(value());
    } else if (argument == "--ini") {
      options.ini = value();
    } else if (argument == "--csv") {
      options.csv = value();
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--configure") {
      options.configure = true;
    } else if (argument == "--trace") {
      options.trace = value();
    } else if (argument == "--dll") {
      // Giving an option with a value twice is no error: the later value replaces the earlier one.
      // A second scenario, by contrast, is refused below.
      options.dll = value();
    } else if (argument.size() > 1 && argument[0] == '-') {
      // The size test lets a lone "-" through as a scenario name.
      throw UsageError("unknown option " + argument);
    } else if (options.scenario.empty()) {
      options.scenario = argument;
    } else {
      throw UsageError("one scenario at a time (" + options.scenario + ", then " + argument + ")");
    }
  }
  // A trace carries its own times and only its stops matter.
  if (!options.trace.empty()) {
    // An explicit --speed still holds for a trace; without one, 0 replaces the default of 3600.
    if (!speed_given) options.speed = 0;
    options.virtual_clock = true;
    options.quiet = true;
    speed_given = false;
  }
  Check(options, speed_given);
  return options;
}

}  // namespace vex::zvhost

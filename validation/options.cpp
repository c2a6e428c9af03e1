/*
 * Turns the command line into ValidateOptions and holds the help text. ParseValidateOptions goes
 * through the arguments once, from left to right, while CheckNames and WholeNumber convert the
 * values and throw a UsageError that names the option. Rules that join several options are tested
 * after the loop, because the options may come in any order.
 */
#include "validation/options.h"

#include "core/text.h"
#include "harness/arguments.h"

namespace vex::validate {

// The defaults named in this text repeat those in ValidateOptions, so change both together. The
// header's extern declaration is what makes this const array visible to other source files.
const char kValidateHelp[] = R"(usage: zvhost validate PLUGIN.dll [options]

Runs a plug-in of the IZVAddIn interface through the checks of what the interface
requires of every plug-in, each check in a process of its own with a time limit,
so that a plug-in that crashes or hangs fails that check and no other. Prints one
line per check (PASS, FAIL with what was seen against what the interface requires,
or SKIP with why), then "N passed, M failed".

  --list            the checks, one line each
  --only A,B        run only these checks
  --skip A,B        run all checks but these
  --cycles N        load and unload cycles of the reload check (default 20)
  --events N        events of the soak check, after 20 to warm up (default 1000)
  --event-limit MS  the time an event against 100 downloads may take before the
                    timing check fails (default 16 ms, a frame of a 60 Hz screen;
                    above 3 ms it warns)
  --timeout S       seconds each check may take (default 30; the reload check
                    gets half a second more per cycle, the soak check a second
                    more per 100 events)
  --jobs N          checks run at once (default: one per processor; the timing
                    check always runs alone)
  --log FILE        write the full log: the system, the plug-in file, and every
                    call the host made and saw, check by check; attach it to a
                    bug report
  --help            this text

Exit status: 0 every check passed (or was skipped), 1 a check failed, 2 the
validator could not run (no such file, not a 32-bit DLL, no RegisterPlugIn nor an
export meant as it, a wrong command line).
)";

namespace {

// Splits at commas and keeps order and duplicates. For "A,B" the comma at 1 gives "A", begin moves
// to 2, and the rest is "B". Nothing is trimmed: "A, B" looks up " B" with its space, and "A,,B"
// looks up an empty name too.
std::vector<std::string> CheckNames(const std::string& option, const std::string& text,
                                    const CheckTable& checks) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    const std::string name =
        text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    if (!FindCheck(checks, name))
      throw UsageError(option + ": there is no check named '" + name + "' (--list shows them)");
    names.push_back(name);
    if (comma == std::string::npos) return names;
    begin = comma + 1;
  }
}

// Both bounds are allowed: with 1 to 64, "64" is taken, while "65" and text that is no number
// throw the same message.
int WholeNumber(const std::string& option, const std::string& text, int low, int high) {
  const std::optional<std::int32_t> value = TryTextToInteger(text);
  if (!value || *value < low || *value > high) {
    throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return *value;
}

}  // namespace

// An option given twice keeps its last value, --only and --skip lists included, whereas a second
// plug-in is an error.
ValidateOptions ParseValidateOptions(const std::vector<std::string>& arguments, const CheckTable& checks) {
  ValidateOptions options;
  ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string& argument = reader.Take();
    // Help ends the parsing at once: later arguments are not looked at, and the rules after the
    // loop do not apply. A wrong argument before it has already thrown.
    if (AsksForHelp(argument)) {
      options.help = true;
      return options;
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--only") {
      options.only = CheckNames(argument, reader.ValueOf(argument), checks);
    } else if (argument == "--skip") {
      options.skip = CheckNames(argument, reader.ValueOf(argument), checks);
    } else if (argument == "--cycles") {
      options.cycles = WholeNumber(argument, reader.ValueOf(argument), 1, 100000);
    } else if (argument == "--events") {
      options.events = WholeNumber(argument, reader.ValueOf(argument), 4, 1000000);
    } else if (argument == "--event-limit") {
      options.event_limit = WholeNumber(argument, reader.ValueOf(argument), 1, 60000);
    } else if (argument == "--timeout") {
      options.timeout = WholeNumber(argument, reader.ValueOf(argument), 1, 86400);
    } else if (argument == "--jobs") {
      // The default of 0, one per processor, cannot be typed; it is had by leaving the option out.
      options.jobs = WholeNumber(argument, reader.ValueOf(argument), 1, 64);
    } else if (argument == "--log") {
      options.log = reader.ValueOf(argument);
    } else if (argument.size() > 1 && argument[0] == '-') {
      // This branch has to follow every known option. A lone "-" is too short for it and is taken
      // as the plug-in's path.
      throw UsageError("unknown option " + argument);
    } else if (options.plugin.empty()) {
      options.plugin = argument;
    } else {
      throw UsageError("one plug-in at a time (" + options.plugin + ", then " + argument + ")");
    }
  }
  if (!options.only.empty() && !options.skip.empty()) throw UsageError("give --only or --skip, not both");
  // A list of the checks needs no plug-in, so --list may stand alone.
  if (options.plugin.empty() && !options.list)
    throw UsageError("validate: which plug-in? zvhost validate PLUGIN.dll");
  return options;
}

}  // namespace vex::validate

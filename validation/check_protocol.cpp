#include "validation/check_protocol.h"

#include <windows.h>

#include <algorithm>

#include "harness/arguments.h"
#include "harness/exit_status.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/findings.h"

namespace vex::validate {
namespace {

constexpr char kCallPrefix[] = "call ";
constexpr char kVerdictPrefix[] = "verdict: ";
constexpr char kExitCall[] = "DllMain at the process's exit, the plug-in still loaded";

std::string Quote(const std::wstring& argument) {
  return "\"" + Utf8(argument) + "\"";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

std::optional<Outcome> VerdictIn(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!StartsWith(*line, kVerdictPrefix)) continue;
    const std::string rest = line->substr(std::string(kVerdictPrefix).size());
    // The word and ": " stand before the text, every word has four letters.
    constexpr std::size_t kTextAt = 6;
    return Outcome{VerdictAtStartOf(rest), rest.size() > kTextAt ? rest.substr(kTextAt) : ""};
  }
  return std::nullopt;
}

std::string LastCallIn(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (StartsWith(*line, kCallPrefix)) return line->substr(std::string(kCallPrefix).size());
  }
  return "";
}

std::vector<std::string> FindingsIn(const std::vector<std::string>& lines) {
  std::vector<std::string> findings;
  for (const std::string& line : lines) {
    if (StartsWith(line, kFindingPrefix)) findings.push_back(line.substr(std::string(kFindingPrefix).size()));
  }
  return findings;
}

}  // namespace

std::wstring CheckCommandLine(const std::wstring& program, const CheckInfo& check, const std::wstring& plugin,
                              const ValidateOptions& options) {
  return Wide(Quote(program) + " " + kCheckProcessCommand + " " + check.name + " " +
              std::to_string(options.cycles) + " " + Quote(plugin) + " --events " +
              std::to_string(options.events) + " --timeout " + std::to_string(options.timeout) +
              " --event-limit " + std::to_string(options.event_limit));
}

CheckRequest ReadCheckCommandLine(const std::vector<std::string>& arguments, const CheckTable& checks) {
  const CheckInfo* check = arguments.size() >= 3 ? FindCheck(checks, arguments[0]) : nullptr;
  if (!check) throw UsageError("the validator started a check it does not know");
  // The plug-in and the cycles as the validator's own command line gives them.
  std::vector<std::string> words{arguments[2], "--cycles", arguments[1]};
  words.insert(words.end(), arguments.begin() + 3, arguments.end());
  const ValidateOptions options = ParseValidateOptions(words, checks);
  return {check,
          {Wide(options.plugin), options.cycles, options.events, options.timeout, options.event_limit}};
}

std::string CallLine(const std::string& call) {
  return kCallPrefix + call;
}

void WriteVerdict(const Outcome& outcome) {
  Log().Write(VerdictLine(outcome));
}

std::string VerdictLine(const Outcome& outcome) {
  return std::string(kVerdictPrefix) + VerdictWord(outcome.verdict) +
         (outcome.text.empty() ? "" : ": " + outcome.text) + "\r\n";
}

void EndCheckNow(const std::string& verdict_line) {
  Log().Write(verdict_line);
  TerminateProcess(GetCurrentProcess(), kExitOk);
  ExitProcess(kExitOk);
}

std::string ExitLine() {
  return CallLine(kExitCall);
}

CheckLogRead ReadCheckLog(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  return {VerdictIn(lines), std::find(lines.begin(), lines.end(), ExitLine()) != lines.end(),
          LastCallIn(lines), FindingsIn(lines)};
}

std::string WithTheOtherFindings(const std::string& failure, const std::vector<std::string>& findings) {
  const bool named = std::find(findings.begin(), findings.end(), failure) != findings.end();
  const std::size_t others = findings.size() - (named ? 1 : 0);
  if (others == 0) return failure;
  return failure + " (and " + std::to_string(others) + " more finding" + (others > 1 ? "s" : "") +
         " in the log)";
}

}  // namespace vex::validate

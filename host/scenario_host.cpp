#include "host/scenario_host.h"

#include <exception>

#include "harness/console.h"
#include "host/local_time.h"
#include "win/automation_string.h"

namespace vex::zvhost {
namespace {

// The scenario's IDs and replies are ASCII; an ID that is not never matches one.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
  return narrow;
}

std::wstring Widened(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

bool IsCommand(const std::wstring& action) {
  return action == L"GetDownloadIDsList" || action == L"GetDownloadInfoByID" || action == L"StopAll" ||
         action == L"StartAll";
}

}  // namespace

ScenarioHost::ScenarioHost(ScenarioDownloads& downloads, bool print_commands)
    : downloads_(downloads), print_commands_(print_commands) {
  ReplyWith([this](const HostRequest& request) { return Serve(request); });
}

// The event record is what zvhost keeps of an event; the scripted host's list of
// requests would only grow with the replay's length.
void ScenarioHost::BeginEvent(std::int32_t second, Instant clock) {
  ScriptedHost::BeginEvent();
  Forget();
  downloads_.MoveTo(second);
  event_ = EventRecord{};
  event_.second = second;
  event_.clock = clock;
  event_.offered = downloads_.OfferedTotal();
}

// The empty answer is the null text, which the printed line shows as null.
HostReply ScenarioHost::Serve(const HostRequest& request) {
  const std::wstring answer = Answer(request.action, request.parameters.value_or(L""));
  const bool known = IsCommand(request.action);
  if (print_commands_ || !known) {
    const std::wstring parameters = request.parameters.value_or(L"");
    Print(Utf8(request.action) + "(" +
          Quoted(request.parameters ? parameters.c_str() : nullptr, parameters.size()) + ") -> " +
          Quoted(answer.empty() ? nullptr : answer.c_str(), answer.size()) +
          (known ? "" : "  (not a command of this host)"));
  }
  if (answer.empty()) return {};
  return {answer};
}

std::wstring ScenarioHost::Answer(const std::wstring& action, const std::wstring& parameters) {
  if (action == L"GetDownloadIDsList") return Widened(downloads_.IdListReply());
  if (action == L"GetDownloadInfoByID") {
    const std::string id = Narrow(parameters);
    event_.reported += downloads_.ReportedSpeed(id).value_or(0);
    return Widened(downloads_.InfoReply(id));
  }
  if (action == L"StopAll") {
    downloads_.StopAll();
    event_.commands.push_back("StopAll");
    return L"OK";
  }
  if (action == L"StartAll") {
    downloads_.StartAll();
    event_.commands.push_back("StartAll");
    return L"OK";
  }
  return L"";
}

void ScenarioHost::Print(const std::string& what) const {
  PrintLine(TimeOfDayText(event_.clock) + " +" + std::to_string(event_.second) + "s  " + what);
}

}  // namespace vex::zvhost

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

// The module owns what *reply holds and hands it back to us to replace.
void StoreReply(HostText* reply, const std::wstring& text) {
  if (*reply) SysFreeString(*reply);
  *reply = text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

bool IsCommand(const std::wstring& action) {
  return action == L"GetDownloadIDsList" || action == L"GetDownloadInfoByID" || action == L"StopAll" ||
         action == L"StartAll";
}

}  // namespace

ScenarioHost::ScenarioHost(ScenarioDownloads& downloads, bool print_commands)
    : downloads_(downloads), print_commands_(print_commands) {}

void ScenarioHost::BeginEvent(std::int32_t second, Instant clock) {
  downloads_.MoveTo(second);
  event_ = EventRecord{};
  event_.second = second;
  event_.clock = clock;
  event_.offered = downloads_.OfferedTotal();
}

// A C++ exception must not reach the module's frames: it has its own unwinder.
void __stdcall ScenarioHost::RunAction(HostText* reply, IZVInterface* self, HostText action,
                                       HostText parameters) {
  ScenarioHost& host = HostOf(self);
  try {
    const std::wstring name(ViewOf(action));
    const std::wstring answer = host.Answer(name, std::wstring(ViewOf(parameters)));
    const bool known = IsCommand(name);
    if (host.print_commands_ || !known) {
      host.Print(Utf8(name) + "(" + Quoted(parameters, SysStringLen(parameters)) + ") -> " +
                 Quoted(answer.empty() ? nullptr : answer.c_str(), answer.size()) +
                 (known ? "" : "  (not a command of this host)"));
    }
    if (reply) StoreReply(reply, answer);
  } catch (const std::exception& error) {
    PrintError(std::string("cannot answer the module: ") + error.what());
  } catch (...) {
    PrintError("cannot answer the module");
  }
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

#include "harness/scripted_host.h"

#include <cwchar>
#include <exception>

#include "harness/console.h"
#include "harness/string_ledger.h"
#include "harness/unwinding.h"

namespace vex {

std::wstring IdListReply(std::size_t downloads) {
  std::wstring list;
  for (std::size_t i = 0; i < downloads; ++i) list += std::to_wstring(kFirstDownloadId + i) + L" ";
  return list;
}

std::wstring InfoReply(std::int64_t speed) {
  return L"<download><state>running</state><speed>" + std::to_wstring(speed) + L"</speed></download>";
}

ScriptedHost::ScriptedHost() {
  ReplyWith([](const HostRequest&) { return HostReply{L""}; });
}

void ScriptedHost::ServeSpeeds(std::vector<std::int64_t> speeds) {
  ReplyWith([speeds](const HostRequest& request) -> HostReply {
    if (request.action == L"GetDownloadIDsList") return {IdListReply(speeds.size())};
    if (request.action == L"GetDownloadInfoByID") {
      const long id = std::wcstol(request.parameters.value_or(L"").c_str(), nullptr, 10) - kFirstDownloadId;
      if (id < 0 || static_cast<std::size_t>(id) >= speeds.size()) return {L""};
      return {InfoReply(speeds[static_cast<std::size_t>(id)])};
    }
    if (request.action == L"StopAll" || request.action == L"StartAll") return {L"OK"};
    return {L""};
  });
}

std::vector<std::wstring> ScriptedHost::Actions() const {
  std::vector<std::wstring> actions;
  for (const HostRequest& request : requests_)
    actions.push_back(request.parameters ? request.action + L":" + *request.parameters : request.action);
  return actions;
}

// A trusting read, by the length in front of the text. A module that sends a plain
// string has no length there, only whatever lies before it: past a length no text
// can have, the text is read up to its zero instead, so that no such read runs away.
std::optional<std::wstring> ScriptedHost::Read(const char* /*what*/, HostText text) {
  constexpr UINT kLongestText = 128u << 20;  // characters
  if (!text) return std::nullopt;
  const UINT length = SysStringLen(text);
  return std::wstring(text, length <= kLongestText ? length : wcsnlen(text, kLongestText));
}

void ScriptedHost::ScriptFailed(const std::string& reason) {
  PrintError("the host's script could not answer: " + reason);
}

void ScriptedHost::ReleaseOld(HostText* reply) {
  StringLedger::Free(*reply);
}

HostText ScriptedHost::MakeReply(const std::wstring& text, const HostRequest& /*request*/) {
  return StringLedger::Allocate(text.data(), static_cast<UINT>(text.size()));
}

// No C++ exception may leave RunAction: it would have to cross the plug-in's frames,
// and each module has an unwinder of its own. A script that throws answers nothing.
HostReply ScriptedHost::Answer(const HostRequest& request) {
  try {
    return script_(request);
  } catch (const std::exception& error) {
    ScriptFailed(error.what());
    return {};
  }
}

bool ScriptedHost::Receive(HostText* reply, HostText action, HostText parameters) {
  Arriving();
  HostRequest request{Read("action", action).value_or(L""), Read("parameters", parameters), !reply || !*reply,
                      in_event_++};
  requests_.push_back(request);
  HostReply answer = Answer(request);
  answer.fail = answer.fail && MayFail();
  Answered(request, answer);
  if (!reply) {
    LocationMissing(request);
    return answer.fail;
  }
  if (answer.fail) return true;
  ReleaseOld(reply);
  *reply = answer.text ? MakeReply(*answer.text, request) : nullptr;
  Replied(*reply, request);
  return false;
}

// The host fails only after everything with a destructor in here is gone, so an
// unwind through the plug-in leaks nothing of the host's own.
void __stdcall ScriptedHost::RunAction(HostText* reply, IZVInterface* self, HostText action,
                                       HostText parameters) {
  const bool fail = HostOf(self).Receive(reply, action, parameters);
  if (fail) RaiseException(kHostFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace vex

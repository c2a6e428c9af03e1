/*
 * Records each action the module sends, then answers it from a script the test can replace.
 * RunAction copies the incoming texts, passes the record to the script, and either swaps the reply
 * string or raises the host's failure exception. Reply strings are freed and allocated through
 * StringLedger.
 */
#include "fake_host.h"

#include "harness/unwinding.h"
#include "harness/string_ledger.h"
#include "win/automation_string.h"

namespace vextest {
namespace {

// Keeps a null text apart from an empty one.
std::optional<std::wstring> Copy(HostText text) {
  if (!text) return std::nullopt;
  return std::wstring(vex::ViewOf(text));
}

}  // namespace

FakeHost::FakeHost() {
  // Until a test sets a script, each action gets an empty text, not a null reply.
  ReplyWith([](const HostCall&) { return HostReply{L""}; });
}

void FakeHost::ServeSpeeds(std::vector<long long> speeds) {
  ReplyWith([speeds](const HostCall& call) -> HostReply {
    if (call.action == L"GetDownloadIDsList") {
      std::wstring list;
      // Three speeds give the list "1 2 3 "; the lookup below takes 1 off, so ID 2 reads
      // speeds[1].
      for (std::size_t i = 0; i < speeds.size(); ++i) list += std::to_wstring(i + 1) + L" ";
      return {list};
    }
    if (call.action == L"GetDownloadInfoByID") {
      std::size_t index = std::stoul(call.parameters.value_or(L"0")) - 1;
      return {L"<info><speed>" + std::to_wstring(speeds.at(index)) + L"</speed></info>"};
    }
    return {L"OK"};
  });
}

std::vector<std::wstring> FakeHost::Actions() const {
  std::vector<std::wstring> actions;
  for (const HostCall& call : calls_) {
    std::wstring line = call.action;
    if (call.parameters) line += L":" + *call.parameters;
    actions.push_back(line);
  }
  return actions;
}

void __stdcall FakeHost::RunAction(HostText* reply, IZVInterface* self, HostText action,
                                   HostText parameters) {
  bool fail = false;
  {
    // Everything with a destructor lives in this block: a failure is raised after it,
    // so the unwind through the module leaks nothing of the fake host's own.
    FakeHost& host = HostOf(self);
    // Recorded before the script runs, so a call that fails is listed too.
    host.calls_.push_back({Copy(action).value_or(L"<null action>"), Copy(parameters), *reply == nullptr});
    HostReply answer = host.script_(host.calls_.back());
    fail = answer.fail;
    // On a failure the reply location stays as the module passed it.
    if (!fail) {
      vex::StringLedger::Free(*reply);
      *reply = answer.text
                   ? vex::StringLedger::Allocate(answer.text->data(), static_cast<UINT>(answer.text->size()))
                   : nullptr;
    }
  }
  if (fail) RaiseException(kHostFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

namespace {

bool IsHostFailure(const EXCEPTION_RECORD& record) {
  return record.ExceptionCode == kHostFailureCode;
}

}  // namespace

bool RunUnwindingHostFailures(const std::function<void()>& body) {
  return vex::RunUnwinding(body, IsHostFailure).has_value();
}

}  // namespace vextest

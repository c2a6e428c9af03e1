#include "fake_host.h"

#include "string_ledger.h"
#include "win/automation_string.h"

namespace vextest {
namespace {

std::optional<std::wstring> Copy(HostText text) {
  if (!text) return std::nullopt;
  return std::wstring(vex::ViewOf(text));
}

}  // namespace

FakeHost::FakeHost() {
  ReplyWith([](const HostCall&) { return HostReply{L""}; });
}

void FakeHost::ServeSpeeds(std::vector<long long> speeds) {
  ReplyWith([speeds](const HostCall& call) -> HostReply {
    if (call.action == L"GetDownloadIDsList") {
      std::wstring list;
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
    host.calls_.push_back({Copy(action).value_or(L"<null action>"), Copy(parameters), *reply == nullptr});
    HostReply answer = host.script_(host.calls_.back());
    fail = answer.fail;
    if (!fail) {
      StringLedger::Free(*reply);
      *reply = answer.text
                   ? StringLedger::Allocate(answer.text->data(), static_cast<UINT>(answer.text->size()))
                   : nullptr;
    }
  }
  if (fail) RaiseException(kHostFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

namespace {

// A hand-built SEH registration record (mingw's __try1 is broken on i686), with the
// jump buffer of __builtin_setjmp behind it.
struct UnwindFrame {
  EXCEPTION_REGISTRATION_RECORD record;
  void* jump[5];
};

// The head of the thread's SEH chain, fs:[0]. (NtCurrentTeb's intrinsic trips
// GCC 12's array-bounds check, so plain asm.)
EXCEPTION_REGISTRATION_RECORD* ChainHead() {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Declared as the headers type the routine; the system's dispatcher restores the
// stack pointer after the call, so the calling convention does not matter here.
EXCEPTION_DISPOSITION NTAPI TakeHostFailure(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  if (record->ExceptionCode != kHostFailureCode) return ExceptionContinueSearch;
  RtlUnwind(establisher, nullptr, record, nullptr);
  __builtin_longjmp(static_cast<UnwindFrame*>(establisher)->jump, 1);
}

}  // namespace

__attribute__((noinline)) bool RunUnwindingHostFailures(const std::function<void()>& body) {
  UnwindFrame frame;
  frame.record.Next = ChainHead();
  frame.record.Handler = TakeHostFailure;
  SetChainHead(&frame.record);
  bool unwound = true;
  if (__builtin_setjmp(frame.jump) == 0) {
    body();
    unwound = false;
  }
  SetChainHead(frame.record.Next);
  return unwound;
}

}  // namespace vextest

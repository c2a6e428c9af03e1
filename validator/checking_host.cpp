/*
 * Answers the plug-in's calls back into the host from a script. RunAction finds the host behind
 * the interface pointer and hands the call to Receive, which reads the texts, asks the script,
 * releases what the reply location held and stores the new text there. With checking_ set, layout
 * and ownership are examined on the way and findings go to problems_. A scripted failure travels
 * back as a bool, and RunAction raises it.
 */
#include "validator/checking_host.h"

#include <cstring>
#include <cwchar>

#include "harness/console.h"
#include "harness/string_ledger.h"
#include "harness/system_text.h"
#include "harness/unwinding.h"
#include "validator/check_log.h"
#include "validator/probed_plugin.h"
#include "validator/call_texts.h"

namespace vex::validate {
namespace {

constexpr int kFirstId = 11;

std::string Shown(const std::optional<std::wstring>& text) {
  return text ? ShortQuoted(*text) : "null";
}

std::string RequestText(const HostRequest& request) {
  return Utf8(request.action) + "(" + (request.parameters ? Utf8(*request.parameters) : "") + ")";
}

}  // namespace

std::wstring InfoReply(std::int64_t speed) {
  return L"<download><state>running</state><speed>" + std::to_wstring(speed) + L"</speed></download>";
}

std::wstring IdListReply(std::size_t count) {
  std::wstring list;
  // Each number is followed by a space, the last one too: a count of 3 gives "11 12 13 ", and 0 an
  // empty text.
  for (std::size_t i = 0; i < count; ++i) list += std::to_wstring(kFirstId + i) + L" ";
  return list;
}

ScriptedHost::ScriptedHost(bool checking) : checking_(checking) {
  ReplyWith([](const HostRequest&, int) { return HostAnswer{}; });
}

void ScriptedHost::ServeSpeeds(std::vector<std::int64_t> speeds) {
  ReplyWith([speeds](const HostRequest& request, int) -> HostAnswer {
    if (request.action == L"GetDownloadIDsList") {
      if (speeds.empty()) return {};
      return {IdListReply(speeds.size())};
    }
    if (request.action == L"GetDownloadInfoByID") {
      // Turns the id back into an index: "12" gives 12 - 11 = 1, the second speed. Missing or
      // non-numeric parameters read as 0 and give -11, which the range test turns into a null
      // reply.
      const long id = std::wcstol(request.parameters.value_or(L"").c_str(), nullptr, 10) - kFirstId;
      if (id < 0 || static_cast<std::size_t>(id) >= speeds.size()) return {};
      return {InfoReply(speeds[static_cast<std::size_t>(id)])};
    }
    if (request.action == L"StopAll" || request.action == L"StartAll") return {L"OK"};
    return {};
  });
}

// The host fails only after everything with a destructor in here is gone, so an
// unwind through the plug-in leaks nothing of the host's own.
void __stdcall ScriptedHost::RunAction(HostText* reply, IZVInterface* self, HostText action,
                                       HostText parameters) {
  DrainLedgerEvents();
  const bool fail = HostOf(self).Receive(reply, action, parameters);
  // Noncontinuable, so no handler can resume here as if the call had returned.
  if (fail) RaiseException(kHostFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

std::optional<std::wstring> ScriptedHost::Read(const char* what, HostText text) {
  if (!text) return std::nullopt;
  if (!checking_) return std::wstring(text, SysStringLen(text));
  // The length stored before the text is used only once the layout has passed; otherwise the text
  // is read up to its terminator, within a bound.
  if (const std::optional<std::string> problem = AutomationStringProblem(text)) {
    problems_.push_back(std::string("the ") + what + " text at " + Hex(text) +
                        " is not laid out as an automation string: " + *problem);
    return ReadableTerminatedText(text, 4096).value_or(L"<unreadable>");
  }
  DWORD bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
  // The prefix counts bytes, not characters: 6 bytes make 3 wchar_t.
  return std::wstring(text, bytes / sizeof(wchar_t));
}

// The location holds null or a text the plug-in owns; anything else is left alone.
void ScriptedHost::ReleaseOld(HostText* reply) {
  HostText old = *reply;
  if (!old) return;
  if (!checking_) {
    SysFreeString(old);
    return;
  }
  // A text in the ledger must be the plug-in's to be freed; one the ledger does not know is freed
  // if its layout is sound. A refused text stays allocated, and Receive still overwrites the
  // location.
  const std::optional<LedgerEntry> entry = StringLedger::Find(old);
  if (entry && entry->owner != Party::kModule) {
    problems_.push_back("the reply location held text #" + std::to_string(entry->serial) +
                        ", which the plug-in does not own");
    return;
  }
  if (!entry && AutomationStringProblem(old)) {
    problems_.push_back("the reply location held " + Hex(old) + ", which is no text");
    return;
  }
  StringLedger::Free(old);
}

// No C++ exception may leave RunAction: it would have to cross the plug-in's frames.
HostAnswer ScriptedHost::Answer(const HostRequest& request, int number) {
  try {
    return script_(request, number);
  } catch (const std::exception& error) {
    problems_.push_back(std::string("the validator's host could not answer: ") + error.what());
    return {};
  }
}

bool ScriptedHost::Receive(HostText* reply, HostText action, HostText parameters) {
  HostRequest request{Read("action", action).value_or(L""), Read("parameters", parameters)};
  const int number = in_event_++;
  requests_.push_back(request);
  const HostAnswer answer = Answer(request, number);
  if (checking_) {
    Log().Line("  host: RunAction(" +
               Shown(action ? std::optional<std::wstring>(request.action) : std::nullopt) + ", " +
               Shown(request.parameters) + ") -> " + (answer.fail ? "fails" : Shown(answer.text)));
  }
  if (!reply) {
    problems_.push_back("RunAction(" + RequestText(request) + ") came without a reply location");
    return answer.fail;
  }
  // A failing call leaves the location and the text in it as they were.
  if (answer.fail) return true;
  // Must come before the pointer is overwritten. An empty answer text is still allocated; an
  // absent one makes the reply null.
  ReleaseOld(reply);
  *reply = answer.text ? StringLedger::Allocate(answer.text->data(), static_cast<UINT>(answer.text->size()))
                       : nullptr;
  if (*reply && checking_) {
    const std::optional<LedgerEntry> entry = StringLedger::Find(*reply);
    StringLedger::Transfer(*reply, Party::kModule);
    replies_.push_back({entry ? entry->serial : 0, RequestText(request)});
  }
  DrainLedgerEvents();
  return false;
}

}  // namespace vex::validate

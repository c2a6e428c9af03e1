/*
 * Collects what the plug-in does wrong at the host's channel as texts that a check reads
 * afterwards, and goes on answering meanwhile. The scripted host drives it through the overrides:
 * Read takes the incoming texts, ReleaseOld deals with what stood in the reply location, Answered
 * logs the request and Replied hands the reply over. Wrong layouts and locations go to problems_,
 * requests from other threads to foreign_threads_, and replies to replies_ with their ledger
 * serial.
 */
#include "validation/checking_host.h"

#include <cstring>

#include "harness/string_ledger.h"
#include "harness/system_text.h"
#include "validation/call_texts.h"
#include "validation/check_log.h"
#include "validation/log_text.h"

namespace vex::validate {
namespace {

std::string Shown(const std::optional<std::wstring>& text) {
  return text ? ShortQuoted(*text) : "null";
}

// Null and empty parameters look the same here, "StopAll()"; the log line in Answered tells them
// apart.
std::string RequestText(const HostRequest& request) {
  return Utf8(request.action) + "(" + (request.parameters ? Utf8(*request.parameters) : "") + ")";
}

}  // namespace

CheckingHost::CheckingHost() : thread_(GetCurrentThreadId()) {}

// A failure raised on a thread of the plug-in's has no frame of the host's to go to:
// it would end the process.
bool CheckingHost::MayFail() const {
  return GetCurrentThreadId() == thread_;
}

void CheckingHost::Arriving() {
  DrainLedgerEvents();
}

std::optional<std::wstring> CheckingHost::Read(const char* what, HostText text) {
  if (!text) return std::nullopt;
  if (const std::optional<std::string> problem = AutomationStringProblem(text)) {
    problems_.push_back(std::string("the ") + what + " text at " + Hex(text) +
                        " is not laid out as an automation string: " + *problem +
                        "; the host reads it as one, so make it with SysAllocString");
    // The length in front cannot be relied on here, so the text is read up to its terminator,
    // within a limit, and the request can still be shown.
    return ReadableTerminatedText(text, 4096).value_or(L"<unreadable>");
  }
  DWORD bytes;
  // An automation string keeps its length in bytes in the four bytes before its first character.
  // Reading there relies on the layout test above. A count of 8 gives 4 characters, and nulls
  // inside the text are kept.
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
  return std::wstring(text, bytes / sizeof(wchar_t));
}

// The location holds null or a text the plug-in owns; anything else is left alone.
void CheckingHost::ReleaseOld(HostText* reply) {
  HostText old = *reply;
  if (!old) return;
  // The ledger decides first. A text it lists under another owner is noted and left alone, since
  // freeing it would take it from that owner.
  const std::optional<LedgerEntry> entry = StringLedger::Find(old);
  if (entry && entry->owner != Party::kModule) {
    problems_.push_back("the reply location held text #" + std::to_string(entry->serial) +
                        ", which the plug-in does not own; the reply location holds null or a text of the "
                        "plug-in's own, which the host frees before it stores the reply");
    return;
  }
  if (!entry && AutomationStringProblem(old)) {
    problems_.push_back("the reply location held " + Hex(old) +
                        ", which is no text; it holds null (or a text of the plug-in's own), which the host "
                        "frees before it stores the reply");
    return;
  }
  // Reached by a text the ledger gives to the plug-in, and by one the ledger does not know but
  // whose layout is right.
  StringLedger::Free(old);
}

void CheckingHost::ScriptFailed(const std::string& reason) {
  problems_.push_back("the validator's host could not answer: " + reason);
}

void CheckingHost::Answered(const HostRequest& request, const HostReply& reply) {
  const DWORD thread = GetCurrentThreadId();
  const std::string on_thread = thread == thread_ ? "" : " (on thread " + std::to_string(thread) + ")";
  Log().Line("  host: RunAction(" + Shown(request.action) + ", " + Shown(request.parameters) + ") -> " +
             (reply.fail ? "fails" : Shown(reply.text)) + on_thread);
  // Such a request is still answered and logged like the others; it is only noted apart from
  // problems_.
  if (thread != thread_) {
    foreign_threads_.push_back("RunAction(" + Shown(request.action) + ", " + Shown(request.parameters) +
                               ") came on thread " + std::to_string(thread) +
                               ", not on the thread that raised the event (" + std::to_string(thread_) +
                               "): a host's channel is not for other threads; make every request inside "
                               "HandleEvent, on its thread, and hand a worker thread's results to the next "
                               "event");
  }
}

void CheckingHost::LocationMissing(const HostRequest& request) {
  problems_.push_back("RunAction(" + RequestText(request) +
                      ") came without a reply location; RunAction takes the address of a variable that holds "
                      "null, where the host stores its reply");
}

void CheckingHost::Replied(HostText reply, const HostRequest& request) {
  if (reply) {
    const std::optional<LedgerEntry> entry = StringLedger::Find(reply);
    // From here the plug-in has to free the text. If it leaves it in the location for its next
    // request, ReleaseOld finds it owned by the plug-in and frees it.
    StringLedger::Transfer(reply, Party::kModule);
    replies_.push_back({entry ? entry->serial : 0, RequestText(request)});
  }
  DrainLedgerEvents();
}

}  // namespace vex::validate

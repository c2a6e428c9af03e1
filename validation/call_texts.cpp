/*
 * Turns the string ledger's events into log lines and gathers them for one call. DrainLedgerEvents
 * takes what the ledger holds, logs it and appends it to g_call_texts. BeginCallTexts and
 * EndCallTexts bracket the call, and both drain first.
 */
#include "validation/call_texts.h"

#include "validation/check_log.h"
#include "validation/log_text.h"

namespace vex::validate {
namespace {

std::vector<LedgerEvent> g_call_texts;

const char* Who(Party party) {
  return party == Party::kModule ? "the plug-in" : "the host";
}

std::string Serial(const LedgerEvent& event) {
  return "text #" + std::to_string(event.serial);
}

}  // namespace

std::string Describe(const LedgerEvent& e) {
  const std::string by = Who(e.by);
  switch (e.kind) {
    case LedgerEvent::kMade: {
      // A text made and freed within the same stretch is gone by now.
      const std::optional<LedgerEntry> live = StringLedger::Find(e.text);
      // The address alone does not identify the text, since the allocator can hand it out again;
      // only a matching serial shows that this text is still there to be read.
      const bool same = live && live->serial == e.serial;
      return Serial(e) + " made by " + by + " at " + Hex(e.text) + (same ? ": " + TextForLog(e.text) : "");
    }
    case LedgerEvent::kFreed: return Serial(e) + " freed by " + by;
    case LedgerEvent::kDoubleFree:
      return "! " + by + " freed " + Hex(e.text) + " again, a text already freed; kept from the allocator";
    case LedgerEvent::kLentFree: return "! " + by + " freed " + Serial(e) + ", which the host lent it; kept";
    case LedgerEvent::kForeignFree:
      return "! " + by + " freed " + Hex(e.text) + ", which is no text (" + WhereIs(e.text) +
             "); kept from the allocator";
    case LedgerEvent::kUnseenFree:
      return by + " freed " + Hex(e.text) + ", a text the validator did not see made";
  }
  return "?";
}

void DrainLedgerEvents() {
  for (const LedgerEvent& event : StringLedger::TakeEvents()) {
    Log().Line("  " + Describe(event));
    g_call_texts.push_back(event);
  }
}

void BeginCallTexts() {
  // Events from before the call still reach the log here, but are then cleared so that they don't
  // count as the call's.
  DrainLedgerEvents();
  g_call_texts.clear();
}

std::vector<LedgerEvent> EndCallTexts() {
  DrainLedgerEvents();
  std::vector<LedgerEvent> texts;
  texts.swap(g_call_texts);
  return texts;
}

}  // namespace vex::validate

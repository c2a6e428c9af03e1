/*
 * Helpers that call the plug-in's slots for a check, or turn what the ledgers and process lists
 * hold into short texts for its report. The calling helpers pass each result to ExpectNoEscape, so
 * an escape from a slot ends the check there. The text layout has to be probed before other text
 * slots are judged, since a wrong argument order would make their results meaningless.
 */
#include "validator/checks.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>

#include "harness/process_resources.h"
#include "harness/system_text.h"
#include "validation/call_texts.h"
#include "validation/log_text.h"

namespace vex::validate {

HostText LendText(const wchar_t* text) {
  return StringLedger::AllocateLent(text, static_cast<UINT>(std::wcslen(text)));
}

std::vector<std::string> TextsTheModuleKept() {
  std::vector<std::string> kept;
  for (const auto& [text, entry] : StringLedger::Live()) {
    if (entry.made_by == Party::kModule && entry.owner == Party::kModule)
      kept.push_back("text #" + std::to_string(entry.serial) + " " + TextForLog(text));
  }
  return kept;
}

std::vector<std::string> WrongFrees(const std::vector<LedgerEvent>& events) {
  std::vector<std::string> wrong;
  for (const LedgerEvent& event : events) {
    if (event.by != Party::kModule) continue;
    // Events of other kinds get no advice and are passed over, as are those of other parties.
    const char* mend = event.kind == LedgerEvent::kDoubleFree    ? "; free each text once"
                       : event.kind == LedgerEvent::kLentFree    ? "; a lent text is its lender's to free"
                       : event.kind == LedgerEvent::kForeignFree ? "; SysFreeString takes only what "
                                                                   "SysAllocString and its kin made"
                                                                 : nullptr;
    // The first two characters of the description are dropped, so it must have at least two.
    if (mend) wrong.push_back(Describe(event).substr(2) + mend);
  }
  return wrong;
}

void ReadIdentity(ProbedPlugin& plugin, IZVAddIn* object) {
  const unique_bstr language(SysAllocString(L"english"));
  // Of these slots the description alone takes an argument, the language, which stays allocated
  // until the loop is done.
  for (const int slot : kTextSlots) {
    unique_bstr text;
    ExpectNoEscape(slot == kReportDescription
                       ? plugin.CallWithResult(text.address(), object, slot, {Arg(language.get())})
                       : plugin.CallWithResult(text.address(), object, slot),
                   kSlots[slot].name);
  }
}

const char* NewestMadeBy(const ObjectLedger& ledger, ObjectKind kind) {
  const BookedObject* newest = nullptr;
  // The list is kept in a local because newest points into it.
  const std::vector<BookedObject> live = ledger.Live();
  for (const BookedObject& object : live) {
    if (object.kind == kind && (!newest || object.serial > newest->serial)) newest = &object;
  }
  return newest ? newest->made_by : "";
}

std::string RequestCounts(std::vector<HostRequest>::const_iterator from,
                          std::vector<HostRequest>::const_iterator to) {
  // Sorted by action, so the text does not show the order in which the requests came.
  std::map<std::wstring, int> counts;
  for (auto request = from; request != to; ++request) ++counts[request->action];
  std::string text;
  for (const auto& [action, count] : counts)
    text += (text.empty() ? "" : ", ") + Utf8(action) + " x" + std::to_string(count);
  return text;
}

std::string NewHandleKinds(const std::vector<HANDLE>& before, const std::vector<HANDLE>& after) {
  std::map<std::string, int> kinds;
  // Handles are matched by value, and the kind is asked of the handle itself, so those in after
  // must still be open.
  for (HANDLE handle : after) {
    if (std::find(before.begin(), before.end(), handle) != before.end()) continue;
    const std::string kind = HandleTypeName(handle);
    ++kinds[kind.empty() ? "of a kind the system does not name" : kind];
  }
  std::string text;
  for (const auto& [kind, count] : kinds)
    text += (text.empty() ? "" : ", ") + kind + " x" + std::to_string(count);
  return text;
}

std::string FileName(const std::wstring& path) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: the whole path is
  // returned.
  return Utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

void RaiseEvent(ProbedPlugin& plugin, IZVAddIn* object) {
  // Gives the slot a result location to write to; its value is not looked at afterwards.
  std::uintptr_t untouched = 0;
  ExpectNoEscape(plugin.CallWithResult(&untouched, object, kHandleEvent, {0, 0}), "HandleEvent");
}

TextLayout ProbeTextLayout(ProbedPlugin& plugin, IZVAddIn* object) {
  HostText location = nullptr;
  const CallResult call = plugin.CallWithResult(&location, object, kReportId);
  ExpectNoEscape(call, "ReportId");
  if (location) {
    StringLedger::Transfer(location, Party::kHost);
    StringLedger::Free(location);
    return TextLayout::kResultFirst;
  }
  // A plug-in that expects the interface pointer first takes the two swapped: it stores its text
  // over the start of the object, and location stays null. The stored value is freed only if the
  // ledger knows it as a text.
  if (call.written_over_interface) {
    // What it stored is a text it handed over; the caller frees it.
    auto* stored = reinterpret_cast<BSTR>(*call.written_over_interface);
    if (StringLedger::Find(stored)) {
      StringLedger::Transfer(stored, Party::kHost);
      StringLedger::Free(stored);
    }
    return TextLayout::kSelfFirst;
  }
  return TextLayout::kNothingStored;
}

void NeedResultFirst(ProbedPlugin& plugin, IZVAddIn* object) {
  // A plug-in that stored nothing is let through; only the swapped order skips the check.
  if (ProbeTextLayout(plugin, object) == TextLayout::kSelfFirst)
    throw CheckSkipped("the text slots take the interface pointer first (see the texts check)");
}

}  // namespace vex::validate

// The text slots: where they take the result location, what they store there and
// who owns what afterwards.
#include <set>

#include "harness/console.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/lent_text.h"
#include "validation/log_text.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

// Each text slot is called twice, once into a location holding a text the check allocated and once
// into a null one, and the ledger's records of that call show what was made and freed. Texts are
// told apart by ledger serial as well as by address. CheckTexts first probes the argument order,
// then runs CheckTextSlot over the slots and over the languages, all sharing one Findings. It
// releases and unloads last, since only then can a text still kept count as leaked.
constexpr wchar_t kCallersOldText[] = L"the caller's old text";

struct Language {
  const wchar_t* name;  // null: the empty text as the null pointer
};

// The empty text and the null pointer are separate rows because a slot may handle one and fault on
// the other. The verdict counts these rows, so a row added here changes its number.
const Language kLanguages[] = {{L"english"}, {L"russian"}, {L"ukrainian"}, {L"german"}, {L""}, {nullptr}};

// Zero means the ledger has no live entry for the pointer. The callers use 0 as "no such text", so
// it must not be a real serial.
std::uint64_t SerialOf(const void* text) {
  const std::optional<LedgerEntry> entry = StringLedger::Find(text);
  return entry ? entry->serial : 0;
}

// Matched by serial because an address can be reused: once a text is freed, the next allocation
// may get the same pointer.
bool Freed(const std::vector<LedgerEvent>& events, std::uint64_t serial) {
  for (const LedgerEvent& e : events) {
    if (e.kind == LedgerEvent::kFreed && e.serial == serial) return true;
  }
  return false;
}

bool FreedAgain(const std::vector<LedgerEvent>& events, const void* text) {
  for (const LedgerEvent& e : events) {
    if (e.kind == LedgerEvent::kDoubleFree && e.text == text) return true;
  }
  return false;
}

// The caller frees what it was handed.
void FreeHandedOver(HostText text) {
  // Null and pointers the ledger doesn't know are left alone, because SysFreeString on foreign
  // memory could damage the heap.
  if (!text || !StringLedger::Find(text)) return;
  StringLedger::Transfer(text, Party::kHost);
  StringLedger::Free(text);
}

// The old text in the location was the caller's, handed over to be released.
void JudgeOldText(const std::string& slot, const CallResult& call, HostText old, std::uint64_t old_serial,
                  HostText now, Findings& findings) {
  // Tested first, because a text freed twice was also freed once and would pass the next test
  // unnoticed.
  if (FreedAgain(call.texts, old)) {
    findings.Add(
        slot +
        " freed the caller's old text twice; a text slot frees the old text once (SysFreeString) and "
        "stores the new one");
  } else if (!Freed(call.texts, old_serial)) {
    if (now == old && SerialOf(now) == old_serial) {
      findings.Add(
          slot +
          " stored nothing: the result location still holds the caller's old text; a text slot stores "
          "a new automation string there (SysAllocString) every time");
    } else {
      findings.Add(slot + " did not release the caller's old text " + TextForLog(old) +
                   ", which the result location held: it leaks; free the old text (SysFreeString) before "
                   "storing the new one");
    }
  }
}

// What the location holds now must be a text the plug-in just made and hands over.
void JudgeNewText(const std::string& slot, HostText now, std::uint64_t old_serial, Findings& findings) {
  if (!now) return;  // the empty text
  const std::optional<LedgerEntry> entry = StringLedger::Find(now);
  // No entry leaves two cases: memory that isn't laid out as an automation string, or one that is
  // but came from an allocation the ledger has no record of.
  if (!entry) {
    const std::optional<std::string> problem = AutomationStringProblem(now);
    if (problem) {
      const std::optional<std::wstring> plain = ReadableTerminatedText(now, 200);
      findings.Add(slot + " stored " + Hex(now) + (plain ? " (" + ShortQuoted(*plain) + ")" : "") +
                       ", which is not an automation string: " + *problem +
                       "; the caller frees it with SysFreeString, so make it with SysAllocString",
                   Severity::kHarm);
    } else {
      findings.Add(slot + " stored " + TextForLog(now) + " at " + Hex(now) +
                       ", which the automation-string allocator did not make: the caller could not free it; "
                       "make it with SysAllocString",
                   Severity::kHarm);
    }
    return;
  }
  // The second call passes 0 here, which matches no entry, so its text goes through every test
  // below.
  if (entry->serial == old_serial) return;  // judged as the old text
  if (entry->made_by != Party::kModule)
    findings.Add(slot + " stored a text it did not make; the caller frees what it gets, so store a new copy",
                 Severity::kHarm);
  if (const std::optional<std::string> problem = AutomationStringProblem(now))
    findings.Add(slot + " stored a text that is not laid out as an automation string: " + *problem +
                 "; make it with SysAllocString or SysAllocStringLen");
}

// What the caller reads of a stored text: all of an automation string, or as much of
// anything else as ends in a zero and can be read.
std::wstring ReadStored(HostText text) {
  if (!text) return L"";
  // SysStringLen keeps zeros inside the text, which a search for the terminator would cut off.
  if (!AutomationStringProblem(text)) return std::wstring(text, SysStringLen(text));
  return ReadableTerminatedText(text, 4096).value_or(L"");
}

// One call of a text slot, with the language lent for that call alone.
CallResult CallTextSlot(ProbedPlugin& plugin, IZVAddIn* object, int slot, HostText* location,
                        const wchar_t* language, Findings& findings) {
  if (slot != kReportDescription) return plugin.CallWithResult(location, object, slot);
  // Stays empty for a null language, so the slot gets a real null pointer; L"" still gets a lent
  // text of length zero.
  std::optional<LentText> lent;
  if (language) lent.emplace(language, "language");
  CallResult call = plugin.CallWithResult(location, object, slot, {Arg(lent ? lent->get() : nullptr)});
  if (const std::optional<std::string> fault = LentTextFault(call, kSlots[slot].name)) {
    // A fault at the lent text is recorded here once; CheckTextSlot asks LentTextFault again only
    // to decide whether to stop.
    findings.Add(*fault, Severity::kHarm);
  } else if (lent && !call.escape && !lent->Intact()) {
    findings.Add("ReportDescription changed the language text " + ShortQuoted(language) +
                     " it was lent; a lent text is the caller's to read only, so copy it to change it",
                 Severity::kHarm);
  }
  return call;
}

// One call into a location that holds a text of the caller's, and one into an empty
// location: both must give the caller a new text of its own. Returns the answer;
// nothing when the call faulted at the language it was lent (a finding already).
std::optional<std::wstring> CheckTextSlot(ProbedPlugin& plugin, IZVAddIn* object, int slot,
                                          const wchar_t* language, Findings& findings) {
  const std::string name = kSlots[slot].name;
  HostText old = StringLedger::Allocate(kCallersOldText, static_cast<UINT>(std::wcslen(kCallersOldText)));
  // Taken before the call, because the slot is expected to free this text and the ledger could
  // then no longer find it by address.
  const std::uint64_t old_serial = SerialOf(old);
  HostText location = old;
  const CallResult first = CallTextSlot(plugin, object, slot, &location, language, findings);
  if (LentTextFault(first, name)) return std::nullopt;
  ExpectNoEscape(first, name);
  JudgeOldText(name, first, old, old_serial, location, findings);
  JudgeNewText(name, location, old_serial, findings);
  const std::wstring answer = ReadStored(location);
  // Zero when the slot stored null or a pointer unknown to the ledger; such a pointer is neither
  // transferred nor freed below.
  const std::uint64_t handed = location ? SerialOf(location) : 0;
  // Booked to the host before the second call, so that a free by the plug-in during that call is a
  // free of the host's text.
  if (handed && handed != old_serial) StringLedger::Transfer(location, Party::kHost);

  HostText second = nullptr;
  const CallResult again = CallTextSlot(plugin, object, slot, &second, language, findings);
  if (LentTextFault(again, name)) return std::nullopt;
  ExpectNoEscape(again, name);
  JudgeNewText(name, second, 0, findings);
  if (second && second == location)
    findings.Add(name +
                     " handed out the same text twice; each one is the caller's, who frees it, so make a new "
                     "one each call",
                 Severity::kHarm);
  for (const std::string& wrong : WrongFrees(first.texts)) {
    // Reports naming the old text's address are left out, since JudgeOldText has already judged
    // how that text was freed.
    if (wrong.find(Hex(old)) == std::string::npos) findings.Add(name + ": " + wrong, Severity::kHarm);
  }
  for (const std::string& wrong : WrongFrees(again.texts)) findings.Add(name + ": " + wrong, Severity::kHarm);
  FreeHandedOver(second);
  if (handed && handed != old_serial) {
    // Looked up again because the second call may have freed the first text, in which case the
    // address has no entry or a different serial.
    if (SerialOf(location) != handed)
      findings.Add(
          name + " freed the text it had handed to the caller; what a slot stores is the caller's to free",
          Severity::kHarm);
    FreeHandedOver(location);
  } else if (handed) {
    // Here the location still holds the old text, which was never handed to the host, so the check
    // frees its own allocation.
    StringLedger::Free(location);
  }
  Log().Line(name + ": " + Quoted(answer.data(), answer.size()));
  return answer;
}

}  // namespace

Outcome CheckTexts(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  if (!plugin.sees_every_text())
    throw CheckSkipped(plugin.why_texts_unseen() + ", so what it makes and frees cannot be judged");
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  switch (ProbeTextLayout(plugin, object)) {
    case TextLayout::kSelfFirst:
      throw CheckFailure(
          "ReportId left its result location as it was and wrote the text over the interface's table "
          "pointer: the "
          "plug-in seems to expect the interface pointer before the result location (Self first, as Free "
          "Pascal "
          "lays out a method); the interface passes the result location first, then the interface pointer");
    case TextLayout::kNothingStored:
      throw CheckFailure(
          "ReportId stored nothing in its result location; a text slot stores a new automation string there "
          "(SysAllocString) every time");
    case TextLayout::kResultFirst: break;
  }
  Findings findings;
  for (const int slot : kTextSlots) CheckTextSlot(plugin, object, slot, L"english", findings);

  // Equal answers collapse in the set. If Russian and German have their own descriptions and the
  // other four rows all get the English one, it holds 3 and the verdict reads "3 different
  // descriptions for 6 languages".
  std::set<std::wstring> descriptions;
  for (const Language& language : kLanguages) {
    const std::string shown = language.name ? "\"" + Utf8(language.name) + "\"" : "null";
    Log().Line("the description for " + shown);
    // The count before the call shows whether this language added findings, so the log names the
    // language only then.
    const std::size_t before = findings.size();
    if (const std::optional<std::wstring> answer =
            CheckTextSlot(plugin, object, kReportDescription, language.name, findings))
      descriptions.insert(*answer);
    if (findings.size() > before) Log().Line("  (for the language " + shown + ")");
  }
  // Release and unload must both come before TextsTheModuleKept, because a plug-in may keep a text
  // until either one; asking sooner would report it as leaked.
  session.Release();
  plugin.Unload();
  for (const std::string& kept : TextsTheModuleKept())
    findings.Add(
        "the plug-in made " + kept +
        " and never freed it, not even at unload; a text the plug-in keeps is freed at its last Release "
        "or at unload");
  const std::size_t different = descriptions.size();
  return findings.Verdict(std::to_string(different) +
                          (different == 1 ? " description" : " different descriptions") + " for " +
                          std::to_string(std::size(kLanguages)) + " languages");
}

}  // namespace vex::validate

// The plug-in as one check of the validator drives it: the DLL, the string ledger
// on its imports, and every call into it made through the stack probe inside a
// frame handler, so that a slot that removes the wrong number of bytes, changes what
// its caller keeps (registers, direction flag, floating-point state) or lets an
// exception out is seen and told, and the check goes on. Its LoadLibrary and
// FreeLibrary, which run the DLL's own code, go through the probe too. Every call is
// logged with the texts made and freed during it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/process_calls.h"
#include "harness/slots.h"
#include "harness/stack_probe.h"
#include "harness/string_ledger.h"
#include "harness/unwinding.h"
#include "validation/cpu_changes.h"
#include "validation/outcome.h"
#include "win/unique.h"

namespace vex::validate {

struct SlotInfo {
  const char* name;
  int bytes;          // the argument bytes the slot removes (harness/slots.h)
  bool has_result;    // a result location ahead of the interface pointer
  const char* stack;  // the arguments, lowest address first
};

extern const SlotInfo kSlots[kSlotCount];
inline constexpr int kTextSlots[] = {kReportId,    kReportName,     kReportVersion,   kReportDescription,
                                     kReportEmail, kReportHomePage, kReportCopyright, kReportMinHostVersion};

// What left a call, sorted by what it means for a host.
struct Escape {
  enum Kind {
    kHostFailure,  // the host's own failure, raised in RunAction, back at the host
    kLanguage,     // a C++ (or .NET) exception: no host can take it
    kHardware,     // an access violation and its kin
    kStructured,   // a structured failure: a code, perhaps a message
  };
  Kind kind;
  UnwoundException exception;
  std::string description;  // "an access violation writing 0x00000000 at Plugin.dll+0x1234"
  // Where it happened, as the description says it: "Plugin.dll+0x1234"; for a fault
  // in a function the plug-in called, "msvcrt.dll+0x5678, in memcpy called from
  // Plugin.dll+0x1234", or "SysReAllocString, called from Plugin.dll+0x1234" where
  // the validator's stand-in for it faulted.
  std::string place;
};

Escape Classify(const UnwoundException& exception);

struct CallResult {
  std::uint32_t value = 0;  // eax: the result of QueryInterface, AddRef, Release
  int bytes_removed = 0;
  DWORD last_error = 0;  // right after the call
  std::optional<Escape> escape;
  std::vector<LedgerEvent> texts;  // made and freed during the call
  // A slot with a result location wrote through the interface pointer instead, as
  // one laid out with the interface pointer first does: the word is put back, and
  // what was written is kept here.
  std::optional<std::uintptr_t> written_over_interface;
};

class ProbedPlugin {
 public:
  // Loads the DLL and watches its string imports, its process calls and `also`'s
  // imports before its DllMain runs where the loader lets it (or, where the system
  // tells of the module too late, once the load has returned); each watch in `also`
  // is told when the module is unloaded, and must outlive this object. Throws
  // CheckSkipped when it does not load or has no RegisterPlugIn: the file check tells
  // why.
  explicit ProbedPlugin(const std::wstring& path, bool watch_texts = true,
                        std::initializer_list<ModuleWatch*> also = {});
  ~ProbedPlugin();
  ProbedPlugin(const ProbedPlugin&) = delete;
  ProbedPlugin& operator=(const ProbedPlugin&) = delete;

  HMODULE module() const { return module_; }
  StringLedger* ledger() { return ledger_.get(); }
  // The ledger watched the module's string functions from before its first
  // instruction: a text it does not know of was not made by them, and a free it did
  // not see did not happen. Otherwise neither can be judged, and this says why.
  bool sees_every_text() const { return texts_unseen_.empty(); }
  const std::string& why_texts_unseen() const { return texts_unseen_; }
  // Whether the watches took the module before its DllMain ran.
  bool watched_before_entry() const { return watched_before_entry_; }
  // FreeLibrary; the books stay open. Returns whether the module is gone.
  bool Unload();
  // How long LoadLibrary and the last FreeLibrary took, in seconds (0 before it):
  // the DLL's constructors and DllMain, and the loader's own work around them.
  double load_seconds() const { return load_seconds_; }
  double unload_seconds() const { return unload_seconds_; }

  CallResult Register(IZVAddIn** variable);

  // The slot with `arguments` after the interface pointer.
  CallResult Call(IZVAddIn* plugin, int slot, std::initializer_list<std::uint32_t> arguments = {});
  // A slot with a result location, which goes first.
  CallResult CallWithResult(void* location, IZVAddIn* plugin, int slot,
                            std::initializer_list<std::uint32_t> arguments = {});
  // Slots that removed another count than the table's, as "ReportName removed 12
  // argument bytes; the interface says 8 (result location, interface pointer)".
  const std::vector<std::string>& stack_findings() const { return stack_findings_; }

  // The stack pointer at every call from now on, modulo 16 (0, as a compiler that
  // keeps 16-byte frames calls, or 4).
  void set_misalignment(unsigned misalignment) { misalignment_ = misalignment; }
  unsigned misalignment() const { return misalignment_; }

  // Calls that changed what their caller keeps, each change once per call name:
  // "HandleEvent returned with EBX changed (...)".
  struct CpuFinding {
    CpuChange::Rank rank;
    std::string text;
  };
  const std::vector<CpuFinding>& cpu_findings() const { return cpu_findings_; }

  // Calls that returned with the clipboard open that the plug-in had opened, once per
  // call name. The clipboard is closed after each, in every check: it is the
  // desktop's, and the check's process must not keep other processes from it.
  const std::vector<std::string>& clipboard_findings() const { return clipboard_findings_; }
  // Calls that raised the thread-naming exception with nothing of the plug-in's to
  // take it (harness/process_calls.h), once per call name and name.
  const std::vector<std::string>& thread_naming_findings() const { return thread_naming_findings_; }

 private:
  // `labels` names the pushed words; `has_value` whether eax is a result; `told_as`
  // names the call in a finding when its name alone would not say whose code ran.
  CallResult Probe(const char* name, const char* labels, int expected_bytes, const void* function,
                   const std::vector<std::uint32_t>& pushed, bool has_value, const char* told_as = nullptr);
  void NoteCpuChanges(const std::string& told_as, const ProbedCall& call);
  void NoteClipboardLeftOpen(const std::string& told_as);
  void NoteThreadNaming(const std::string& told_as, const std::vector<UnguardedThreadName>& named);

  std::wstring path_;
  HMODULE module_;
  RegisterPlugInProc register_;
  std::unique_ptr<StringLedger> ledger_;
  ProcessCallWatch process_calls_;
  std::string texts_unseen_;
  std::vector<std::string> stack_findings_;
  unsigned misalignment_ = 0;
  std::vector<CpuFinding> cpu_findings_;
  std::vector<std::string> cpu_seen_;  // call name and what changed, once each
  std::vector<std::string> clipboard_findings_;
  std::vector<std::string> thread_naming_findings_;
  double load_seconds_ = 0;
  double unload_seconds_ = 0;
  bool watched_before_entry_ = false;
  std::vector<ModuleWatch*> watches_;  // process_calls_ first, then the caller's
};

// What the interface asks of every slot, and the usual mend, for a finding of an
// exception that left one.
inline constexpr char kNothingLeavesASlot[] =
    "no exception may leave a slot: check every reply and text before using it (it may be empty, an error "
    "text, or no number), and catch inside the slot what the plug-in's own code throws";

// Fails the check when the call let something out; the name says which call.
void ExpectNoEscape(const CallResult& call, const std::string& what);

// The memory an access violation that left the call touched, and how: nothing when
// no access violation left it.
struct FaultedAccess {
  const void* address;
  bool wrote;
};
std::optional<FaultedAccess> AccessViolationOf(const CallResult& call);

}  // namespace vex::validate

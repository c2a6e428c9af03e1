// A host may end without unloading its plug-ins: ExitProcess then ends the other
// threads and calls each DLL's DllMain with DLL_PROCESS_DETACH (and a non-null
// reserved argument) under the loader's lock. A plug-in that crashes there makes a
// clean exit a crash report; one that waits there for a thread (already ended)
// keeps the process from ending. This check's process ends so, and the validator
// judges the end: an exception that DllMain lets out on the way out is told here, a
// hang or an exit code other than 0 by the validator, which waits for the process.
#include <windows.h>
#include <winternl.h>

#include <optional>

#include "harness/exit_status.h"
#include "harness/scripted_host.h"
#include "harness/unwinding.h"
#include "validation/check_log.h"
#include "validation/check_protocol.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

// The loader calls DllMain through the entry point its list of modules keeps (the
// module's LDR_DATA_TABLE_ENTRY, whose EntryPoint winternl.h leaves unnamed, the
// first of Reserved3): the check puts a frame of its own there, between the loader
// and DllMain. Whatever DllMain's own frame handlers or vectored handlers take never
// reaches it (a plug-in that probes memory under a handler of its own, or a system
// function that does); what reaches it is what a host sees crash on its way out.
using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);
EntryPoint g_entry = nullptr;

PEB* ProcessBlock() {
  PEB* block;
  __asm__("movl %%fs:0x30, %0" : "=r"(block));
  return block;
}

void** EntryPointSlot(HMODULE module) {
  LIST_ENTRY* const head = &ProcessBlock()->Ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    if (entry->DllBase == module) return &entry->Reserved3[0];
  }
  return nullptr;
}

bool IsFault(const EXCEPTION_RECORD& record) {
  return (record.ExceptionCode & 0xC0000000) == 0xC0000000;
}

BOOL WINAPI EntryUnderWatch(HINSTANCE module, DWORD reason, void* reserved) {
  static bool told = false;
  BOOL result = TRUE;
  const std::optional<UnwoundException> escaped =
      RunUnwinding([&] { result = g_entry(module, reason, reserved); }, IsFault);
  if (!escaped || told) return result;
  told = true;
  WriteVerdict(
      {Outcome::kFail, "DllMain let out " + Classify(*escaped).description +
                           " at the process's exit, the plug-in still loaded: a host that ends without "
                           "unloading its plug-ins crashes on its way out; at DLL_PROCESS_DETACH with a "
                           "non-null lpReserved the process is ending, the plug-in's threads and other DLLs "
                           "may be gone: free nothing and call nothing there"});
  return TRUE;
}

void WatchEntryPoint(HMODULE module) {
  void** const slot = EntryPointSlot(module);
  if (!slot || !*slot) return;
  g_entry = reinterpret_cast<EntryPoint>(*slot);
  *slot = reinterpret_cast<void*>(&EntryUnderWatch);
}

}  // namespace

Outcome CheckExit(const CheckContext& context) {
  auto plugin = std::make_unique<ProbedPlugin>(context.plugin, false);
  ScriptedHost host;
  host.ServeSpeeds({300, 200});
  PluginSession session(*plugin);
  IZVAddIn* const object = session.object();
  ReadIdentity(*plugin, object);
  session.Attach(host);
  RaiseEvent(*plugin, object);
  session.Detach();
  session.Release();
  // Kept loaded to the end of the process, as a host that exits without unloading
  // keeps it: the probe's owner goes with the process.
  WatchEntryPoint(plugin->module());
  ProbedPlugin* kept = plugin.release();
  (void)kept;
  WriteVerdict({Outcome::kPass, "the process ended with the plug-in still loaded, and DllMain let it end"});
  Log().Line(ExitLine());
  Log().EnterCall("DllMain at the process's exit");
  ExitProcess(kExitOk);
}

}  // namespace vex::validate

// A host may end without unloading its plug-ins: ExitProcess then ends the other
// threads and calls each DLL's DllMain with DLL_PROCESS_DETACH (and a non-null
// reserved argument) under the loader's lock. A plug-in that crashes there makes a
// clean exit a crash report; one that waits there for a thread (already ended)
// keeps the process from ending. This check's process ends so, and the validator
// judges the end: a hardware exception in the plug-in's code on the way out is told
// here, a hang or an exit code other than 0 by the validator, which waits for the
// process; an exception that nothing takes, by the check's own last filter.
#include <windows.h>

#include "harness/exit_status.h"
#include "harness/scripted_host.h"
#include "harness/thread_census.h"
#include "validation/check_log.h"
#include "validation/check_protocol.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

// Wine's loader takes a fault in DllMain and goes on ending the process, so the
// fault is seen first-hand: one in the plug-in's own code. (A system function that
// probes memory and takes its own fault on the way out is no crash.)
ImageRange g_plugin;

LONG CALLBACK OnFaultAtExit(EXCEPTION_POINTERS* info) {
  static bool told = false;
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  if (!g_plugin.Holds(record.ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  const UnwoundException exception{
      record.ExceptionCode, record.ExceptionFlags, record.ExceptionAddress,
      std::vector<ULONG_PTR>(record.ExceptionInformation,
                             record.ExceptionInformation + std::min<DWORD>(record.NumberParameters, 15))};
  const Escape escape = Classify(exception);
  if (told || escape.kind != Escape::kHardware) return EXCEPTION_CONTINUE_SEARCH;
  told = true;
  WriteVerdict(
      {Outcome::kFail, "DllMain let out " + escape.description +
                           " at the process's exit, the plug-in still loaded: a host that ends without "
                           "unloading its plug-ins crashes on its way out; at DLL_PROCESS_DETACH with a "
                           "non-null lpReserved the process is ending, the plug-in's threads and other DLLs "
                           "may be gone: free nothing and call nothing there"});
  return EXCEPTION_CONTINUE_SEARCH;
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
  g_plugin = RangeOf(plugin->module());
  ProbedPlugin* kept = plugin.release();
  (void)kept;
  WriteVerdict({Outcome::kPass, "the process ended with the plug-in still loaded, and DllMain let it end"});
  Log().Line(ExitLine());
  Log().EnterCall("DllMain at the process's exit");
  AddVectoredExceptionHandler(1, OnFaultAtExit);
  ExitProcess(kExitOk);
}

}  // namespace vex::validate

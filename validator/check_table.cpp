/*
 * Binds the name of each check to a sentence on what it demands and to the function that runs it,
 * so that code holding a name or walking the list needs no knowledge of the functions themselves.
 * AllChecks builds the table at its first call and hands out the same object afterwards. FindCheck
 * searches that object and returns a pointer into it, so a row found by name is the very row a
 * walk over the table meets.
 */
#include "validator/check_table.h"

namespace vex::validate {

// Each defined in the check_*.cpp that holds its check.
Outcome CheckFile(const CheckContext&);
// The definitions must sit in vex::validate, outside the unnamed namespace that holds their
// helpers, and take the same parameter: the table needs the address of each function, so a
// definition that differs in either leaves the name unresolved at link time.
Outcome CheckRegister(const CheckContext&);
Outcome CheckIUnknown(const CheckContext&);
Outcome CheckStack(const CheckContext&);
Outcome CheckCpuState(const CheckContext&);
Outcome CheckTexts(const CheckContext&);
Outcome CheckAttach(const CheckContext&);
Outcome CheckEvents(const CheckContext&);
Outcome CheckHostFailure(const CheckContext&);
Outcome CheckNestedEvent(const CheckContext&);
Outcome CheckEscapes(const CheckContext&);
Outcome CheckHosts(const CheckContext&);
Outcome CheckBadCalls(const CheckContext&);
Outcome CheckReload(const CheckContext&);
// Rounds context.events down to a multiple of its sample count: 1010 events become 20 samples of
// 50, so 1000 are judged, after 20 more to warm up. With 7 events it takes 7 samples of one event
// each.
Outcome CheckSoak(const CheckContext&);
Outcome CheckUnload(const CheckContext&);
Outcome CheckDllMain(const CheckContext&);
// Lists the folders and pictures the process before it loads the plug-in, or changes made in
// DllMain would pass as found. It compares the files last, after the unload, so that files written
// on the way out count too.
Outcome CheckProcessState(const CheckContext&);
Outcome CheckExit(const CheckContext&);
Outcome CheckConfigure(const CheckContext&);
Outcome CheckStackDepth(const CheckContext&);
Outcome CheckMessages(const CheckContext&);
Outcome CheckTiming(const CheckContext&);

// A static inside the function is initialised once, even when threads race to the first call, and
// does not depend on the order in which other files' globals are set up.
const CheckTable& AllChecks() {
  // Fields go by position: name, description, function, then a trait and a figure that may be left
  // off. A row with a figure but no trait must therefore write kNoTrait to hold the place, as
  // "soak" and "reload" do. Adjacent string pieces are joined as they stand, so a piece that ends
  // between words needs its trailing space.
  static const CheckTable checks = {
      {"file",
       "a 32-bit PE DLL, RegisterPlugIn exported by name and undecorated, every imported DLL and function "
       "present, loads",
       CheckFile},
      {"register",
       "RegisterPlugIn: a new object each call, counted once, the variable's old reference released, a null "
       "argument survived",
       CheckRegister},
      {"iunknown",
       "QueryInterface, AddRef, Release: one pointer for IZVAddIn and IUnknown, E_NOINTERFACE and a null out "
       "otherwise, counts returned, atomic across threads",
       CheckIUnknown},
      {"stack", "every slot and RegisterPlugIn remove exactly the argument bytes of the slot table",
       CheckStack},
      {"cpu-state",
       "every slot, RegisterPlugIn, LoadLibrary and FreeLibrary keep EBX, ESI, EDI, EBP, the direction flag, "
       "the x87 control word and stack and MXCSR; every slot works with the stack at 4 mod 16",
       CheckCpuState},
      {"texts",
       "every text slot: the result location first, a fresh automation string stored, the old text released "
       "once, the new one the caller's; the description in several languages, each lent read-only",
       CheckTexts},
      {"attach",
       "AttachHost and DetachHost: the host counted and released, detach twice, attach twice, attach again "
       "after detach to the same and a second host, the last Release while attached, no call through a "
       "host once released",
       CheckAttach},
      {"events",
       "events against a scripted host: every reply released exactly once, no lent text freed, written or "
       "kept, every text sent an automation string, RunAction on the event's thread, HandleEvent's result "
       "location untouched",
       CheckEvents},
      {"soak",
       "--events events: no kernel handle, GDI or USER object, heap block or committed memory "
       "left behind, at every event or one in N",
       CheckSoak, kNoTrait, PerEvent(10)},
      {"host-failure",
       "a host that fails inside RunAction, at every request the plug-in makes in turn: the failure unwinds "
       "through the plug-in to the host, the next event works, nothing leaks",
       CheckHostFailure},
      {"nested-event",
       "an event the host raises from inside RunAction: survived, the outer event's texts left alone, the "
       "next events served",
       CheckNestedEvent},
      {"escapes",
       "hostile replies and languages: no C++ exception or access violation leaves a slot; a structured "
       "failure is reported with its code and message",
       CheckEscapes},
      {"hosts",
       "hosts as varied as real ones: 0 to 10,000 downloads, IDs and replies of 4 KiB, IDs beyond ASCII, "
       "error "
       "and empty replies, StopAll and StartAll not answered \"OK\", IDs that come and go; every reply "
       "ending "
       "where its memory ends and unreadable once released; no fault, no endless requests, nothing left per "
       "ID",
       CheckHosts},
      {"bad-calls",
       "null result locations, QueryInterface without an out location or identifier, a null host, events "
       "before attach and after detach",
       CheckBadCalls},
      {"reload",
       "loaded, used and unloaded --cycles times, each with replies without a speed: handles (by type), "
       "TLS and FLS slots and memory per cycle",
       CheckReload, kNoTrait, PerCycle(500)},
      {"unload",
       "after FreeLibrary: no timer, message hook, vectored handler, exception filter, window or thread "
       "of the plug-in's left, no window class, global atom, console handler, critical section, module, "
       "timer-queue or pool timer or wait, nothing calls into the unloaded image, DllMain returns",
       CheckUnload, kJudgesUnloadHang},
      {"dll-main",
       "LoadLibrary and FreeLibrary, the DLL's constructors and DllMain under the loader's lock, each within "
       "1 s "
       "(a warning above 100 ms)",
       CheckDllMain},
      {"process-state",
       "the host's thread and process as the plug-in found them after every stage (priority, affinity, "
       "locale, COM apartment, handler chain, DPI awareness, environment, directories, standard handles, "
       "error mode, C runtime locale, window procedures); no file left outside its own places",
       CheckProcessState},
      {"exit",
       "a process that ends with the plug-in still loaded ends cleanly: DllMain at exit neither "
       "crashes nor hangs",
       CheckExit},
      {"configure",
       "Configure: a window of the calling thread, the host's windows disabled meanwhile, an end on a close "
       "request (needs a display)",
       CheckConfigure, kNeedsDisplay},
      {"stack-depth",
       "an event against 100,000 downloads on a thread with a 1 MiB stack, a Windows program's default: no "
       "overflow",
       CheckStackDepth},
      {"messages",
       "events leave the host's posted messages and its WM_QUIT in its queue and dispatch none of them",
       CheckMessages},
      {"timing",
       "an event against 100 downloads within --event-limit (a warning above 3 ms); the plug-in's share of "
       "one against 10,000 downloads no more than 30 times its share against 1,000",
       CheckTiming, kRunsAlone},
  };
  return checks;
}

// The match is exact and case-sensitive: "soak" finds its row, "Soak" and an empty name give null,
// which the caller must test for. The row belongs to the table and must not be freed.
const CheckInfo* FindCheck(const std::string& name) {
  // Bound by reference because the address is returned: a copy would die with the loop and leave
  // the pointer dangling.
  for (const CheckInfo& check : AllChecks()) {
    // The first match wins, so a second row under the same name could not be reached from here.
    if (name == check.name) return &check;
  }
  return nullptr;
}

}  // namespace vex::validate

// Stands in for a table of functions in a loaded module's import address table: the
// entries that import them by name or by ordinal, and what the module looks up at run
// time through its GetProcAddress import. Each stand-in passes its calls on to what
// its entry held before, so that a patch made earlier (a fault injector, another
// watch) keeps working under it.
//
// A stand-in has one function to pass its calls on to, taken from the first entry it
// is put in. An entry or a lookup that holds another address for the same name (a
// second C runtime's free, say) is left as it is: its calls cannot go on to the first
// one's function.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "harness/import_patch.h"

namespace vex {

// What a stand-in passes its calls on to, one per stand-in.
template <auto StandIn>
inline const void* next_of = nullptr;

// One watched function. A function of one DLL alone names it (the automation strings'
// oleaut32, which also numbers them); one that a module may take from more than one
// DLL names none: the C runtime's, from whichever runtime the module was built with,
// kernel32's, which kernelbase and the API-set DLLs export as well.
struct WatchedImport {
  const char* dll;  // null: from any DLL
  const char* name;
  WORD ordinal;  // in the DLL's export table; 0 where the function is known by its name alone
  const void* stand_in;
  const void** next;
};

template <auto StandIn>
WatchedImport Watched(const char* name, const char* dll = nullptr, WORD ordinal = 0) {
  return {dll, name, ordinal, reinterpret_cast<const void*>(StandIn), &next_of<StandIn>};
}

// Calls what the stand-in's entry held before the watch: the function itself, or the
// stand-in of an earlier patch. The stand-in has the type of the function it stands
// in for, calling convention included.
template <auto StandIn, typename... Arguments>
auto CallNext(Arguments... arguments) {
  return reinterpret_cast<decltype(StandIn)>(const_cast<void*>(next_of<StandIn>))(arguments...);
}

// A watch of one module's imports, handed the module before its entry point runs and
// told when the module has gone: its patches then have no import table to go back
// into, and putting them back would write into whatever lies there now.
class ModuleWatch {
 public:
  virtual bool Watch(HMODULE module) = 0;
  virtual void ModuleUnloaded() = 0;

 protected:
  ~ModuleWatch() = default;
};

class ImportWatch {
 public:
  // Watches no module yet. The table and its stand-ins last as long as the program
  // (a stand-in the module looked up may be called after the watch has gone). One
  // watch of a table at a time; watches of other tables may run beside it.
  template <std::size_t N>
  explicit ImportWatch(const WatchedImport (&table)[N]) : ImportWatch(table, N) {}
  ImportWatch(const WatchedImport* table, std::size_t count);
  ~ImportWatch();
  ImportWatch(const ImportWatch&) = delete;
  ImportWatch& operator=(const ImportWatch&) = delete;

  // Patches the module's imports of the table's functions, and its GetProcAddress,
  // whose stand-in answers a watched function's stand-in while the watch lives.
  // Returns false, patching nothing, while an entry it would patch is not bound yet.
  bool Watch(HMODULE module);
  // The module has been unloaded: there is no import table left to put back.
  void ModuleUnloaded();
  // Whether the module imports a function of the table, or GetProcAddress.
  bool watching() const { return watching_; }

 private:
  static FARPROC WINAPI OnGetProcAddress(HMODULE exporter, LPCSTR name);

  // The row of the table that a function is, or count_ for none.
  std::size_t RowOf(HMODULE exporter, const char* name, WORD ordinal, const void* address) const;
  // The stand-in for a function of the row found at `address`, or null when its calls
  // cannot go on there.
  const void* StandInFor(std::size_t row, const void* address);

  const WatchedImport* table_;
  std::size_t count_;
  std::vector<bool> established_;  // the row's next is this watch's
  std::vector<std::unique_ptr<ImportPatch>> patches_;
  bool watching_ = false;
};

}  // namespace vex

// The DLL's weight in a host: the file's size, the time from LoadLibrary to an
// attached plug-in object and from DetachHost back to FreeLibrary, and the memory the
// process holds more once the object is attached.
//
//   bench_load.exe [DLL]    the DLL beside the program by default
//
// Run it where no settings file is, as bench_events runs: AttachHost then finds none.
// Every round loads the module afresh and ends with it unmapped. The load/unload
// cycles are few on purpose: today's statically linked C++ runtime leaves a TLS slot
// behind at each, and a process has 1,088.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/failure_catcher.h"
#include "harness/pe_image.h"
#include "harness/plugin_library.h"
#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "harness/system_text.h"
#include "heap_counter.h"
#include "heap_use.h"
#include "win/unique.h"

namespace vexbench {
namespace {

constexpr int kWarmUpRounds = 5;
constexpr int kRounds = 101;

double g_ticks_per_microsecond = 0;

LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Microseconds(LONGLONG from, LONGLONG to) {
  return static_cast<double>(to - from) / g_ticks_per_microsecond;
}

double Kib(long long bytes) {
  return static_cast<double>(bytes) / 1024;
}

long long Signed(std::size_t value) {
  return static_cast<long long>(value);
}

std::wstring DllPath(int argc, char** argv) {
  return argc > 1 ? vex::Wide(argv[1]) : vex::PluginBesideProgram();
}

std::size_t FileBytes(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
    throw std::runtime_error("cannot read the DLL's size");
  return attributes.nFileSizeLow;
}

vex::unique_hmodule Load(const std::wstring& path, DWORD flags = 0) {
  vex::unique_hmodule module(LoadLibraryExW(path.c_str(), nullptr, flags));
  if (!module) throw std::runtime_error("LoadLibrary failed");
  return module;
}

RegisterPlugInProc ExportOf(HMODULE module) {
  auto proc =
      reinterpret_cast<RegisterPlugInProc>(reinterpret_cast<void*>(GetProcAddress(module, "RegisterPlugIn")));
  if (!proc) throw std::runtime_error("the DLL exports no RegisterPlugIn");
  return proc;
}

vex::unique_com<IZVAddIn> Registered(RegisterPlugInProc register_plugin) {
  vex::unique_com<IZVAddIn> plugin;
  register_plugin(plugin.put());
  if (!plugin) throw std::runtime_error("RegisterPlugIn gave no object");
  return plugin;
}

// A module that stays mapped after its FreeLibrary (pinned, or still referenced) would
// make every later round a cheap reload.
void CheckUnloaded(const std::wstring& path) {
  if (GetModuleHandleW(path.c_str())) throw std::runtime_error("the DLL stayed loaded after FreeLibrary");
}

// What the process holds: the commit charge of its private memory, and the bytes of
// its heaps' blocks, which show what the commit charge rounds away.
struct Holdings {
  std::size_t committed;
  std::size_t heap;
};

Holdings Held() {
  return {vex::CommittedPrivateBytes(), HeapBytesInUse()};
}

struct Round {
  double load_us;     // LoadLibrary and GetProcAddress
  double attach_us;   // RegisterPlugIn and AttachHost
  double unload_us;   // DetachHost, the last Release and FreeLibrary
  double mapping_us;  // LoadLibrary's share that is the file's and Wine's, right after it
  // After AttachHost less before LoadLibrary.
  long long committed_diff;
  long long heap_diff;
  double load_attach_us() const { return load_us + attach_us; }
};

Round LoadAttachUnload(const std::wstring& path, vex::ScriptedHost& host) {
  const Holdings before = Held();
  const LONGLONG start = Ticks();
  vex::unique_hmodule module = Load(path);
  const RegisterPlugInProc register_plugin = ExportOf(module.get());
  const LONGLONG loaded = Ticks();
  vex::unique_com<IZVAddIn> plugin = Registered(register_plugin);
  plugin.get()->lpVtbl->AttachHost(plugin.get(), host.get());
  const LONGLONG attached = Ticks();
  const Holdings after = Held();

  const LONGLONG detaching = Ticks();
  plugin.get()->lpVtbl->DetachHost(plugin.get());
  plugin.reset();
  module.reset();
  const LONGLONG unloaded = Ticks();
  CheckUnloaded(path);
  if (host.references() != 1) throw std::runtime_error("the plug-in kept a host reference after its release");
  return {Microseconds(start, loaded),
          Microseconds(loaded, attached),
          Microseconds(detaching, unloaded),
          0,
          Signed(after.committed) - Signed(before.committed),
          Signed(after.heap) - Signed(before.heap)};
}

// LoadLibrary's share that is not the module's doing: the image mapped without its
// imports resolved and without DllMain.
double MappingMicroseconds(const std::wstring& path) {
  const LONGLONG start = Ticks();
  vex::unique_hmodule image = Load(path, DONT_RESOLVE_DLL_REFERENCES);
  const LONGLONG mapped = Ticks();
  image.reset();
  CheckUnloaded(path);
  return Microseconds(start, mapped);
}

// What one load of the module shows about it.
struct ModuleFacts {
  std::size_t image_bytes;  // SizeOfImage: a mapping of the file, none of it private memory
  bool at_preferred_base;   // else the loader applied its relocations
  std::vector<std::string> imported_dlls;
  std::vector<std::string> unwatched_allocators;
};

std::vector<std::string> ImportedDlls(HMODULE module) {
  std::vector<std::string> dlls;
  for (const vex::ImportedModule& imported : vex::PeImage(module).Imports()) dlls.emplace_back(imported.name);
  return dlls;
}

ModuleFacts FactsOf(const std::wstring& path) {
  const vex::unique_hmodule module = Load(path);
  const IMAGE_OPTIONAL_HEADER32& headers = vex::PeImage(module.get()).Headers().OptionalHeader;
  return {headers.SizeOfImage, reinterpret_cast<ULONG_PTR>(module.get()) == headers.ImageBase,
          ImportedDlls(module.get()), UnwatchedAllocators(module.get())};
}

// A host has user32, oleaut32 and the rest mapped long before it loads a plug-in, and
// under Wine the first mapping of comctl32 or oleaut32 in a process costs many times
// a whole load of the module. So the benchmark holds every DLL the module imports
// itself, from the process's first load on: a measured load maps the module alone,
// and its FreeLibrary unmaps the module alone.
std::vector<vex::unique_hmodule> KeepLoaded(const std::vector<std::string>& dlls) {
  std::vector<vex::unique_hmodule> held;
  for (const std::string& dll : dlls) {
    held.emplace_back(LoadLibraryA(dll.c_str()));
    if (!held.back()) throw std::runtime_error("cannot load " + dll);
  }
  return held;
}

// What the process kept of all the measured rounds together (the mappings alone keep
// nothing).
struct Leftovers {
  long long handles;
  long long committed;
  long long heap;
};

struct Measurement {
  Round first;  // the process's first load, before the imported DLLs were held
  ModuleFacts facts;
  std::vector<Round> rounds;
  Leftovers left;
};

std::vector<Round> MeasuredRounds(const std::wstring& path, vex::ScriptedHost& host, Leftovers& left) {
  // The rounds' own record is made before the first reading, so that its growth is
  // not counted against the module.
  std::vector<Round> rounds;
  rounds.reserve(kRounds);
  const std::size_t handles_before = vex::OpenHandleCount();
  const Holdings before = Held();
  for (int i = 0; i < kRounds; ++i) {
    rounds.push_back(LoadAttachUnload(path, host));
    rounds.back().mapping_us = MappingMicroseconds(path);
  }
  const Holdings after = Held();
  left = {Signed(vex::OpenHandleCount()) - Signed(handles_before),
          Signed(after.committed) - Signed(before.committed), Signed(after.heap) - Signed(before.heap)};
  return rounds;
}

Measurement Measure(const std::wstring& path) {
  vex::ScriptedHost host;
  Measurement m{};
  m.first = LoadAttachUnload(path, host);
  m.facts = FactsOf(path);
  const std::vector<vex::unique_hmodule> held = KeepLoaded(m.facts.imported_dlls);
  for (int i = 0; i < kWarmUpRounds; ++i) LoadAttachUnload(path, host);
  m.rounds = MeasuredRounds(path, host, m.left);
  return m;
}

// The median and the quartiles around it.
struct Spread {
  double low, median, high;
};

template <typename Field>
Spread SpreadOf(const std::vector<Round>& rounds, Field field) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(field(round));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {values[n / 4], values[n / 2], values[n - 1 - n / 4]};
}

Spread LoadAttach(const std::vector<Round>& rounds) {
  return SpreadOf(rounds, [](const Round& r) { return r.load_attach_us(); });
}
Spread Unload(const std::vector<Round>& rounds) {
  return SpreadOf(rounds, [](const Round& r) { return r.unload_us; });
}
Spread CommittedKib(const std::vector<Round>& rounds) {
  return SpreadOf(rounds, [](const Round& r) { return Kib(r.committed_diff); });
}
Spread HeapKib(const std::vector<Round>& rounds) {
  return SpreadOf(rounds, [](const Round& r) { return Kib(r.heap_diff); });
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "none" : text;
}

void PrintSpread(const char* what, const Spread& spread) {
  std::printf("  %-52s %9.1f  (quartiles %.1f .. %.1f)\n", what, spread.median, spread.low, spread.high);
}

void PrintDetails(const std::wstring& path, std::size_t file_bytes, const Measurement& m) {
  const ModuleFacts& facts = m.facts;
  std::printf("%ls: %zu bytes; image %zu KiB in memory, %s\n", path.c_str(), file_bytes,
              facts.image_bytes / 1024, facts.at_preferred_base ? "at its preferred base" : "relocated");
  std::printf("imports, held loaded by this process: %s\n", Joined(facts.imported_dlls).c_str());
  std::printf(
      "the process's first load, before it held those: load %.1f us, register+attach %.1f us, unload %.1f "
      "us\n",
      m.first.load_us, m.first.attach_us, m.first.unload_us);
  std::printf("%d rounds after %d warm-up rounds, each a fresh module; the median:\n", kRounds,
              kWarmUpRounds);
  PrintSpread("LoadLibrary + GetProcAddress, us",
              SpreadOf(m.rounds, [](const Round& r) { return r.load_us; }));
  PrintSpread("  of it mapping the file alone, us",
              SpreadOf(m.rounds, [](const Round& r) { return r.mapping_us; }));
  PrintSpread("RegisterPlugIn + AttachHost, us",
              SpreadOf(m.rounds, [](const Round& r) { return r.attach_us; }));
  PrintSpread("load + attach, us", LoadAttach(m.rounds));
  PrintSpread("DetachHost + Release + FreeLibrary, us", Unload(m.rounds));
  PrintSpread("committed private memory after attach, KiB", CommittedKib(m.rounds));
  PrintSpread("heap blocks after attach, KiB", HeapKib(m.rounds));
  std::printf(
      "left behind per load/unload cycle: %.2f handles, %.1f KiB committed, %.1f KiB of heap blocks\n",
      static_cast<double>(m.left.handles) / kRounds, Kib(m.left.committed) / kRounds,
      Kib(m.left.heap) / kRounds);
  std::printf("allocators imported and counted neither by the heap counter nor by the string ledger: %s\n",
              Joined(facts.unwatched_allocators).c_str());
}

void PrintFigures(std::size_t file_bytes, const Measurement& m) {
  std::printf("\ndll-size-KiB: %.1f\n", Kib(Signed(file_bytes)));
  std::printf("image-size-KiB: %.0f\n", Kib(Signed(m.facts.image_bytes)));
  std::printf("load+attach-us: %.1f\n", LoadAttach(m.rounds).median);
  std::printf("unload-us: %.1f\n", Unload(m.rounds).median);
  std::printf("memory-after-attach-KiB: %.1f\n", CommittedKib(m.rounds).median);
  std::printf("heap-after-attach-KiB: %.1f\n", HeapKib(m.rounds).median);
}

// A failure carried out of the module cuts a round short; an allocator the counts
// miss makes bench_events' module-allocs-per-download a figure of nothing.
bool Sound(const Measurement& m, vex::FailureCatcher& failures) {
  bool sound = true;
  for (const std::wstring& failure : failures.Take()) {
    std::printf("error: the module failed: %ls\n", failure.c_str());
    sound = false;
  }
  if (!m.facts.unwatched_allocators.empty()) {
    std::printf("error: the heap counter does not count %s\n", Joined(m.facts.unwatched_allocators).c_str());
    sound = false;
  }
  return sound;
}

int Run(int argc, char** argv) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_ticks_per_microsecond = static_cast<double>(frequency.QuadPart) / 1e6;

  const std::wstring path = DllPath(argc, argv);
  const std::size_t file_bytes = FileBytes(path);
  vex::FailureCatcher failures;
  const Measurement m = Measure(path);
  PrintDetails(path, file_bytes, m);
  PrintFigures(file_bytes, m);
  return Sound(m, failures) ? 0 : 1;
}

}  // namespace
}  // namespace vexbench

int main(int argc, char** argv) {
  try {
    return vexbench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}

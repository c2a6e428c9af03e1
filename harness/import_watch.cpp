#include "harness/import_watch.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "harness/pe_image.h"

namespace vex {
namespace {

// The watches that answer the module's lookups, in the order they began: a later one
// stands in for what an earlier one answered, as its patches do for the entries.
struct LiveWatches {
  std::mutex lock;
  std::vector<ImportWatch*> watches;
};

LiveWatches& live() {
  static LiveWatches l;
  return l;
}

bool IsGetProcAddress(const char* name) {
  return name && std::strcmp(name, "GetProcAddress") == 0;
}

// GetProcAddress takes an ordinal in the low word of its name argument.
bool IsOrdinal(LPCSTR name) {
  return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

template <typename Function>
const void* Address(Function* function) {
  return reinterpret_cast<const void*>(function);
}

FARPROC AsProc(const void* function) {
  return reinterpret_cast<FARPROC>(const_cast<void*>(function));
}

// One stand-in for GetProcAddress serves every watch: an entry that holds it already
// is watched.
const void* GetProcAddressStandIn(const void* held, const void* stand_in, const void*& next) {
  if (held == stand_in) return nullptr;
  if (!next) next = held;
  return next == held ? stand_in : nullptr;
}

}  // namespace

ImportWatch::ImportWatch(const WatchedImport* table, std::size_t count)
    : table_(table), count_(count), established_(count, false) {
  std::lock_guard<std::mutex> guard(live().lock);
  live().watches.push_back(this);
}

ImportWatch::~ImportWatch() {
  std::lock_guard<std::mutex> guard(live().lock);
  std::vector<ImportWatch*>& watches = live().watches;
  watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
}

// By its name; by its ordinal, where the row numbers it in that DLL; else, for one
// that has no name, by the address its DLL gives a row's name.
std::size_t ImportWatch::RowOf(HMODULE exporter, const char* name, WORD ordinal, const void* address) const {
  auto from_its_dll = [exporter](const WatchedImport& row) {
    return !row.dll || GetModuleHandleA(row.dll) == exporter;
  };
  for (std::size_t row = 0; row < count_; ++row) {
    const WatchedImport& watched = table_[row];
    const bool same = name ? std::strcmp(watched.name, name) == 0 : ordinal && watched.ordinal == ordinal;
    if (same && from_its_dll(watched)) return row;
  }
  if (name || !exporter) return count_;
  for (std::size_t row = 0; row < count_; ++row) {
    const WatchedImport& watched = table_[row];
    if (from_its_dll(watched) && Address(GetProcAddress(exporter, watched.name)) == address) return row;
  }
  return count_;
}

const void* ImportWatch::StandInFor(std::size_t row, const void* address) {
  const WatchedImport& watched = table_[row];
  // An entry that holds the stand-in already would pass its calls on to itself.
  if (address == watched.stand_in) return nullptr;
  if (!established_[row]) {
    *watched.next = address;
    established_[row] = true;
  }
  return *watched.next == address ? watched.stand_in : nullptr;
}

bool ImportWatch::Watch(HMODULE module) {
  struct Planned {
    void** entry;
    std::size_t row;  // count_: GetProcAddress
  };
  std::vector<Planned> planned;
  for (const ImportedModule& imported : PeImage(module).Imports()) {
    const HMODULE exporter = GetModuleHandleA(imported.name);
    for (const ImportedFunction& function : imported.functions) {
      const bool lookup = IsGetProcAddress(function.name);
      const std::size_t row =
          lookup ? count_ : RowOf(exporter, function.name, function.ordinal, *function.entry);
      if (!lookup && row == count_) continue;
      // An entry the loader has yet to write would lose the patch to it.
      if (!function.bound) return false;
      planned.push_back({function.entry, row});
    }
  }
  for (const Planned& plan : planned) {
    const void* stand_in = plan.row == count_ ? GetProcAddressStandIn(*plan.entry, Address(&OnGetProcAddress),
                                                                      next_of<&OnGetProcAddress>)
                                              : StandInFor(plan.row, *plan.entry);
    if (stand_in) patches_.push_back(std::make_unique<ImportPatch>(plan.entry, stand_in));
  }
  watching_ = watching_ || !planned.empty();
  return true;
}

void ImportWatch::ModuleUnloaded() {
  for (const std::unique_ptr<ImportPatch>& patch : patches_) patch->Abandon();
}

// A module that finds a watched function at run time gets its stand-in, and one that
// looks up GetProcAddress itself gets this one.
FARPROC WINAPI ImportWatch::OnGetProcAddress(HMODULE exporter, LPCSTR name) {
  const FARPROC found = CallNext<&OnGetProcAddress>(exporter, name);
  if (!found) return found;
  const bool by_ordinal = IsOrdinal(name);
  if (!by_ordinal && IsGetProcAddress(name)) return AsProc(Address(&OnGetProcAddress));
  const char* const by_name = by_ordinal ? nullptr : name;
  const WORD ordinal = by_ordinal ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)) : 0;
  const void* answer = Address(found);
  std::lock_guard<std::mutex> guard(live().lock);
  for (ImportWatch* watch : live().watches) {
    const std::size_t row = watch->RowOf(exporter, by_name, ordinal, answer);
    const void* stand_in = row < watch->count_ ? watch->StandInFor(row, answer) : nullptr;
    if (stand_in) answer = stand_in;
  }
  return AsProc(answer);
}

}  // namespace vex

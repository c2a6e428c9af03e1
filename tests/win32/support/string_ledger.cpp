/*
 * Routes the module's BSTR imports through wrappers that call the real functions and book each
 * text made or freed. The test's own Allocate and Free write to the same books, so a text made on
 * one side and freed on the other still balances. The books are global, guarded by a mutex and
 * open only while a ledger lives; each new ledger starts them from zero.
 */
#include "string_ledger.h"

#include "host/import_patch.h"

namespace vextest {
namespace {

struct Books {
  std::mutex lock;
  std::set<const void*> live;
  std::size_t allocations = 0;
  std::size_t module_allocations = 0;
  std::size_t bad_frees = 0;
  bool active = false;
};

Books& books() {
  static Books b;
  return b;
}

// A null result is a failed allocation and leaves nothing to free, so it is not booked.
void Note(BSTR allocated, bool by_module) {
  if (!allocated) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return;
  b.live.insert(allocated);
  ++b.allocations;
  if (by_module) ++b.module_allocations;
}

void NoteFree(BSTR text) {
  // SysFreeString accepts null and does nothing, so this is no bad free.
  if (!text) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return;
  // Nothing erased means the text was freed before, or was made while the books were closed or by
  // a route they do not see.
  if (b.live.erase(text) == 0) ++b.bad_frees;
}

BSTR WINAPI ModuleAllocLen(const OLECHAR* text, UINT length) {
  BSTR result = SysAllocStringLen(text, length);
  Note(result, true);
  return result;
}

BSTR WINAPI ModuleAlloc(const OLECHAR* text) {
  BSTR result = SysAllocString(text);
  Note(result, true);
  return result;
}

INT WINAPI ModuleReAllocLen(BSTR* location, const OLECHAR* text, UINT length) {
  // Read before the call, since success replaces *location. On failure the old text stays valid
  // and the books stay as they are.
  BSTR old = *location;
  INT ok = SysReAllocStringLen(location, text, length);
  if (ok) {
    // The free is booked first: if the new text has the old address, the other order would erase
    // the entry just made. One live text remains, and allocations grows by one.
    NoteFree(old);
    Note(*location, true);
  }
  return ok;
}

INT WINAPI ModuleReAlloc(BSTR* location, const OLECHAR* text) {
  BSTR old = *location;
  INT ok = SysReAllocString(location, text);
  if (ok) {
    NoteFree(old);
    Note(*location, true);
  }
  return ok;
}

void WINAPI ModuleFree(BSTR text) {
  // Booked before the real free, because afterwards another thread could be given the same address
  // and book it first.
  NoteFree(text);
  SysFreeString(text);
}

BSTR WINAPI ModuleAllocByteLen(LPCSTR text, UINT length) {
  BSTR result = SysAllocStringByteLen(text, length);
  Note(result, true);
  return result;
}

}  // namespace

StringLedger::StringLedger(HMODULE module)
    : patches_(vex::PatchImported(
          module, {{"SysAllocStringLen", reinterpret_cast<const void*>(ModuleAllocLen)},
                   {"SysAllocString", reinterpret_cast<const void*>(ModuleAlloc)},
                   {"SysReAllocStringLen", reinterpret_cast<const void*>(ModuleReAllocLen)},
                   {"SysReAllocString", reinterpret_cast<const void*>(ModuleReAlloc)},
                   {"SysFreeString", reinterpret_cast<const void*>(ModuleFree)},
                   {"SysAllocStringByteLen", reinterpret_cast<const void*>(ModuleAllocByteLen)}})) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.live.clear();
  b.allocations = b.module_allocations = b.bad_frees = 0;
  b.active = true;
}

StringLedger::~StringLedger() {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  // The patches are removed only after this body, so calls may still come through the wrappers;
  // they reach the real functions unbooked.
  b.active = false;
}

BSTR StringLedger::Allocate(const wchar_t* text, UINT length) {
  BSTR result = SysAllocStringLen(text, length);
  Note(result, false);
  return result;
}

void StringLedger::Free(BSTR text) {
  NoteFree(text);
  SysFreeString(text);
}

std::size_t StringLedger::live() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().live.size();
}
std::size_t StringLedger::allocations() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().allocations;
}
std::size_t StringLedger::module_allocations() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().module_allocations;
}
std::size_t StringLedger::bad_frees() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().bad_frees;
}

}  // namespace vextest

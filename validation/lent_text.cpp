/*
 * Each lent text is copied into freshly committed pages, which are made read-only and booked with
 * the string ledger. Withdraw strikes the text from the ledger and closes the pages, but its entry
 * in the process-wide region list outlives the LentText object. LentTextFault can therefore match
 * a fault's address against that list long after the call, and words its finding by whether the
 * region was still lent.
 */
#include "validation/lent_text.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "harness/string_ledger.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/log_text.h"

namespace vex::validate {
namespace {

// One text's pages, from the first byte of its length prefix.
struct Region {
  const char* base;
  std::size_t bytes;
  std::string what;
  std::wstring text;  // as it was lent
  bool withdrawn = false;
};

// Every region this process has lent, withdrawn ones included: they are never
// released, so an address in one is always the lent text's.
std::vector<Region>& Regions() {
  static std::vector<Region> regions;
  return regions;
}

// The range is half open. The pointer leads into the vector, so lending another text may
// invalidate it.
Region* RegionOf(const void* address) {
  const auto* at = static_cast<const char*>(address);
  for (Region& region : Regions()) {
    if (at >= region.base && at < region.base + region.bytes) return &region;
  }
  return nullptr;
}

std::size_t PageSize() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
}

// The length prefix, the characters and the terminating zero, at the start of
// pages committed for it.
HostText LayOut(const wchar_t* text, std::size_t length, std::size_t& bytes) {
  // For "english", 4 + 8 * 2 = 20 bytes are needed, which 4096-byte pages round up to 4096.
  const std::size_t needed = sizeof(DWORD) + (length + 1) * sizeof(wchar_t);
  const std::size_t page = PageSize();
  bytes = (needed + page - 1) / page * page;
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!base) throw std::runtime_error("no memory for a lent text: " + SystemMessage(GetLastError()));
  // Counts bytes without the terminating zero: 14 for "english".
  const DWORD prefix = static_cast<DWORD>(length * sizeof(wchar_t));
  std::memcpy(base, &prefix, sizeof prefix);
  // The zero need not be copied, since newly committed pages are filled with zeros.
  std::memcpy(base + sizeof prefix, text, length * sizeof(wchar_t));
  DWORD old;
  // Comes after both copies, which would fault on read-only pages.
  VirtualProtect(base, bytes, PAGE_READONLY, &old);
  return reinterpret_cast<HostText>(base + sizeof prefix);
}

const char* BaseOf(HostText text) {
  return reinterpret_cast<const char*>(text) - sizeof(DWORD);
}

}  // namespace

LentText::LentText(const wchar_t* text, const char* what) {
  const std::size_t length = std::wcslen(text);
  std::size_t bytes = 0;
  text_ = LayOut(text, length, bytes);
  Regions().push_back({BaseOf(text_), bytes, what, std::wstring(text, length)});
  StringLedger::BookLent(text_);
}

LentText::~LentText() {
  Withdraw();
}

// The withdrawn flag is tested before the text is read, because reading closed pages would fault
// in the validator itself.
bool LentText::Intact() const {
  const Region* region = RegionOf(BaseOf(text_));
  if (!region || region->withdrawn || !StringLedger::Find(text_)) return false;
  return std::wstring(text_, SysStringLen(text_)) == region->text;
}

// A second call does nothing, so the destructor may follow an explicit withdrawal. The log line
// quotes the region's own copy, as the lent one can no longer be read.
void LentText::Withdraw() {
  Region* region = RegionOf(BaseOf(text_));
  if (!region || region->withdrawn) return;
  StringLedger::StrikeLent(text_);
  DWORD old;
  VirtualProtect(const_cast<char*>(region->base), region->bytes, PAGE_NOACCESS, &old);
  region->withdrawn = true;
  Log().Line("  " + region->what + " " + ShortQuoted(region->text) + " at " + Hex(text_) +
             " taken back: unreadable from now on");
}

std::optional<std::string> LentTextFault(const CallResult& call, const std::string& slot) {
  const std::optional<FaultedAccess> access = AccessViolationOf(call);
  if (!access) return std::nullopt;
  const void* address = access->address;
  const Region* region = RegionOf(address);
  if (!region) return std::nullopt;
  const bool wrote = access->wrote;
  const std::string where = " (at " + Hex(address) + ", " + call.escape->place + ")";
  // Read-only pages do not fault on a read, so a fault in a text still lent is told as a write
  // without asking.
  if (!region->withdrawn) {
    return slot + " wrote into the lent " + region->what + " " + ShortQuoted(region->text) + where +
           ": a lent text is the caller's, and may be a constant in memory nobody may write, so copy it "
           "to change it";
  }
  return slot + (wrote ? " wrote into" : " read") + " the lent " + region->what + " " +
         ShortQuoted(region->text) + " after the call it was lent for had returned" + where +
         ": a lent text is the plug-in's only for that call, so copy what it needs later "
         "(SysAllocString) before the call returns";
}

}  // namespace vex::validate

#include "harness/process_resources.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "harness/thread_block.h"
#include "win/unique.h"

namespace vex {
namespace {

// Handle values are handed out lowest free first, so the table is dense: a long run
// of closed values means its end. (One probe is a wineserver round trip, ~20 us.)
constexpr std::uintptr_t kEmptyRunAtTheEnd = 1024;

}  // namespace

std::vector<HANDLE> OpenHandles() {
  std::vector<HANDLE> open;
  std::uintptr_t closed_in_a_row = 0;
  for (std::uintptr_t value = 4; closed_in_a_row < kEmptyRunAtTheEnd; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      open.push_back(reinterpret_cast<HANDLE>(value));
      closed_in_a_row = 0;
    } else {
      ++closed_in_a_row;
    }
  }
  return open;
}

std::size_t OpenHandleCount() {
  return OpenHandles().size();
}

// NtQueryObject's ObjectTypeInformation starts with the type's name.
std::string HandleTypeName(HANDLE handle) {
  using QueryObjectProc = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObjectProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  struct TypeName {
    USHORT length;
    USHORT capacity;
    const wchar_t* text;
  };
  alignas(8) unsigned char buffer[1024];
  constexpr int kObjectTypeInformation = 2;
  if (!query || query(handle, kObjectTypeInformation, buffer, sizeof buffer, nullptr) != 0) return "";
  const auto* name = reinterpret_cast<const TypeName*>(buffer);
  std::string text;
  for (USHORT i = 0; i < name->length / 2; ++i)
    text += static_cast<char>(name->text[i] < 128 ? name->text[i] : '?');
  return text;
}

std::size_t CommittedPrivateBytes() {
  std::size_t total = 0;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // wrapped past the top of the address space
    address = next;
  }
  return total;
}

// The buffer is static so that counting moves no memory.
std::size_t FreeTlsSlots(std::size_t limit) {
  static DWORD taken[4096];
  limit = std::min(limit, std::size(taken));
  std::size_t count = 0;
  while (count < limit && (taken[count] = TlsAlloc()) != TLS_OUT_OF_INDEXES) ++count;
  for (std::size_t i = 0; i < count; ++i) TlsFree(taken[i]);
  return count;
}

std::vector<DWORD> ThreadIds() {
  std::vector<DWORD> ids;
  const unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return ids;
  const DWORD process = GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == process) ids.push_back(entry.th32ThreadID);
  }
  return ids;
}

std::size_t ThreadCount() {
  return ThreadIds().size();
}

namespace {

// One reservation of the address space, as VirtualAlloc made it.
struct Reservation {
  const char* base;
  const char* end;
  std::size_t committed = 0;
  bool guarded = false;          // holds a guard page: a thread's stack
  bool wholly_committed = true;  // committed from its base to its end
};

std::vector<Reservation> PrivateReservations() {
  std::vector<Reservation> found;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (region.State != MEM_FREE && region.Type == MEM_PRIVATE) {
      const auto* base = static_cast<const char*>(region.AllocationBase);
      if (found.empty() || found.back().base != base) found.push_back({base, base});
      Reservation& reservation = found.back();
      reservation.end = next;
      const bool committed = region.State == MEM_COMMIT;
      if (committed) reservation.committed += region.RegionSize;
      if (committed && (region.Protect & PAGE_GUARD)) reservation.guarded = true;
      if (!committed || region.Protect != PAGE_READWRITE) reservation.wholly_committed = false;
    }
    if (next <= address) break;
    address = next;
  }
  return found;
}

// A thread's stack holds a guard page; under Wine the reservation right above it,
// committed whole, is the same thread's stack for its calls into the system; every
// thread's environment block lies in one reservation, the calling thread's among
// them. An ended thread's stacks stay a while (Wine frees them when another thread
// ends), so they are told by their shape, not by the threads there are.
std::vector<Reservation> ReservationsBesideThreads() {
  const std::vector<Reservation> reservations = PrivateReservations();
  MEMORY_BASIC_INFORMATION own;
  VirtualQuery(CurrentThreadBlock(), &own, sizeof own);
  std::vector<Reservation> beside;
  for (std::size_t i = 0; i < reservations.size(); ++i) {
    const Reservation& r = reservations[i];
    const bool system_stack =
        i > 0 && reservations[i - 1].guarded && reservations[i - 1].end == r.base && r.wholly_committed;
    if (!r.guarded && !system_stack && r.base != own.AllocationBase) beside.push_back(r);
  }
  return beside;
}

}  // namespace

std::size_t CommittedBytesBesideThreads() {
  std::size_t total = 0;
  for (const Reservation& r : ReservationsBesideThreads()) total += r.committed;
  return total;
}

std::size_t ReservedBytesBesideThreads() {
  std::size_t total = 0;
  for (const Reservation& r : ReservationsBesideThreads()) total += static_cast<std::size_t>(r.end - r.base);
  return total;
}

// Looked up where it is: a validator that imported it would not start before Vista.
std::size_t FreeFlsSlots(std::size_t limit) {
  using Alloc = DWORD(WINAPI*)(PFLS_CALLBACK_FUNCTION);
  using Free = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto alloc = reinterpret_cast<Alloc>(reinterpret_cast<void*>(GetProcAddress(kernel, "FlsAlloc")));
  const auto free = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(kernel, "FlsFree")));
  if (!alloc || !free) return 0;
  static DWORD taken[4096];
  limit = std::min(limit, std::size(taken));
  std::size_t count = 0;
  while (count < limit && (taken[count] = alloc(nullptr)) != FLS_OUT_OF_INDEXES) ++count;
  for (std::size_t i = 0; i < count; ++i) free(taken[i]);
  return count;
}

}  // namespace vex

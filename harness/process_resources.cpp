#include "harness/process_resources.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "harness/owned_handle.h"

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
  for (USHORT i = 0; i < name->length / 2; ++i) text += static_cast<char>(name->text[i] < 128 ? name->text[i] : '?');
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

// A thread's stack is one reservation: the committed pages of the reservation its
// stack pointer lies in.
std::size_t StackBytesOf(DWORD id) {
  const unique_handle thread(OpenThread(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, id));
  if (!thread || SuspendThread(thread.get()) == static_cast<DWORD>(-1)) return 0;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const BOOL read = GetThreadContext(thread.get(), &context);
  ResumeThread(thread.get());
  MEMORY_BASIC_INFORMATION region;
  if (!read || !VirtualQuery(reinterpret_cast<const void*>(context.Esp), &region, sizeof region)) return 0;
  const void* reservation = region.AllocationBase;
  const char* at = static_cast<const char*>(reservation);
  std::size_t total = 0;
  while (VirtualQuery(at, &region, sizeof region) == sizeof region && region.AllocationBase == reservation) {
    if (region.State == MEM_COMMIT) total += region.RegionSize;
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return total;
}

std::size_t StackBytesOfOthers() {
  std::size_t total = 0;
  for (const DWORD id : ThreadIds()) {
    if (id != GetCurrentThreadId()) total += StackBytesOf(id);
  }
  return total;
}

DWORD WINAPI WaitToEnd(void* end) {
  WaitForSingleObject(static_cast<HANDLE>(end), INFINITE);
  return 0;
}

// What one more thread takes beside its stack (under Wine a second stack for its
// calls into the system, and its environment block), found by starting one.
std::size_t OneThreadOverhead() {
  const unique_handle end(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const std::size_t before = CommittedPrivateBytes();
  DWORD id = 0;
  const unique_handle thread(CreateThread(nullptr, 0, WaitToEnd, end.get(), 0, &id));
  if (!thread) return 0;
  // Suspended and resumed, it has surely started.
  const std::size_t stack = StackBytesOf(id);
  const std::size_t after = CommittedPrivateBytes();
  SetEvent(end.get());
  WaitForSingleObject(thread.get(), INFINITE);
  return after > before + stack ? after - before - stack : 0;
}

}  // namespace

// The median of three, in case another thread came or went meanwhile.
std::size_t ThreadOverheadBytes() {
  static const std::size_t overhead = [] {
    std::size_t found[3];
    for (std::size_t& one : found) one = OneThreadOverhead();
    std::sort(std::begin(found), std::end(found));
    return found[1];
  }();
  return overhead;
}

namespace {

DWORD WINAPI EndAtOnce(void*) {
  return 0;
}

// Wine frees the stacks of a thread that ended only when the next thread ends: one
// of ours, ended first, leaves one such thread (ours) behind at every count.
void SettleEndedThreads() {
  const unique_handle thread(CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr));
  if (thread) WaitForSingleObject(thread.get(), INFINITE);
}

}  // namespace

std::size_t CommittedBytesBesideThreads() {
  SettleEndedThreads();
  const std::size_t overhead = ThreadOverheadBytes();
  const std::size_t others = ThreadIds().size() - 1;
  const std::size_t threads = StackBytesOfOthers() + others * overhead;
  const std::size_t committed = CommittedPrivateBytes();
  return committed > threads ? committed - threads : 0;
}

}  // namespace vex

#include "harness/thread_census.h"

#include <algorithm>
#include <optional>

#include "harness/pe_image.h"
#include "harness/process_resources.h"
#include "win/unique.h"

namespace vex {
namespace {

constexpr int kMostFrames = 64;

// A word of this process's memory, or nothing where none can be read.
std::optional<std::uintptr_t> ReadWord(std::uintptr_t address) {
  std::uintptr_t word = 0;
  SIZE_T read = 0;
  // ReadProcessMemory reports an unreadable address as a failure, where a plain read would fault.
  if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), &word, sizeof word,
                         &read) ||
      read != sizeof word)
    return std::nullopt;
  return word;
}

// The reservation the stack pointer lies in bounds every frame: a frame pointer
// that leaves it, or goes down, is a register the code used for something else.
std::uintptr_t StackTop(std::uintptr_t stack_pointer) {
  MEMORY_BASIC_INFORMATION region;
  // On failure the top equals the stack pointer, so no frame fits below it and the walk ends at
  // once.
  if (!VirtualQuery(reinterpret_cast<const void*>(stack_pointer), &region, sizeof region))
    return stack_pointer;
  const void* reservation = region.AllocationBase;
  auto at = reinterpret_cast<std::uintptr_t>(reservation);
  // A stack is one reservation split into regions of differing state, so this steps through them
  // until the next belongs to another reservation.
  while (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == sizeof region &&
         region.AllocationBase == reservation)
    at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
  return at;
}

std::optional<ThreadInImage> Judge(DWORD id, HANDLE thread, const ImageRange& range) {
  const void* start = ThreadStartAddress(thread);
  if (range.Holds(start)) return ThreadInImage{id, ThreadInImage::kStartedThere, start};
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return std::nullopt;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  const BOOL read = GetThreadContext(thread, &context);
  // Resumed as soon as the registers are copied, so the stack may change during the walk; every
  // frame is therefore checked before use.
  ResumeThread(thread);
  if (!read) return std::nullopt;
  const auto* at = reinterpret_cast<const void*>(context.Eip);
  if (range.Holds(at)) return ThreadInImage{id, ThreadInImage::kRunsThere, at};
  const std::uintptr_t top = StackTop(context.Esp);
  std::uintptr_t frame = context.Ebp;
  // A frame holds the saved EBP and, four bytes up, the return address, so all 8 bytes must fit:
  // with a top of 0x1000, 0xFF8 passes and 0xFFC does not.
  for (int i = 0; i < kMostFrames && frame >= context.Esp && frame + 8 <= top && frame % 4 == 0; ++i) {
    const std::optional<std::uintptr_t> next = ReadWord(frame);
    const std::optional<std::uintptr_t> back = ReadWord(frame + 4);
    if (!next || !back) break;
    const auto* returns = reinterpret_cast<const void*>(*back);
    if (range.Holds(returns)) return ThreadInImage{id, ThreadInImage::kReturnsThere, returns};
    // Callers' frames lie higher, so demanding a rise also rules out a circular chain.
    if (*next <= frame) break;
    frame = *next;
  }
  return std::nullopt;
}

}  // namespace

ImageRange RangeOf(HMODULE module) {
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  return {base, base + PeImage(module).Headers().OptionalHeader.SizeOfImage};
}

const void* ThreadStartAddress(HANDLE thread) {
  using QueryThreadProc = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryThreadProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  void* start = nullptr;
  // A nonzero status is a failure; null then means the start is unknown.
  if (!query || query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0)
    return nullptr;
  return start;
}

std::vector<ThreadInImage> ThreadsInImage(const ImageRange& range, const std::vector<DWORD>& known) {
  std::vector<ThreadInImage> found;
  for (const DWORD id : ThreadIds()) {
    // The calling thread is skipped, as suspending itself would halt the census.
    if (id == GetCurrentThreadId() || std::find(known.begin(), known.end(), id) != known.end()) continue;
    const unique_handle thread(
        OpenThread(THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, id));
    // A thread may have ended since the ids were listed.
    if (!thread) continue;
    if (const std::optional<ThreadInImage> in = Judge(id, thread.get(), range)) found.push_back(*in);
  }
  return found;
}

}  // namespace vex

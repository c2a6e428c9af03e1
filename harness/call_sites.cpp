#include "harness/call_sites.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "harness/pe_image.h"
#include "harness/thread_block.h"

namespace vex {
namespace {

// Far enough for the C runtime's or the validator's own frames between a fault and
// the plug-in's call, near enough to stay cheap in an exception handler.
constexpr std::size_t kMostWords = 16384;

bool IsExecutableImage(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) != sizeof region) return false;
  return region.State == MEM_COMMIT && region.Type == MEM_IMAGE &&
         (region.Protect &
          (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY));
}

// The 7 bytes before a return address, where they can be read: within an image the
// bytes before code are code or its headers.
std::optional<std::array<unsigned char, 7>> BytesBefore(const void* address) {
  const auto* at = static_cast<const unsigned char*>(address) - 7;
  if (!IsExecutableImage(at) && !IsExecutableImage(address)) return std::nullopt;
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(at, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT ||
      (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
    return std::nullopt;
  std::array<unsigned char, 7> bytes;
  std::memcpy(bytes.data(), at, bytes.size());
  return bytes;
}

// The forms of a near call on i686 (FF /2 and E8), each ending at the return address.
bool FollowsACall(const std::array<unsigned char, 7>& b) {
  const auto modrm_at = [&](int distance) { return b[7 - distance + 1]; };
  const auto is_ff_2 = [&](int distance) {
    return b[7 - distance] == 0xFF && ((modrm_at(distance) >> 3) & 7) == 2;
  };
  if (b[2] == 0xE8) return true;                           // call rel32
  if (is_ff_2(2) && (modrm_at(2) >> 6) == 3) return true;  // call reg
  if (is_ff_2(2) && (modrm_at(2) >> 6) == 0 && (modrm_at(2) & 7) != 4 && (modrm_at(2) & 7) != 5)
    return true;                                                                     // call [reg]
  if (is_ff_2(3) && (modrm_at(3) >> 6) == 1 && (modrm_at(3) & 7) != 4) return true;  // call [reg+disp8]
  if (is_ff_2(4) && (modrm_at(4) >> 6) == 1 && (modrm_at(4) & 7) == 4) return true;  // call [sib+disp8]
  if (is_ff_2(6) && modrm_at(6) == 0x15) return true;                                // call [disp32]
  if (is_ff_2(6) && (modrm_at(6) >> 6) == 2 && (modrm_at(6) & 7) != 4) return true;  // call [reg+disp32]
  if (is_ff_2(7) && (modrm_at(7) >> 6) == 2 && (modrm_at(7) & 7) == 4) return true;  // call [sib+disp32]
  return false;
}

std::uint32_t WordAt(const unsigned char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The import address table entry a call before `return_address` goes through.
const void* EntryCalledBefore(const void* return_address) {
  const std::optional<std::array<unsigned char, 7>> bytes = BytesBefore(return_address);
  if (!bytes) return nullptr;
  const auto& b = *bytes;
  if (b[1] == 0xFF && b[2] == 0x15) return reinterpret_cast<const void*>(WordAt(&b[3]));
  if (b[2] != 0xE8) return nullptr;
  const auto* stub =
      static_cast<const unsigned char*>(return_address) + static_cast<std::int32_t>(WordAt(&b[3]));
  if (!IsExecutableImage(stub) || stub[0] != 0xFF || stub[1] != 0x25) return nullptr;
  return reinterpret_cast<const void*>(WordAt(stub + 2));
}

}  // namespace

std::vector<const void*> ReturnAddressesAbove(const void* stack_pointer, std::size_t most) {
  std::vector<const void*> found;
  const NT_TIB* thread = CurrentThreadBlock();
  auto at = reinterpret_cast<std::uintptr_t>(stack_pointer) & ~std::uintptr_t{3};
  const auto top = reinterpret_cast<std::uintptr_t>(thread->StackBase);
  const auto bottom = reinterpret_cast<std::uintptr_t>(thread->StackLimit);
  if (at < bottom || at >= top) return found;
  for (std::size_t words = 0; at + 4 <= top && words < kMostWords && found.size() < most; at += 4, ++words) {
    const auto* value = reinterpret_cast<const void*>(*reinterpret_cast<const std::uintptr_t*>(at));
    if (reinterpret_cast<std::uintptr_t>(value) < 0x10000 || !IsExecutableImage(value)) continue;
    const std::optional<std::array<unsigned char, 7>> bytes = BytesBefore(value);
    if (bytes && FollowsACall(*bytes)) found.push_back(value);
  }
  return found;
}

std::optional<ImportCall> ImportCalledBefore(HMODULE module, const void* return_address) {
  const void* entry = EntryCalledBefore(return_address);
  if (!entry) return std::nullopt;
  for (const ImportedModule& imported : PeImage(module).Imports()) {
    for (const ImportedFunction& function : imported.functions) {
      if (function.entry == entry) return ImportCall{function.name, *function.entry};
    }
  }
  return std::nullopt;
}

}  // namespace vex

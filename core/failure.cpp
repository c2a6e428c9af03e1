/*
 * Joins the pieces of a failure message into one heap block, with the record in front and the text
 * right behind it. The factories here pass their kind, code and pieces to Made. When no block can
 * be had, Made returns the shared out-of-memory constant instead.
 */
#include "core/failure.h"

#include <cstring>
#include <new>

#include "core/memory.h"
#include "core/text.h"

namespace vex {

const Failure::Record Failure::kOutOfMemory = {FailureKind::OutOfMemory, 0, 13, "Out of memory"};

Failure Failure::Made(FailureKind kind, std::uint32_t code,
                      std::initializer_list<std::string_view> pieces) noexcept {
  std::size_t length = 0;
  for (const std::string_view piece : pieces) {
    // Keeps the sum at or below half the size range, so this subtraction cannot wrap and the block
    // size below cannot overflow.
    if (piece.size() > static_cast<std::size_t>(-1) / 2 - length) return OutOfMemory();
    length += piece.size();
  }
  void* block = AllocateBlock(sizeof(Record) + length + 1);
  if (!block) return OutOfMemory();
  char* text = static_cast<char*>(block) + sizeof(Record);
  char* end = text;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) std::memcpy(end, piece.data(), piece.size());
    end += piece.size();
  }
  *end = '\0';
  return Failure(::new (block) Record{kind, code, length, text});
}

// Record and text share one block, so one free ends both; Free has already ruled out the constant,
// which is not on the heap.
void Failure::FreeRecord() noexcept {
  FreeBlock(const_cast<Record*>(record_));
}

Failure Failure::Conversion(std::string_view text) noexcept {
  return Made(FailureKind::Conversion, 0, {"'", text, "' is not a valid integer value"});
}

Failure Failure::Io(std::uint32_t code) noexcept {
  // The temporary message lives until Made has returned, and Made copies its text.
  return Made(FailureKind::Io, code, {IoErrorMessage(code).view()});
}

Failure Failure::Windows(std::string_view what, std::uint32_t code) noexcept {
  return Made(FailureKind::Windows, code, {what, " (error ", UnsignedToText(code).view(), ")"});
}

Failure Failure::HostLeft() noexcept {
  return Made(FailureKind::HostLeft, 0, {"The host let go of the work in hand"});
}

FixedText<31> IoErrorMessage(std::uint32_t code) noexcept {
  FixedText<31> message;
  switch (code) {
    case 2: message.Append("File not found"); break;
    case 3: message.Append("Invalid filename"); break;
    case 4: message.Append("Too many open files"); break;
    case 5: message.Append("File access denied"); break;
    case 100: message.Append("Read beyond end of file"); break;
    case 101: message.Append("Disk full"); break;
    case 106: message.Append("Invalid numeric input"); break;
    // At most 10 + 10 characters, so both appends fit in 31.
    default: message.Append("I/O error ") && message.Append(UnsignedToText(code).view()); break;
  }
  return message;
}

}  // namespace vex

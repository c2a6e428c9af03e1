#include "core/failure.h"

#include "core/text.h"

namespace vex {
namespace {

constexpr std::string_view kOutOfMemory = "Out of memory";

}  // namespace

Failure Failure::OutOfMemory() noexcept {
  return Failure(FailureKind::OutOfMemory, 0, kOutOfMemory);
}

Failure Failure::Built(FailureKind kind, std::uint32_t code, Text text, bool built) noexcept {
  if (!built) return OutOfMemory();
  Failure failure(kind, code, {});
  failure.built_ = std::move(text);
  return failure;
}

Failure Failure::Conversion(std::string_view text) noexcept {
  Text message;
  const bool built = message.Reserve(text.size() + 32) && message.Append(std::string_view("'")) &&
                     message.Append(text) && message.Append(std::string_view("' is not a valid integer value"));
  return Built(FailureKind::Conversion, 0, std::move(message), built);
}

Failure Failure::Io(std::uint32_t code) noexcept {
  Text message;
  const bool built = message.Append(IoErrorMessage(code).view());
  return Built(FailureKind::Io, code, std::move(message), built);
}

Failure Failure::Windows(std::string_view what, std::uint32_t code) noexcept {
  Text message;
  const bool built = message.Append(what) && message.Append(std::string_view(" (error ")) &&
                     message.Append(UnsignedToText(code).view()) && message.Append(')');
  return Built(FailureKind::Windows, code, std::move(message), built);
}

std::string_view Failure::message() const noexcept {
  return fixed_.empty() ? built_.view() : fixed_;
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
    default: message.Append("I/O error ") && message.Append(UnsignedToText(code).view()); break;
  }
  return message;
}

}  // namespace vex

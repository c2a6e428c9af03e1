// The module's failures, as values.
//
// A failure travels up the call chain as the result of every function on the way
// (core/result.h) until the one place that hands it to the host or to the user: the
// boundary thunk of a slot, or the settings dialog's window procedure. It carries
// the text that the user or the host sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/buffer.h"
#include "core/fixed_text.h"

namespace vex {

enum class FailureKind : std::uint8_t {
  OutOfMemory,  // a block that could not be had
  Conversion,   // a text that is not a valid integer
  Io,           // a failed file operation, with the system's error code
  Windows,      // another system call that failed, with its error code
};

class Failure {
 public:
  static Failure OutOfMemory() noexcept;
  // "'<text>' is not a valid integer value".
  static Failure Conversion(std::string_view text) noexcept;
  // The I/O error's message for the system's code (IoErrorMessage).
  static Failure Io(std::uint32_t code) noexcept;
  // "<what> (error <code>)".
  static Failure Windows(std::string_view what, std::uint32_t code) noexcept;
  // A system call that reports no error code; the message is the literal itself.
  template <std::size_t N>
  static Failure Windows(const char (&what)[N]) noexcept {
    return Failure(FailureKind::Windows, 0, std::string_view(what, N - 1));
  }

  Failure(Failure&&) noexcept = default;
  Failure& operator=(Failure&&) noexcept = default;

  FailureKind kind() const noexcept { return kind_; }
  std::uint32_t code() const noexcept { return code_; }
  // 8-bit text in the thread's ANSI code page, since it may quote a host reply or a
  // line of the settings file; followed by a zero. A message that could not be built
  // for want of memory is "Out of memory" (and the kind says so).
  std::string_view message() const noexcept;
  const char* c_str() const noexcept { return message().data(); }

 private:
  Failure(FailureKind kind, std::uint32_t code, std::string_view fixed) noexcept
      : kind_(kind), code_(code), fixed_(fixed) {}
  // Takes the built text, or becomes OutOfMemory when building it failed.
  static Failure Built(FailureKind kind, std::uint32_t code, Text text, bool built) noexcept;

  FailureKind kind_;
  std::uint32_t code_;
  std::string_view fixed_;  // a constant message; empty when the message is built
  Text built_;
};

// The message of an I/O error with this operating-system code: a text of the table,
// or "I/O error <code>".
FixedText<31> IoErrorMessage(std::uint32_t code) noexcept;

}  // namespace vex

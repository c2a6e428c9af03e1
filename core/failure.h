// The module's failures, as values.
//
// A failure travels up the call chain as the result of every function on the way
// (core/result.h) until the one place that hands it to the host or to the user: the
// boundary thunk of a slot, or the settings dialog's window procedure. It carries
// the text that the user or the host sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/fixed_text.h"

namespace vex {

enum class FailureKind : std::uint8_t {
  OutOfMemory,  // a block that could not be had
  Conversion,   // a text that is not a valid integer
  Io,           // a failed file operation, with the system's error code
  Windows,      // another system call that failed, with its error code
  HostLeft,     // the host let go of the work from inside one of its calls: told nobody
};

// Move-only, and one pointer wide, so that a Result that carries one costs little
// more than its value on the way up: the kind, code and message live in one block of
// their own, made only when something failed.
class Failure {
 public:
  static Failure OutOfMemory() noexcept { return Failure(&kOutOfMemory); }
  // "'<text>' is not a valid integer value".
  static Failure Conversion(std::string_view text) noexcept;
  // The I/O error's message for the system's code (IoErrorMessage).
  static Failure Io(std::uint32_t code) noexcept;
  // "<what> (error <code>)".
  static Failure Windows(std::string_view what, std::uint32_t code) noexcept;
  // A system call that reports no error code; the message is the literal itself.
  template <std::size_t N>
  static Failure Windows(const char (&what)[N]) noexcept {
    return Made(FailureKind::Windows, 0, {std::string_view(what, N - 1)});
  }
  // The work in hand ended because the host let go of it (detached, say) inside a
  // call the work made; the one that started the work drops it.
  static Failure HostLeft() noexcept;

  Failure(Failure&& other) noexcept : record_(other.record_) { other.record_ = &kOutOfMemory; }
  Failure& operator=(Failure&& other) noexcept {
    if (this != &other) {
      Free();
      record_ = other.record_;
      other.record_ = &kOutOfMemory;
    }
    return *this;
  }
  Failure(const Failure&) = delete;
  Failure& operator=(const Failure&) = delete;
  ~Failure() { Free(); }

  FailureKind kind() const noexcept { return record_->kind; }
  std::uint32_t code() const noexcept { return record_->code; }
  // 8-bit text in the thread's ANSI code page, since it may quote a host reply or a
  // line of the settings file; followed by a zero. A message that could not be built
  // for want of memory is "Out of memory" (and the kind says so).
  std::string_view message() const noexcept { return {record_->text, record_->length}; }
  const char* c_str() const noexcept { return record_->text; }

 private:
  struct Record {
    FailureKind kind;
    std::uint32_t code;
    std::size_t length;
    const char* text;  // the block's own text, after the record, or a constant
  };
  static const Record kOutOfMemory;

  explicit Failure(const Record* record) noexcept : record_(record) {}
  // A record of the pieces joined, or OutOfMemory when there is no block for it.
  static Failure Made(FailureKind kind, std::uint32_t code,
                      std::initializer_list<std::string_view> pieces) noexcept;
  // The test in line: a failure that was moved on holds the constant, so the compiler
  // sees that ending it frees nothing, on every step a failure takes up the chain.
  void Free() noexcept {
    if (record_ != &kOutOfMemory) FreeRecord();
  }
  void FreeRecord() noexcept;

  const Record* record_;  // never null
};

// The message of an I/O error with this operating-system code: a text of the table,
// or "I/O error <code>".
FixedText<31> IoErrorMessage(std::uint32_t code) noexcept;

}  // namespace vex

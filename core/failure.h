// The module's failures: an error that carries the text the user or the host sees.
// Thrown inside the module only; the boundary thunks turn them into a structured
// exception for the host (plugin/boundary.h).
#pragma once

#include <stdexcept>
#include <string>

namespace vex {

// Every failure of the module. The message is 8-bit text in the thread's ANSI code
// page, because it may quote a host reply or a line of the settings file.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not a valid integer.
class ConversionError : public Failure {
 public:
  explicit ConversionError(const std::string& text);
};

// A failed file operation, with the operating system's error code.
class IoError : public Failure {
 public:
  explicit IoError(unsigned long code);
  unsigned long code() const noexcept { return code_; }

 private:
  unsigned long code_;
};

// The message of an I/O error with this operating-system code.
std::string IoErrorMessage(unsigned long code);

}  // namespace vex

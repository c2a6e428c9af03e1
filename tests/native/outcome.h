// What the native tests compare of a step that can fail: its value, or its failure's
// kind, code and message, as one text, so that a failed expectation shows the whole
// outcome on both sides rather than a bare "false".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vex {

inline const char* KindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::OutOfMemory: return "OutOfMemory";
    case FailureKind::Conversion: return "Conversion";
    case FailureKind::Io: return "Io";
    case FailureKind::Windows: return "Windows";
    case FailureKind::HostLeft: return "HostLeft";
  }
  return "unknown kind";
}

// "Kind(code): message". The DLL hands the message to the host and to the user as a
// zero-terminated string, so one that c_str() does not end right after its text is
// marked and can never equal an expected outcome.
inline std::string Described(const Failure& failure) {
  std::string text = std::string(KindName(failure.kind())) + "(" + std::to_string(failure.code()) +
                     "): " + std::string(failure.message());
  const bool terminated =
      failure.c_str() == failure.message().data() && failure.c_str()[failure.message().size()] == '\0';
  if (!terminated) text += " [not followed by a zero]";
  return text;
}

inline std::string Outcome(const Result<std::int32_t>& result) {
  return result.ok() ? std::to_string(*result) : Described(result.failure());
}

inline std::string Outcome(const Status& status) {
  return status.ok() ? "ok" : Described(status.failure());
}

// The outcome of a reading that rejects `text`.
inline std::string ConversionOutcome(std::string_view text) {
  return "Conversion(0): '" + std::string(text) + "' is not a valid integer value";
}

}  // namespace vex

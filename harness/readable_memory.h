// Reading memory that another module handed over, which may not be there: every
// byte's page is asked first, so that a bad pointer is told rather than faulted on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vex {

// Whether every byte from `start` for `bytes` can be read, region by region.
bool CanRead(const void* start, std::size_t bytes);

// The null-terminated text at `text`, of at most `limit` units, when all of it and
// its zero can be read.
template <typename Char>
std::optional<std::basic_string<Char>> ReadableTerminated(const void* text, std::size_t limit) {
  if (!text) return std::nullopt;
  std::basic_string<Char> read;
  for (const auto* at = static_cast<const Char*>(text); read.size() < limit; ++at) {
    if (!CanRead(at, sizeof *at)) return std::nullopt;
    if (!*at) return read;
    read += *at;
  }
  return std::nullopt;
}

}  // namespace vex

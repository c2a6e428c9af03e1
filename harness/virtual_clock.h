// The module's clock, redirected through its GetLocalTime import: every reading the
// module takes returns the time set last. One virtual clock at a time per process;
// it must go before the module is unloaded.
#pragma once

#include <windows.h>

#include <memory>

#include "harness/import_patch.h"

namespace vex {

class VirtualClock {
 public:
  // Starts at 2026-12-23 12:00:00.000. Throws when the module does not import
  // GetLocalTime.
  explicit VirtualClock(HMODULE module);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  void Set(const SYSTEMTIME& now);
  void Set(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millisecond = 0);
  // Same day, another time.
  void SetTime(WORD hour, WORD minute, WORD second, WORD millisecond = 0);
  // Moves the clock by a number of milliseconds, across days if need be.
  void Advance(long long milliseconds);

  SYSTEMTIME Now() const;

 private:
  std::unique_ptr<ImportPatch> patch_;
};

}  // namespace vex

#include "harness/virtual_clock.h"

namespace vex {
namespace {

// An import entry needs a plain function, so the time it hands out is global.
SYSTEMTIME g_now;

void WINAPI VirtualGetLocalTime(SYSTEMTIME* now) {
  *now = g_now;
}

}  // namespace

VirtualClock::VirtualClock(HMODULE module)
    : patch_(std::make_unique<ImportPatch>(module, "GetLocalTime",
                                           reinterpret_cast<const void*>(VirtualGetLocalTime))) {
  Set(2026, 12, 23, 12, 0, 0);
}

VirtualClock::~VirtualClock() = default;

void VirtualClock::Set(const SYSTEMTIME& now) {
  g_now = now;
}

void VirtualClock::Set(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                       WORD millisecond) {
  g_now = SYSTEMTIME{year, month, 0, day, hour, minute, second, millisecond};
}

void VirtualClock::SetTime(WORD hour, WORD minute, WORD second, WORD millisecond) {
  Set(g_now.wYear, g_now.wMonth, g_now.wDay, hour, minute, second, millisecond);
}

// FILETIME counts 100 ns steps, so day, month and year carries come out right.
void VirtualClock::Advance(long long milliseconds) {
  FILETIME file_time;
  SystemTimeToFileTime(&g_now, &file_time);
  ULARGE_INTEGER ticks{{file_time.dwLowDateTime, file_time.dwHighDateTime}};
  ticks.QuadPart += static_cast<ULONGLONG>(milliseconds * 10'000);
  file_time = {ticks.LowPart, ticks.HighPart};
  FileTimeToSystemTime(&file_time, &g_now);
}

SYSTEMTIME VirtualClock::Now() const {
  return g_now;
}

}  // namespace vex

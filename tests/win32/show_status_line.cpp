// Draws the debug status line on the screen the way a host brings it about, for a
// picture of it.
//
//   show_status_line [seconds [extent-file]]
//
// Loads Vexlorin.dll from beside this program under the es-ES locale (a 24-hour
// clock without a leading zero), attaches a host whose downloads slow down, ticks
// "Debug info" in the settings dialog and raises events on a virtual clock until the
// governor stops the downloads at 14:05:00. The last line drawn is then
//   SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=14:06:00 StartForTime=60 Delay=10
//   StopTime=14:05:00 *Time*=14:05:00
// at the top-left corner. Once it has reached the screen, its extent ("width height",
// in pixels) goes to standard output and to the extent file if one is named; the
// program stays for `seconds` (default 5) so that the screen can be captured.
// Settings come from Vexlorin.ini in the current directory, or are the defaults.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture_report.h"
#include "dialog_driver.h"
#include "harness/plugin_library.h"
#include "harness/scripted_host.h"
#include "harness/virtual_clock.h"
#include "screen_spy.h"

namespace {

// Wine hands drawing on a screen context to the X server lazily: another call on the
// screen, and a moment, make it show.
SIZE FlushToTheScreen(const std::string& line) {
  HDC screen = GetDC(nullptr);
  const int right = GetSystemMetrics(SM_CXSCREEN) - 1, bottom = GetSystemMetrics(SM_CYSCREEN) - 1;
  SetPixel(screen, right, bottom, GetPixel(screen, right, bottom));
  SIZE extent{};
  GetTextExtentPoint32A(screen, line.data(), static_cast<int>(line.size()), &extent);
  ReleaseDC(nullptr, screen);
  GdiFlush();
  Sleep(1000);
  return extent;
}

void Report(SIZE extent, const char* extent_file) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld %ld\n", extent.cx, extent.cy);
  vextest::ReportForCapture(text, extent_file);
}

// One event a second: the downloads above the minimum of 5000 bytes per second, then
// below it, so that the governor stops them at 14:05:00.
void RaiseEventsUntilTheStop(IZVAddIn* plugin, vex::ScriptedHost& host, vex::VirtualClock& clock) {
  struct Reading {
    WORD minute, second;
    std::vector<long long> speeds;
  };
  const Reading readings[] = {
      {4, 57, {4100, 2300}}, {4, 58, {3500, 1900}}, {4, 59, {2600, 2500}}, {5, 0, {2000, 1120}}};
  for (const Reading& r : readings) {
    clock.SetTime(14, r.minute, r.second);
    host.ServeSpeeds(r.speeds);
    plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
  }
}

bool ShowTheLine(IZVAddIn* plugin, vex::ScriptedHost& host, vex::VirtualClock& clock,
                 const vextest::ScreenSpy& screen, int seconds, const char* extent_file) {
  if (!vextest::TickDebugInfo(plugin)) {
    std::fputs("show_status_line: the Debug info box could not be ticked\n", stderr);
    return false;
  }
  RaiseEventsUntilTheStop(plugin, host, clock);
  if (screen.drawn().empty()) {
    std::fputs("show_status_line: nothing was drawn\n", stderr);
    return false;
  }
  Report(FlushToTheScreen(screen.drawn().back().text), extent_file);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* extent_file = argc > 2 ? argv[2] : nullptr;
  // The module reads the time format of the thread that loads it.
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN), SORT_DEFAULT));
  vex::PluginLibrary library;
  vex::VirtualClock clock(library.module());
  vextest::ScreenSpy screen(library.module());  // draws for real, and keeps the line
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  plugin->lpVtbl->AttachHost(plugin, host.get());
  const bool shown = ShowTheLine(plugin, host, clock, screen, seconds, extent_file);
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->Release(plugin);
  return shown ? 0 : 1;
}

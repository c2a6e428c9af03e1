// Opens the settings dialog the way a host does, for a picture of it.
//
//   show_settings_dialog [seconds [rectangle-file]]
//
// Loads Vexlorin.dll from beside this program, attaches a host (the settings are
// read from Vexlorin.ini in the current directory, or are the defaults; nothing is
// written) and calls Configure. Once the dialog shows, its window rectangle
// ("left top width height", in desktop pixels) goes to standard output and to the
// rectangle file if one is named; after `seconds` (default 5) the dialog is closed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture_report.h"
#include "dialog_driver.h"
#include "harness/plugin_library.h"
#include "harness/scripted_host.h"

namespace {

HWND WaitForTheDialog() {
  for (int i = 0; i < 2000; ++i) {
    HWND dialog = FindWindowW(nullptr, vextest::kDialogCaption);
    if (dialog && IsWindowVisible(dialog)) return dialog;
    Sleep(5);
  }
  return nullptr;
}

void Report(HWND dialog, const char* rectangle_file) {
  RECT frame;
  GetWindowRect(dialog, &frame);
  char line[64];
  std::snprintf(line, sizeof line, "%ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
  vextest::ReportForCapture(line, rectangle_file);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* rectangle_file = argc > 2 ? argv[2] : nullptr;
  vex::PluginLibrary library;
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  plugin->lpVtbl->AttachHost(plugin, host.get());
  bool shown = false;
  std::thread closer([&] {
    HWND dialog = WaitForTheDialog();
    if (!dialog) return;
    shown = true;
    Report(dialog, rectangle_file);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  plugin->lpVtbl->Configure(plugin, nullptr);
  closer.join();
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->Release(plugin);
  if (!shown) std::fputs("the settings dialog did not show\n", stderr);
  return shown ? 0 : 1;
}

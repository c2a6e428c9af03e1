// Not a test of its own: settings_neighbours_tests starts it beside its own host, in
// one folder, as a second host whose user keeps saving. It attaches the plug-in
// there and saves through the dialog's OK, COUNT times, every slider at 1 and at 2 in
// turn.
//
//   save_repeatedly COUNT
//
// Exits with the number of saves that failed.
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "attached_plugin.h"
#include "dialog_driver.h"

namespace vextest {
namespace {

// 1 on every slider, or 2.
bool SaveAt(IZVAddIn* plugin, int position) {
  bool saved = false;
  Configure(plugin, [&](const Dialog& d) {
    for (Form1Control slider : {Form1Control::TrackBar1, Form1Control::TrackBar2, Form1Control::TrackBar3}) {
      d.Press(slider, VK_HOME);
      d.Press(slider, VK_RIGHT, position - 1);
      Eventually([&] { return d.Position(slider) == position; });
    }
    const std::optional<std::wstring> error = PressOk(d);
    saved = !error;
    if (saved) return;
    std::wcerr << L"save failed: " << *error << L"\n";
    d.Click(Form1Control::Button2);
    d.Ended();
  });
  return saved;
}

}  // namespace
}  // namespace vextest

int main(int argc, char** argv) {
  using namespace vextest;
  if (argc != 2) {
    std::cerr << "usage: save_repeatedly COUNT\n";
    return -1;
  }
  const int count = std::atoi(argv[1]);
  AttachedPlugin p;
  p.Attach();
  int failed = 0;
  for (int save = 0; save < count; ++save) failed += SaveAt(p.plugin, 1 + save % 2) ? 0 : 1;
  return failed;
}

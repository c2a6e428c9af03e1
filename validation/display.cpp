#include "validation/display.h"

#include <windows.h>

#include "win/unique.h"

namespace vex::validate {

// Asked once: a process without a display cannot make a window at all.
bool CanShowWindows() {
  static const bool can = [] {
    const unique_hwnd probe(
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    return static_cast<bool>(probe);
  }();
  return can;
}

}  // namespace vex::validate

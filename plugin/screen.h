// The device context of the whole screen on which the status line is drawn.
#pragma once

#include <windows.h>

#include <string_view>

namespace vex {

// Taken at attach, given back at detach. Deliberately not given back at unload:
// at process exit DllMain must not call into user32, and a host that unloads
// without detaching has already lost track of the plug-in.
class ScreenDc {
 public:
  // Takes a fresh context; one still held from an attach without detach is given
  // back first, so repeated attaches do not leak contexts.
  void Take() noexcept;
  void GiveBack() noexcept;
  void Draw(std::string_view line) const noexcept;

 private:
  HDC dc_ = nullptr;
};

}  // namespace vex

// Watches what the module does with the screen, through its imports: every TextOutA
// (context, place, bytes) and the balance of GetDC and ReleaseDC.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness/import_patch.h"

namespace vextest {

struct TextOutCall {
  HDC dc;
  int x, y;
  std::string text;  // exactly the bytes passed, `count` of them
  int count;
};

class ScreenSpy {
 public:
  // Draws for real too unless `pass_through` is false.
  explicit ScreenSpy(HMODULE module, bool pass_through = true);
  ~ScreenSpy();

  const std::vector<TextOutCall>& drawn() const;
  int contexts_taken() const;
  int contexts_released() const;
  HDC last_context() const;

 private:
  vex::ImportPatch text_out_, get_dc_, release_dc_;
};

}  // namespace vextest

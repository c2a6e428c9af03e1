#include "plugin/screen.h"

#include <climits>

namespace vex {

void ScreenDc::Take() noexcept {
  GiveBack();
  dc_ = GetDC(nullptr);
}

void ScreenDc::GiveBack() noexcept {
  if (dc_) ReleaseDC(nullptr, dc_);
  dc_ = nullptr;
}

void ScreenDc::Draw(std::string_view line) const noexcept {
  // The context's own font, colours and alignment apply; the result is not looked at.
  const int length = line.size() > INT_MAX ? INT_MAX : static_cast<int>(line.size());
  TextOutA(dc_, 0, 0, line.data(), length);
}

}  // namespace vex

// Unit1: TForm1, the settings dialog, built from its form description.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "core/governor.h"
#include "win/form_window.h"
#include "win/unique.h"

namespace vex {

// The controls' window ids, in the order the form declares its fields. They are
// fixed, so that whatever drives the dialog from outside finds the controls by them.
// None is IDOK or IDCANCEL: the dialog manager's Enter and Escape commands must not
// pass for a control's.
enum class Form1Control : int {
  TrackBar1 = 101,
  TrackBar2,
  Label1,
  Label2,
  Label3,
  Label4,
  Button1,
  Button2,
  TrackBar3,
  Label5,
  Label6,
  CheckBox1,
};

class TForm1 {
 public:
  // Creates the window hidden, with no owner; FormCreate runs last. The form works on
  // `settings` while it lives: the check box acts at once, OK saves the sliders.
  explicit TForm1(GovernorSettings& settings);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Disables the thread's other windows, shows the form and runs its message loop
  // until a handler ends it; the windows are enabled again before it returns. Returns
  // the exit code of a quit request that ended the loop.
  std::optional<int> ShowModal();

  HWND TrackBar1 = nullptr;
  HWND TrackBar2 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND Label4 = nullptr;
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;
  HWND TrackBar3 = nullptr;
  HWND Label5 = nullptr;
  HWND Label6 = nullptr;
  HWND CheckBox1 = nullptr;

  void TrackBar3Change();
  void TrackBar2Change();
  void TrackBar1Change();
  void Button2Click();
  void Button1Click();
  void CheckBox1Click();
  void FormCreate();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  LRESULT Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Command(WORD id, WORD code, HWND control);
  bool Activate(HWND window, WORD state);
  void Fire(HWND control);
  void End();
  std::vector<HWND> ControlsInTabOrder() const;

  GovernorSettings& settings_;
  ui::WindowClass window_class_;  // registered before the window, unregistered after it
  unique_hfont font_;             // outlives the controls that use it
  HWND focus_ = nullptr;          // the control to focus when the form is activated
  bool ended_ = false;
  unique_hwnd window_;  // last: destroyed first, while the rest still serves its messages
};

// Shows the settings dialog modally on the calling thread and returns once it has
// been closed and destroyed.
void ShowSettingsDialog(GovernorSettings& settings);

}  // namespace vex

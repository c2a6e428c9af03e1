// The settings dialog: the form TForm1, built from its form description.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <optional>

#include "core/governor.h"
#include "core/result.h"
#include "win/form_window.h"
#include "win/unique.h"

namespace vex {

// The controls' window ids, in the order the form declares its fields. They are
// observable and fixed: whatever drives the dialog from outside finds the controls by
// them, and the names are the form's own. None is IDOK or IDCANCEL: the dialog
// manager's Enter and Escape commands must not pass for a control's.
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

// The controls that take the keyboard focus, one per tab stop.
inline constexpr std::size_t kForm1TabStops = 6;

class TForm1 {
 public:
  // The form works on `settings` while it lives: the check box acts at once, OK saves
  // the sliders. Create makes its window.
  explicit TForm1(GovernorSettings& settings) noexcept : settings_(settings) {}
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creates the window hidden, with no owner; FormCreate runs last.
  Status Create() noexcept;

  // Disables the thread's other windows, shows the form and runs its message loop
  // until a handler ends it; the windows are enabled again before it returns. Returns
  // the exit code of a quit request that ended the loop.
  Result<std::optional<int>> ShowModal() noexcept;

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

  // The handlers; a failure is shown to the user in the error box.
  Status TrackBar3Change() noexcept;
  Status TrackBar2Change() noexcept;
  Status TrackBar1Change() noexcept;
  Status Button2Click() noexcept;
  Status Button1Click() noexcept;
  Status CheckBox1Click() noexcept;
  Status FormCreate() noexcept;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  Result<LRESULT> Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  Status Command(WORD id, WORD code, HWND control) noexcept;
  bool Activate(HWND window, WORD state) noexcept;
  Status Fire(HWND control) noexcept;
  void End() noexcept;
  std::array<HWND, kForm1TabStops> ControlsInTabOrder() const noexcept;

  GovernorSettings& settings_;
  std::optional<ui::WindowClass> window_class_;  // registered before the window, unregistered after it
  unique_hfont font_;                            // outlives the controls that use it
  HWND focus_ = nullptr;                         // the control to focus when the form is activated
  bool ended_ = false;
  unique_hwnd window_;  // last: destroyed first, while the rest still serves its messages
};

// Shows the settings dialog modally on the calling thread and returns once it has
// been closed and destroyed. Fails when the dialog cannot be made; what fails while it
// is open is shown to the user there.
Status ShowSettingsDialog(GovernorSettings& settings) noexcept;

}  // namespace vex

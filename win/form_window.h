// One-purpose wrappers over the Win32 pieces a form is built from: its window class,
// a fixed dialog frame sized by its client area, the controls, and a modal loop.
// Places and sizes are pixels throughout; nothing is scaled. A failure names the
// piece of the dialog that could not be made and the system's error code; what the
// dialog is for is its owner's to say.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/buffer.h"
#include "core/result.h"
#include "win/unique.h"

namespace vex::ui {

enum class ControlKind { Label, TrackBar, PushButton, CheckBox };

// A place and size in client pixels.
struct Bounds {
  int left, top, width, height;
};

// A label of this width takes the width of its text whenever the text is set.
inline constexpr int kWidthOfText = 0;

// A window class of this module, registered while its owner lives. A class that is
// still registered (a form opened inside another) is reused; unregistering fails
// silently while a window of the class exists, and the outermost owner unregisters it.
class WindowClass {
 public:
  static Result<WindowClass> Register(const wchar_t* name, WNDPROC procedure) noexcept;
  WindowClass(WindowClass&& other) noexcept;
  WindowClass& operator=(WindowClass&&) = delete;
  ~WindowClass();

 private:
  explicit WindowClass(const wchar_t* name) noexcept : name_(name) {}

  const wchar_t* name_;  // null once moved from
};

// A font whose characters (without internal leading) are `character_height` pixels
// high, in the default character set.
Result<unique_hfont> CreatePixelFont(const wchar_t* face, int character_height) noexcept;

// A hidden top-level window with a fixed dialog frame, a close box and no minimise or
// maximise box, whose client area has exactly `client` size, centred on the desktop.
// `creation_data` arrives with WM_NCCREATE.
Result<unique_hwnd> CreateDialogFrame(const wchar_t* class_name, const wchar_t* caption, SIZE client,
                                      void* creation_data) noexcept;

// A visible child control with the parent's font; a label sized to its text gets its
// width when its text is set.
Result<HWND> CreateControl(HWND parent, ControlKind kind, int id, const Bounds& bounds, const wchar_t* text,
                           bool tab_stop, HFONT font) noexcept;

// Keyboard focus visits tab stops in z-order: this puts the controls first, in order.
void SetTabOrder(const HWND* controls, std::size_t count) noexcept;

struct TrackBarRange {
  int minimum, maximum;
  int line, page;  // the arrow keys' and the page keys' steps
  int tick_frequency;
};
void SetUpTrackBar(HWND track_bar, const TrackBarRange& range) noexcept;
std::int32_t TrackBarPosition(HWND track_bar) noexcept;
// No notification follows, as with every programmatic move of a trackbar.
void SetTrackBarPosition(HWND track_bar, std::int32_t position) noexcept;

// Sets the label's text; a label keeps its place and height and takes its text's width.
void SetLabelText(HWND label, const wchar_t* text) noexcept;

bool IsChecked(HWND check_box) noexcept;
// Returns whether the state changed; no click notification follows.
bool SetChecked(HWND check_box, bool checked) noexcept;

// While it lives, the calling thread's visible and enabled top-level windows, other
// than `except`, are disabled: the form is modal to them.
class ThreadWindowsDisabled {
 public:
  ThreadWindowsDisabled() noexcept = default;
  ~ThreadWindowsDisabled();  // enables again those that still exist
  ThreadWindowsDisabled(const ThreadWindowsDisabled&) = delete;
  ThreadWindowsDisabled& operator=(const ThreadWindowsDisabled&) = delete;

  // Disables them all, or none when there is no memory to remember them.
  Status Disable(HWND except) noexcept;

 private:
  Buffer<HWND> windows_;
};

// Runs the calling thread's message loop, with dialog keyboard navigation for
// `window`, until `ended` is set. A quit request ends the loop too: its exit code is
// returned, so that it can be posted again once the window is gone and the host's own
// loop sees it.
std::optional<int> RunModalLoop(HWND window, const bool& ended) noexcept;

}  // namespace vex::ui

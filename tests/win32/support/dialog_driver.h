// Drives the real settings dialog from a second thread, as a person would: finds it
// by its caption, posts keys and clicks, reads back what it shows.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "abi/ZVPluginIntf.h"
#include "settings/settings_dialog.h"

#include "vexlorin_version.h"

namespace vextest {

using vex::Form1Control;

inline constexpr wchar_t kDialogCaption[] = L"Setings Vexlorin " VEXLORIN_VERSION_WIDE;
inline constexpr wchar_t kDialogClass[] = L"TForm1";

// What another thread brings about, within five seconds.
bool Eventually(const std::function<bool()>& condition);

// The settings dialog among the thread's own windows (shown, for ShownDialog), so that
// the dialogs of other test programs running at the same time on the same desktop are
// never taken for it.
HWND DialogOf(DWORD thread);
HWND ShownDialog(DWORD thread);

std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);

struct Box {
  int left, top, width, height;
  bool operator==(const Box& other) const {
    return left == other.left && top == other.top && width == other.width && height == other.height;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "(" << box.left << ", " << box.top << "; " << box.width << " by " << box.height << ")";
}

// The dialog as the driving thread sees it.
class Dialog {
 public:
  Dialog(HWND window, DWORD thread) : window_(window), thread_(thread) {}

  HWND window() const { return window_; }
  HWND operator[](Form1Control id) const { return GetDlgItem(window_, static_cast<int>(id)); }
  std::wstring Text(Form1Control id) const { return WindowText((*this)[id]); }
  int Position(Form1Control id) const {
    return static_cast<int>(SendMessageW((*this)[id], TBM_GETPOS, 0, 0));
  }
  bool Checked() const {
    return SendMessageW((*this)[Form1Control::CheckBox1], BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  Box Place(Form1Control id) const {
    RECT rect;
    GetWindowRect((*this)[id], &rect);
    MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread_, &info);
    return info.hwndFocus;
  }

  // Keys as the keyboard delivers them to the focused control.
  void Press(HWND control, UINT key, int times = 1) const {
    for (int i = 0; i < times; ++i) {
      PostMessageW(control, WM_KEYDOWN, key, 1);
      PostMessageW(control, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    }
  }
  void Press(Form1Control id, UINT key, int times = 1) const { Press((*this)[id], key, times); }
  // Tab until the control has the focus.
  bool TabTo(Form1Control id) const {
    for (int i = 0; i < 6 && Focus() != (*this)[id]; ++i) {
      HWND from = Focus();
      Press(from, VK_TAB);
      if (!Eventually([&] { return Focus() != from; })) return false;
    }
    return Focus() == (*this)[id];
  }
  void Click(Form1Control id) const { PostMessageW((*this)[id], BM_CLICK, 0, 0); }
  void Close() const { PostMessageW(window_, WM_CLOSE, 0, 0); }

  bool Ended() const {
    return Eventually([&] { return !IsWindow(window_); });
  }
  // A message box the dialog owns, once it shows.
  HWND ErrorBox() const;
  // The message box the dialog owns, if it shows now.
  HWND ShownErrorBox() const;

 private:
  HWND window_;
  DWORD thread_;
};

// Calls Configure on this thread while `drive` works the dialog on a second thread,
// from the moment the dialog shows. `drive` must end the dialog itself.
void Configure(IZVAddIn* plugin, const std::function<void(const Dialog&)>& drive);
// The same for a Configure that may fail before its dialog shows: `drive` runs only
// if it does. Returns whether it showed.
bool ConfigureIfItShows(IZVAddIn* plugin, const std::function<void(const Dialog&)>& drive);

// Ticks the dialog's check box, which alone sets DebugInfo, and leaves by Cancel.
// Returns whether the box showed ticked and the dialog ended.
bool TickDebugInfo(IZVAddIn* plugin);

// Presses OK. Returns the text of the error box that it brought up, which is then
// dismissed and the dialog left open; nothing when OK ended the dialog.
std::optional<std::wstring> PressOk(const Dialog& d);

// Moves every slider to one end with `key`: VK_HOME puts them at 1, VK_END at 100.
void PutSlidersAt(const Dialog& d, UINT key);

// Opens the dialog, puts the sliders at one end with `key` and presses OK. Returns the
// text of the error box that OK brought up (then dismissed, and the dialog cancelled),
// or nothing when the dialog ended by itself.
std::optional<std::wstring> SaveSlidersAt(IZVAddIn* plugin, UINT key);

}  // namespace vextest

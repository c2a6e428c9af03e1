/*
 * Runs the plug-in's Configure on the calling thread while a second thread finds the dialog among
 * that thread's windows and works it. Keys and clicks are posted, not sent, so they take effect
 * later; Eventually polls for the result before the next step. PressOk, PutSlidersAt and
 * SaveSlidersAt are built from these pieces, and what goes wrong is reported to the running test.
 */
#include "dialog_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vextest {
namespace {

struct BoxSearch {
  HWND owner, found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  if (ClassOf(window) != L"#32770" || GetWindow(window, GW_OWNER) != search->owner ||
      !IsWindowVisible(window)) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

struct DialogSearch {
  bool shown_only;
  HWND found;
};

// By its class, which asks the window nothing: reading another thread's window text
// sends it a message, which a thread that is not serving messages never answers.
BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  if (ClassOf(window) != kDialogClass || (search->shown_only && !IsWindowVisible(window))) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindDialogOf(DWORD thread, bool shown_only) {
  DialogSearch search{shown_only, nullptr};
  EnumThreadWindows(thread, FindDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

HWND DialogOf(DWORD thread) {
  return FindDialogOf(thread, false);
}

HWND ShownDialog(DWORD thread) {
  return FindDialogOf(thread, true);
}

bool Eventually(const std::function<bool()>& condition) {
  // 1000 waits of 5 ms make about five seconds; the condition is checked once more after the last.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    Sleep(5);
  }
  return condition();
}

std::wstring WindowText(HWND window) {
  // Leaves room for the terminating null: a title of 3 characters gets 4, and resize then cuts it
  // to the 3 copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

HWND Dialog::ShownErrorBox() const {
  BoxSearch search{window_, nullptr};
  EnumThreadWindows(thread_, FindBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND Dialog::ErrorBox() const {
  HWND box = nullptr;
  Eventually([&] { return (box = ShownErrorBox()) != nullptr; });
  return box;
}

bool ConfigureIfItShows(IZVAddIn* plugin, const std::function<void(const Dialog&)>& drive) {
  // The dialog is looked for among this thread's windows, so Configure must run here and not on
  // the driver.
  const DWORD thread = GetCurrentThreadId();
  std::atomic<bool> returned{false};
  bool shown = false;
  std::thread driver([&] {
    HWND window = nullptr;
    // The returned flag ends the wait early when Configure comes back without a dialog.
    Eventually([&] { return (window = ShownDialog(thread)) != nullptr || returned; });
    if (!window) return;
    shown = true;
    SendMessageW(window, WM_NULL, 0, 0);  // returns once the dialog's loop runs
    const Dialog dialog(window, thread);
    drive(dialog);
    if (IsWindow(window)) {
      ADD_FAILURE() << "the dialog was left open";
      // Each pass posts OK to one box; the loop ends once the dialog is gone or no box shows in
      // time.
      while (HWND box = IsWindow(window) ? dialog.ErrorBox() : nullptr)
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      dialog.Close();
      dialog.Ended();
    }
  });
  plugin->lpVtbl->Configure(plugin, nullptr);
  returned = true;
  // shown is a plain bool, so it may be read only after the join.
  driver.join();
  return shown;
}

void Configure(IZVAddIn* plugin, const std::function<void(const Dialog&)>& drive) {
  if (!ConfigureIfItShows(plugin, drive)) ADD_FAILURE() << "the dialog did not show";
}

bool TickDebugInfo(IZVAddIn* plugin) {
  bool ticked = false, ended = false;
  Configure(plugin, [&](const Dialog& d) {
    d.Click(Form1Control::CheckBox1);
    // Click only posts, so the tick is awaited before Cancel is pressed.
    ticked = Eventually([&] { return d.Checked(); });
    d.Click(Form1Control::Button2);
    ended = d.Ended();
  });
  return ticked && ended;
}

std::optional<std::wstring> PressOk(const Dialog& d) {
  d.Click(Form1Control::Button1);
  HWND box = nullptr;
  // OK either ends the dialog or brings up a box, so the wait stops at whichever comes first.
  EXPECT_TRUE(Eventually([&] { return !IsWindow(d.window()) || (box = d.ShownErrorBox()) != nullptr; }));
  if (!box) return std::nullopt;
  std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
  // The text is read first, since this click destroys the box.
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(Eventually([&] { return !IsWindow(box); }));
  return text;
}

void PutSlidersAt(const Dialog& d, UINT key) {
  // Any key other than VK_HOME is expected to lead to 100.
  const int position = key == VK_HOME ? 1 : 100;
  for (Form1Control slider : {Form1Control::TrackBar1, Form1Control::TrackBar2, Form1Control::TrackBar3}) {
    d.Press(slider, key);
    EXPECT_TRUE(Eventually([&] { return d.Position(slider) == position; }));
  }
}

std::optional<std::wstring> SaveSlidersAt(IZVAddIn* plugin, UINT key) {
  std::optional<std::wstring> error;
  Configure(plugin, [&](const Dialog& d) {
    PutSlidersAt(d, key);
    error = PressOk(d);
    if (!error) return;  // saved: the dialog ended
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
  return error;
}

}  // namespace vextest

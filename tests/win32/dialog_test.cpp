// The settings dialog, used as a person would use it. Configure runs on the test's
// thread; a second thread finds the dialog by its caption, presses keys and buttons
// by posting the messages the keyboard and mouse would bring, and reads back what the
// dialog shows. The settings go in through "Vexlorin.ini" before the attach and come
// out through the file and the governor's behaviour afterwards.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "harness/stack_probe.h"
#include "read_only_file.h"
#include "screen_spy.h"
#include "settings/settings_dialog.h"
#include "temp_dir.h"

namespace vextest {
namespace {

using vex::Arg;
using vex::ArgumentBytesRemoved;

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";
constexpr Form1Control kSliders[] = {Form1Control::TrackBar1, Form1Control::TrackBar2,
                                     Form1Control::TrackBar3};
// Runs parallel to kSliders: one index names a slider, the label with its value and the setting's
// line in the file. Label5 is a caption, hence the step from Label4 to Label6.
constexpr Form1Control kValueLabels[] = {Form1Control::Label3, Form1Control::Label4, Form1Control::Label6};

LONG Style(HWND window) {
  return GetWindowLongW(window, GWL_STYLE);
}

// Measures the text in the control's own font, which is the width a label sized to its text must
// have. A fixed number would not do, since the width depends on the font the system supplies.
int TextWidth(HWND control, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(screen, text.data(), static_cast<int>(text.size()), &size);
  // The font belongs to the control, so it is only taken out of the device context again before
  // that is released, and not deleted.
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return size.cx;
}

// The dialog's plug-in with its settings file written first, then attached.
struct Opened {
  // The three lines are the pause in seconds, the minimum speed in thousands and the start delay
  // in seconds. With no text no file is written, and with attach false the settings stay at zero.
  explicit Opened(const std::optional<std::string>& file = "60\r\n5\r\n10\r\n", bool attach = true) {
    if (file) WriteWholeFile(kSettingsFile, *file);
    if (attach) p.Attach();
  }
  // Declared before the plug-in, so it is built first and destroyed last: the plug-in is gone
  // before its directory is.
  TempDirectory directory;
  AttachedPlugin p;
};

// The one slot the object tests cannot call without a dialog to close.
TEST(SettingsDialog, ConfigureRemovesItsEightArgumentBytes) {
  Opened opened;
  // Configure does not return while the dialog is open, so the thread that closes it has to run
  // beforehand. The thread id is captured here because inside the lambda GetCurrentThreadId would
  // name the helper thread.
  std::thread closer([configuring = GetCurrentThreadId()] {
    HWND dialog = nullptr;
    EXPECT_TRUE(Eventually([&] { return (dialog = ShownDialog(configuring)) != nullptr; }));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  IZVAddIn* plugin = opened.p.plugin;
  // Calls the slot through its bare address with two arguments of four bytes each, the object and
  // a zero, and gets back how many bytes the callee took off the stack.
  EXPECT_EQ(ArgumentBytesRemoved(reinterpret_cast<const void*>(plugin->lpVtbl->Configure), {Arg(plugin), 0}),
            8);
  closer.join();
  EXPECT_TRUE(opened.p.failures.Take().empty());
}

TEST(SettingsDialog, HasItsFrameControlsTextsAndFont) {
  Opened opened;
  struct Look {
    const char* name;
    Form1Control id;
    const wchar_t* window_class;
    Box place;  // width 0: the width of its text
    const wchar_t* text;
  };
  // The file holds 60, 5 and 10; the speed label shows a thousand times its setting, hence "5000".
  const Look looks[] = {
      {"Label1", Form1Control::Label1, L"Static", {16, 8, 183, 13}, L"Пауза между закачками в секундах"},
      {"Label3", Form1Control::Label3, L"Static", {208, 8, 0, 13}, L"60"},
      {"TrackBar1", Form1Control::TrackBar1, TRACKBAR_CLASSW, {8, 24, 585, 33}, L""},
      {"Label2", Form1Control::Label2, L"Static", {16, 64, 167, 13}, L"Минимальная скорость в байтах"},
      {"Label4", Form1Control::Label4, L"Static", {200, 64, 0, 13}, L"5000"},
      {"TrackBar2", Form1Control::TrackBar2, TRACKBAR_CLASSW, {8, 80, 585, 33}, L""},
      {"Label5",
       Form1Control::Label5,
       L"Static",
       {24, 120, 511, 13},
       L"Время при котором программа не будет проверять скорость закачек при первом старте (раскачка)"},
      {"Label6", Form1Control::Label6, L"Static", {552, 120, 0, 13}, L"10"},
      {"TrackBar3", Form1Control::TrackBar3, TRACKBAR_CLASSW, {13, 136, 585, 33}, L""},
      {"CheckBox1", Form1Control::CheckBox1, L"Button", {16, 192, 97, 17}, L"Debug info"},
      {"Button1",
       Form1Control::Button1,
       L"Button",
       {408, 192, 75, 25},
       L"\u041E\u041A"},  // Cyrillic capitals
      {"Button2", Form1Control::Button2, L"Button", {496, 192, 75, 25}, L"Отмена"},
  };
  Configure(opened.p.plugin, [&](const Dialog& d) {
    HWND window = d.window();
    EXPECT_EQ(WindowText(window), kDialogCaption);
    RECT client;
    GetClientRect(window, &client);
    // The width is also where TrackBar3 ends: 13 + 585 = 598.
    EXPECT_EQ(client.right, 598);
    EXPECT_EQ(client.bottom, 233);
    // The mask includes the styles that must be absent, so equality also rules out a sizing border
    // and the minimize and maximize boxes.
    EXPECT_EQ(Style(window) & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              WS_CAPTION | WS_SYSMENU)
        << "a fixed frame with a close box only";
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    RECT frame;
    GetWindowRect(window, &frame);
    // In a centred window the left and right edges add up to the screen's width: 604 pixels on
    // 1024 span 210 to 814, which makes 1024. With a width of 605 the margins cannot be equal and
    // the sum is off by 1, which the tolerance allows.
    EXPECT_NEAR(frame.left + frame.right, GetSystemMetrics(SM_CXVIRTUALSCREEN), 1) << "centred across";
    EXPECT_NEAR(frame.top + frame.bottom, GetSystemMetrics(SM_CYVIRTUALSCREEN), 1) << "centred down";

    for (const Look& look : looks) {
      SCOPED_TRACE(look.name);
      HWND control = d[look.id];
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(ClassOf(control), look.window_class);
      Box expected = look.place;
      if (expected.width == 0) expected.width = TextWidth(control, look.text);
      EXPECT_EQ(d.Place(look.id), expected);
      EXPECT_EQ(WindowText(control), look.text);
      if (*look.text) {  // a trackbar draws no text and keeps no font
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");
        EXPECT_EQ(font.lfHeight, -11) << "a character height of 11 pixels";
        EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
      }
      const LONG style = Style(control);
      // Both sides are wide character pointers; the string_view makes this compare the characters
      // and not the addresses.
      if (look.window_class == std::wstring_view(L"Static")) {
        EXPECT_FALSE(style & WS_TABSTOP);
        EXPECT_TRUE((style & SS_TYPEMASK) == SS_LEFT || (style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP)
            << "left-aligned";
      }
    }
    for (Form1Control slider : kSliders) {
      SCOPED_TRACE(static_cast<int>(slider));
      HWND bar = d[slider];
      EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), 1);
      EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMAX, 0, 0), 100);
      EXPECT_EQ(SendMessageW(bar, TBM_GETLINESIZE, 0, 0), 1);
      EXPECT_EQ(SendMessageW(bar, TBM_GETPAGESIZE, 0, 0), 2);
      // The count includes the marks at both ends, so a range of 1 to 100 with a tick at each
      // value has 100.
      EXPECT_EQ(SendMessageW(bar, TBM_GETNUMTICS, 0, 0), 100) << "a tick at every value";
      // TBS_HORZ and TBS_BOTTOM are both zero and cannot be tested for; the absence of their
      // opposites shows them.
      EXPECT_EQ(Style(bar) & (TBS_VERT | TBS_TOP | TBS_BOTH | TBS_NOTICKS), 0) << "horizontal, ticks below";
    }
    EXPECT_EQ(Style(d[Form1Control::Button1]) & BS_TYPEMASK, BS_PUSHBUTTON) << "not a default button";
    EXPECT_EQ(Style(d[Form1Control::Button2]) & BS_TYPEMASK, BS_PUSHBUTTON) << "not a default button";
    EXPECT_EQ(Style(d[Form1Control::CheckBox1]) & BS_TYPEMASK, BS_AUTOCHECKBOX);
    EXPECT_FALSE(d.Checked());
    // The dialog is modal and Configure waits for it, so the callback has to close it itself;
    // otherwise the test's thread would stay in the dialog's loop.
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
}

TEST(SettingsDialog, TabMovesTheFocusInTabOrder) {
  Opened opened;
  Configure(opened.p.plugin, [&](const Dialog& d) {
    EXPECT_TRUE(Eventually([&] { return d.Focus() == d[Form1Control::TrackBar1]; })) << "tab order 0 first";
    // The order is not that of the layout: TrackBar3 lies above the buttons but follows them. The
    // sixth Tab wraps round to TrackBar1.
    const Form1Control order[] = {Form1Control::TrackBar2, Form1Control::Button1,   Form1Control::Button2,
                                  Form1Control::TrackBar3, Form1Control::CheckBox1, Form1Control::TrackBar1};
    for (Form1Control next : order) {
      SCOPED_TRACE(static_cast<int>(next));
      d.Press(d.Focus(), VK_TAB);
      // The key is only posted, so the focus moves some time later. Without this wait the next
      // round could send its Tab to the control that is just losing the focus.
      EXPECT_TRUE(Eventually([&] { return d.Focus() == d[next]; }));
    }
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
}

TEST(SettingsDialog, SlidersAndLabelsShowTheSettingsWithinTheirRange) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: Configure before any attach
    int positions[3];
    const wchar_t* labels[3];
  };
  // Settings outside 1 to 100 move to the nearer end: 500 stands at 100 and shows "100000", while
  // -7 and 0 stand at 1. In the row of ones setting the sliders moves nothing, yet the labels must
  // still show their values.
  const Case cases[] = {
      {"the defaults", "60\r\n5\r\n10\r\n", {60, 5, 10}, {L"60", L"5000", L"10"}},
      {"below and above the range", "0\r\n500\r\n-7\r\n", {1, 100, 1}, {L"1", L"100000", L"1"}},
      {"where the sliders stand before they are set", "1\r\n1\r\n1\r\n", {1, 1, 1}, {L"1", L"1000", L"1"}},
      {"before any attach: the settings are zero", std::nullopt, {1, 1, 1}, {L"1", L"1000", L"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The presence of a file also decides whether to attach, so the last row opens the dialog on
    // settings that were not read from anywhere.
    Opened opened(c.file, c.file.has_value());
    Configure(opened.p.plugin, [&](const Dialog& d) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.Position(kSliders[i]), c.positions[i]);
        EXPECT_EQ(d.Text(kValueLabels[i]), c.labels[i]);
      }
      d.Click(Form1Control::Button2);
      EXPECT_TRUE(d.Ended());
    });
  }
}

// The settings 500, 500 and 0 put the sliders at 100, 100 and 1. Opening the dialog must not
// change the settings themselves: Cancel leaves 500 in place, while OK takes over the slider
// positions even though no slider was moved.
TEST(SettingsDialog, CancelKeepsSettingsOutsideTheRangeAndOkSavesThemWithin) {
  struct Case {
    const char* name;
    Form1Control button;
    std::string file;
    int settings[3];
  };
  const Case cases[] = {
      {"Cancel", Form1Control::Button2, "500\r\n500\r\n0\r\n", {500, 500, 0}},
      {"OK", Form1Control::Button1, "100\r\n100\r\n1\r\n", {100, 100, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened("500\r\n500\r\n0\r\n");
    Configure(opened.p.plugin, [&](const Dialog& d) {
      d.Click(c.button);
      EXPECT_TRUE(d.Ended());
    });
    EXPECT_EQ(FileContent(kSettingsFile), c.file);
    // The file shows what was stored and this probe what the running plug-in goes by; an empty
    // text means that it behaves according to the three values.
    EXPECT_EQ(ProbeSettings(opened.p, c.settings[0], c.settings[1], c.settings[2]), "");
    EXPECT_TRUE(opened.p.failures.Take().empty());
  }
}

TEST(SettingsDialog, KeysMoveTheSlidersAndOkSavesTheirPositions) {
  struct Case {
    const char* name;
    std::vector<UINT> keys[3];  // for TrackBar1, 2 and 3, from 60, 5 and 10
    int positions[3];
    const wchar_t* labels[3];
    bool enter_on_ok;  // else a click
    std::string file;
  };
  // A page is 2 and a line is 1, so from 10 the thirteen pages reach 36 and the last key 37.
  std::vector<UINT> thirteen_pages_and_a_line(13, VK_NEXT);
  thirteen_pages_and_a_line.push_back(VK_RIGHT);
  // In the first row page up takes TrackBar1 from 60 to 58 and the left arrow to 57; End and Home
  // go to the ends of the range, 100 and 1.
  const Case cases[] = {
      {"page up, left, end",
       {{VK_PRIOR, VK_LEFT}, {VK_END}, {}},
       {57, 100, 10},
       {L"57", L"100000", L"10"},
       false,
       "57\r\n100\r\n10\r\n"},
      {"end, home, page down, right",
       {{VK_END}, {VK_HOME}, thirteen_pages_and_a_line},
       {100, 1, 37},
       {L"100", L"1000", L"37"},
       true,
       "100\r\n1\r\n37\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened;
    Configure(opened.p.plugin, [&](const Dialog& d) {
      for (int i = 0; i < 3; ++i) {
        for (UINT key : c.keys[i]) d.Press(kSliders[i], key);
        // The keys were only posted, so the slider's final position is awaited before the label's
        // text and width are read.
        EXPECT_TRUE(Eventually([&] { return d.Position(kSliders[i]) == c.positions[i]; })) << i;
        EXPECT_EQ(d.Text(kValueLabels[i]), c.labels[i]);
        EXPECT_EQ(d.Place(kValueLabels[i]).width, TextWidth(d[kValueLabels[i]], c.labels[i]))
            << "sized to its text";
      }
      if (c.enter_on_ok) {
        // Neither button is a default button, so Enter presses OK only when OK has the focus; Tab
        // has to take it there first.
        ASSERT_TRUE(d.TabTo(Form1Control::Button1));
        d.Press(Form1Control::Button1, VK_RETURN);
      } else {
        d.Click(Form1Control::Button1);
      }
      EXPECT_TRUE(d.Ended());
    });
    EXPECT_EQ(FileContent(kSettingsFile), c.file);
    EXPECT_EQ(ProbeSettings(opened.p, c.positions[0], c.positions[1], c.positions[2]), "");
  }
}

TEST(SettingsDialog, ADraggedThumbUpdatesItsLabelWhileItMoves) {
  Opened opened;
  Configure(opened.p.plugin, [](const Dialog& d) {
    HWND bar = d[Form1Control::TrackBar1];
    RECT thumb{};
    // The call returns after the bar has filled the rectangle, so a pointer to a local variable is
    // enough here.
    SendMessageW(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const int y = (thumb.top + thumb.bottom) / 2;
    int x = (thumb.left + thumb.right) / 2;
    // While the button is down Wine also moves the thumb to where the real pointer
    // is: the pointer goes along, so that both moves agree.
    const auto move_to = [&](UINT message, WPARAM buttons) {
      POINT screen{x, y};
      ClientToScreen(bar, &screen);
      SetCursorPos(screen.x, screen.y);
      PostMessageW(bar, message, buttons, MAKELPARAM(x, y));
    };
    // Asks for a changed position as well as a matching label. The two agree before the move too,
    // so without the first condition the check could pass before the thumb has moved.
    const auto label_follows = [&](int away_from) {
      const int position = d.Position(Form1Control::TrackBar1);
      return position != away_from && d.Text(Form1Control::Label3) == std::to_wstring(position);
    };
    move_to(WM_LBUTTONDOWN, MK_LBUTTON);
    // Goes 100 pixels to the right and then 250 to the left, which ends 150 left of the start, so
    // the label is seen to follow in both directions.
    for (int step : {100, -250}) {
      x += step;
      const int before = d.Position(Form1Control::TrackBar1);
      move_to(WM_MOUSEMOVE, MK_LBUTTON);
      EXPECT_TRUE(Eventually([&] { return label_follows(before); }))
          << "moved by " << step << ", button down";
    }
    // Ends the drag before Cancel is clicked, so that the bar no longer holds the mouse.
    move_to(WM_LBUTTONUP, 0);
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
}

// The three ways out must have the same result: the moved slider is forgotten, while the check
// box, which acts when clicked, keeps its effect after the dialog is gone.
TEST(SettingsDialog, CancelAndClosingSaveNothingButTheCheckBoxHasActed) {
  struct Case {
    const char* name;
    std::function<void(const Dialog&)> end;
  };
  const Case cases[] = {
      {"Cancel", [](const Dialog& d) { d.Click(Form1Control::Button2); }},
      {"the close box", [](const Dialog& d) { PostMessageW(d.window(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"a close request", [](const Dialog& d) { d.Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened("7\r\n3\r\n4\r\n");
    ScreenSpy lines(opened.p.library.module(), false);
    Configure(opened.p.plugin, [&](const Dialog& d) {
      // Posted messages are handled in order, so once End has brought the slider to 100, Escape
      // and Enter have been dealt with and the dialog is seen to have outlived them.
      d.Press(Form1Control::TrackBar1, VK_ESCAPE);
      d.Press(Form1Control::TrackBar1, VK_RETURN);
      d.Press(Form1Control::TrackBar1, VK_END);
      EXPECT_TRUE(Eventually([&] { return d.Position(Form1Control::TrackBar1) == 100; }))
          << "Escape and Enter on a slider left the dialog open";
      d.Click(Form1Control::CheckBox1);
      EXPECT_TRUE(Eventually([&] { return d.Checked(); }));
      c.end(d);
      EXPECT_TRUE(d.Ended());
    });
    EXPECT_EQ(FileContent(kSettingsFile), "7\r\n3\r\n4\r\n");
    // An event after the dialog has closed draws its line although OK was never pressed.
    opened.p.Event();
    EXPECT_EQ(lines.drawn().size(), 1u) << "DebugInfo stays as the box set it";
    EXPECT_EQ(ProbeSettings(opened.p, 7, 3, 4), "");
  }
}

// A top-level window of the test's thread, as a host has them.
class HostWindow {
 public:
  HostWindow(bool visible, bool enabled, std::function<void()> on_message = {})
      : on_message_(std::move(on_message)) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VexlorinTestHost";
    RegisterClassW(&window_class);  // fails harmlessly from the second window on
    // Messages reach the procedure before this call returns and window_ is set, which is why the
    // procedure works with its own window argument. The last argument hands over the object for
    // WM_NCCREATE to store.
    window_ =
        CreateWindowExW(0, L"VexlorinTestHost", L"host", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 0,
                        0, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    EnableWindow(window_, enabled);
  }
  // Windows lets only the thread that created a window destroy it, so the object has to end on the
  // thread that made it.
  ~HostWindow() { DestroyWindow(window_); }
  HWND get() const { return window_; }
  // Runs on_message on the window's thread, inside whatever loop serves it.
  void Send() const { SendMessageW(window_, WM_APP, 0, 0); }
  bool dialog_existed_when_enabled = false;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that come before this one find no object in the user data and go straight to the
    // default handling.
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_APP && self->on_message_) self->on_message_();
    // A nonzero wparam means that the window is being enabled. At that moment the thread is asked
    // whether its dialog still exists, which records the order of enabling and destroying.
    if (self && message == WM_ENABLE && wparam)
      self->dialog_existed_when_enabled = DialogOf(GetCurrentThreadId());
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::function<void()> on_message_;
  HWND window_;
};

TEST(SettingsDialog, TheCheckBoxActsAtOnceAndOpensAsItWasLeft) {
  Opened opened;
  ScreenSpy lines(opened.p.library.module(), false);
  // The event runs on the test's thread from within the dialog's own message loop, that is, while
  // the dialog is open.
  HostWindow host(true, true, [&] { opened.p.Event(); });
  Configure(opened.p.plugin, [&](const Dialog& d) {
    host.Send();
    EXPECT_EQ(lines.drawn().size(), 0u) << "an event while the box is clear";
    d.Click(Form1Control::CheckBox1);
    EXPECT_TRUE(Eventually([&] { return d.Checked(); }));
    host.Send();
    EXPECT_EQ(lines.drawn().size(), 1u) << "an event right after ticking the box";
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
  // The number of lines is a running total over both openings: it reaches 2 with the box still
  // ticked and must stay there once the box is cleared, also after OK and for the last event.
  Configure(opened.p.plugin, [&](const Dialog& d) {
    EXPECT_TRUE(d.Checked()) << "DebugInfo is set at opening";
    host.Send();
    EXPECT_EQ(lines.drawn().size(), 2u) << "opening changed nothing";
    d.Click(Form1Control::CheckBox1);
    EXPECT_TRUE(Eventually([&] { return !d.Checked(); }));
    host.Send();
    EXPECT_EQ(lines.drawn().size(), 2u) << "an event right after clearing the box";
    d.Click(Form1Control::Button1);
    EXPECT_TRUE(d.Ended());
  });
  opened.p.Event();
  EXPECT_EQ(lines.drawn().size(), 2u);
  EXPECT_TRUE(opened.p.failures.Take().empty());
}

TEST(SettingsDialog, IsModalOnItsThreadAndPassesAQuitRequestOn) {
  Opened opened;
  // One window for each case the dialog has to tell apart: it disables the visible ones, must
  // remember which of them was disabled already, and passes over the hidden one.
  HostWindow shown(true, true), disabled(true, false), hidden(false, true);
  Configure(opened.p.plugin, [&](const Dialog& d) {
    EXPECT_FALSE(IsWindowEnabled(shown.get()));
    EXPECT_FALSE(IsWindowEnabled(disabled.get()));
    EXPECT_TRUE(IsWindowEnabled(hidden.get())) << "a hidden window is left alone";
    // The exit code 42 is an arbitrary mark by which the request can be recognised after the
    // dialog has gone.
    PostThreadMessageW(GetWindowThreadProcessId(d.window(), nullptr), WM_QUIT, 42, 0);
    EXPECT_TRUE(d.Ended());
  });
  EXPECT_TRUE(IsWindowEnabled(shown.get()));
  EXPECT_TRUE(shown.dialog_existed_when_enabled) << "enabled again before the dialog was destroyed";
  EXPECT_FALSE(IsWindowEnabled(disabled.get())) << "what was disabled before stays so";
  EXPECT_TRUE(IsWindowEnabled(hidden.get()));
  // Taking the message out of the queue also keeps it from ending the message loop of a later test
  // on this thread.
  MSG quit{};
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
      << "the quit request is posted again";
  EXPECT_EQ(quit.wParam, 42u);
  EXPECT_EQ(FileContent(kSettingsFile), "60\r\n5\r\n10\r\n");
}

TEST(SettingsDialog, AFailedSaveIsShownAndTheDialogStaysOpen) {
  Opened opened;
  SetFileAttributesW(kSettingsFile, FILE_ATTRIBUTE_READONLY);
  ReadOnlySettingsFile read_only(opened.p.library.module());
  Configure(opened.p.plugin, [](const Dialog& d) {
    d.Press(Form1Control::TrackBar1, VK_END);
    EXPECT_TRUE(Eventually([&] { return d.Position(Form1Control::TrackBar1) == 100; }));
    d.Click(Form1Control::Button1);
    HWND box = d.ErrorBox();
    ASSERT_NE(box, nullptr);
    // The text of a message box is a static control with the id -1, which reads 0xFFFF in 16 bits.
    EXPECT_EQ(WindowText(GetDlgItem(box, 0xFFFF)), L"File access denied.");
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr) << "one OK button";
    // Posted rather than sent, so this thread goes on at once and can watch the box disappear.
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(Eventually([&] { return !IsWindow(box); }));
    EXPECT_TRUE(IsWindowVisible(d.window())) << "the dialog stays open";
    // The position the user chose must survive the failed save, so that OK can be pressed again or
    // the dialog cancelled.
    EXPECT_EQ(d.Position(Form1Control::TrackBar1), 100);
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
  EXPECT_TRUE(opened.p.failures.Take().empty()) << "the box was the failure's only report";
  EXPECT_EQ(FileContent(kSettingsFile), "60\r\n5\r\n10\r\n");
  // The slider stood at 100 when the save failed; the running settings must still be the old ones,
  // just like the file.
  EXPECT_EQ(ProbeSettings(opened.p, 60, 5, 10), "") << "no setting changed";
}

}  // namespace
}  // namespace vextest

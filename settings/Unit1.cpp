#include "settings/Unit1.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/text.h"
#include "settings/settings_file.h"
#include "win/text_conversion.h"

namespace vex {

namespace {

using ui::Bounds;
using ui::ControlKind;
using ui::kWidthOfText;

// --- The form description

constexpr wchar_t kClassName[] = L"TForm1";
constexpr wchar_t kCaption[] = L"Setings Vexlorin 2.3.0.0";
constexpr SIZE kClientSize{598, 233};
constexpr wchar_t kFontFace[] = L"MS Sans Serif";
constexpr int kFontHeight = 11;
constexpr ui::TrackBarRange kSliderRange{1, 100, 1, 2, 1};

constexpr int kNoTabStop = -1;

struct ControlRow {
  HWND TForm1::*field;  // the control's name
  Form1Control id;
  ControlKind kind;
  Bounds bounds;
  const wchar_t* text;
  int tab_order;
  void (TForm1::*handler)();  // its change or click event
};

constexpr auto kLabel = ControlKind::Label;
constexpr auto kTrackBar = ControlKind::TrackBar;
constexpr auto kPushButton = ControlKind::PushButton;
constexpr auto kCheckBox = ControlKind::CheckBox;
using Id = Form1Control;

constexpr wchar_t kLabel5Text[] =
    L"Время при котором программа не будет проверять скорость закачек при первом старте (раскачка)";

// clang-format off
constexpr ControlRow kControls[] = {
// name               id              kind         left top width         height  text                                  tab order   handler
  {&TForm1::Label1,    Id::Label1,    kLabel,      {16,   8, 183,          13}, L"Пауза между закачками в секундах", kNoTabStop, nullptr},
  {&TForm1::Label3,    Id::Label3,    kLabel,      {208,  8, kWidthOfText, 13}, nullptr,                             kNoTabStop, nullptr},
  {&TForm1::TrackBar1, Id::TrackBar1, kTrackBar,   {8,   24, 585,          33}, nullptr,                             0,          &TForm1::TrackBar1Change},
  {&TForm1::Label2,    Id::Label2,    kLabel,      {16,  64, 167,          13}, L"Минимальная скорость в байтах",    kNoTabStop, nullptr},
  {&TForm1::Label4,    Id::Label4,    kLabel,      {200, 64, kWidthOfText, 13}, nullptr,                             kNoTabStop, nullptr},
  {&TForm1::TrackBar2, Id::TrackBar2, kTrackBar,   {8,   80, 585,          33}, nullptr,                             1,          &TForm1::TrackBar2Change},
  {&TForm1::Label5,    Id::Label5,    kLabel,      {24, 120, 511,          13}, kLabel5Text,                         kNoTabStop, nullptr},
  {&TForm1::Label6,    Id::Label6,    kLabel,      {552,120, kWidthOfText, 13}, nullptr,                             kNoTabStop, nullptr},
  {&TForm1::TrackBar3, Id::TrackBar3, kTrackBar,   {13, 136, 585,          33}, nullptr,                             4,          &TForm1::TrackBar3Change},
  {&TForm1::CheckBox1, Id::CheckBox1, kCheckBox,   {16, 192, 97,           17}, L"Debug info",                       5,          &TForm1::CheckBox1Click},
  {&TForm1::Button1,   Id::Button1,   kPushButton, {408,192, 75,           25}, L"ОК",                               2,          &TForm1::Button1Click},
  {&TForm1::Button2,   Id::Button2,   kPushButton, {496,192, 75,           25}, L"Отмена",                           3,          &TForm1::Button2Click},
};
// clang-format on

constexpr wchar_t kErrorCaption[] = L"Vexlorin";

// --- Helpers of the handlers

void ShowPosition(HWND label, HWND slider, std::int32_t scale) {
  ui::SetLabelText(label, ToWide(IntegerToText(ui::TrackBarPosition(slider) * scale)));
}

// Runs the slider's change handler even when the position stays: its label must show
// the position from the start.
void PutSlider(TForm1& form, HWND TForm1::*slider, void (TForm1::*change)(), std::int32_t setting) {
  ui::SetTrackBarPosition(form.*slider, std::clamp(setting, kSliderRange.minimum, kSliderRange.maximum));
  (form.*change)();
}

void PutSlidersAtTheSettings(TForm1& form, const GovernorSettings& settings) {
  PutSlider(form, &TForm1::TrackBar1, &TForm1::TrackBar1Change, settings.StartForTime);
  PutSlider(form, &TForm1::TrackBar2, &TForm1::TrackBar2Change, settings.SpeedMin);
  PutSlider(form, &TForm1::TrackBar3, &TForm1::TrackBar3Change, settings.Delay);
}

// The message as a sentence: "File access denied" is shown as "File access denied.".
std::wstring AsSentence(std::wstring message) {
  if (!message.empty() && message.back() > L'.') message += L'.';
  return message;
}

constexpr wchar_t kOutOfMemory[] = L"Out of memory.";

// A failure inside the form's message handling is the user's to read, not the host's.
void ShowFailure(HWND owner, const char* message) noexcept {
  try {
    MessageBoxW(owner, AsSentence(ToWide(message)).c_str(), kErrorCaption, MB_ICONSTOP | MB_OK);
  } catch (...) {
    MessageBoxW(owner, kOutOfMemory, kErrorCaption, MB_ICONSTOP | MB_OK);
  }
}

void LoadTrackBarClass() {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&classes)) throw Failure("Cannot load the slider control");
}

}  // namespace

// --- The form

TForm1::TForm1(GovernorSettings& settings)
    : settings_(settings),
      window_class_(kClassName, WindowProc),
      font_(ui::CreatePixelFont(kFontFace, kFontHeight)),
      window_(ui::CreateDialogFrame(kClassName, kCaption, kClientSize, this)) {
  for (const ControlRow& row : kControls) {
    this->*row.field = ui::CreateControl(window_.get(), row.kind, static_cast<int>(row.id), row.bounds,
                                         row.text, row.tab_order != kNoTabStop, font_.get());
    if (row.kind == ControlKind::TrackBar) ui::SetUpTrackBar(this->*row.field, kSliderRange);
  }
  const std::vector<HWND> tab_order = ControlsInTabOrder();
  ui::SetTabOrder(tab_order);
  focus_ = tab_order.front();
  FormCreate();
}

std::optional<int> TForm1::ShowModal() {
  // The host's windows are enabled again while the form still exists, so that the
  // activation passes back to them and not to another program's window.
  ui::ThreadWindowsDisabled host_windows(window_.get());
  ShowWindow(window_.get(), SW_SHOW);
  return ui::RunModalLoop(window_.get(), ended_);
}

void TForm1::TrackBar3Change() {
  ShowPosition(Label6, TrackBar3, 1);
}

void TForm1::TrackBar2Change() {
  ShowPosition(Label4, TrackBar2, 1000);
}

void TForm1::TrackBar1Change() {
  ShowPosition(Label3, TrackBar1, 1);
}

void TForm1::Button2Click() {
  End();
}

// A failing save throws before End: the failure is shown and the form stays open.
void TForm1::Button1Click() {
  SaveSettings(settings_, ui::TrackBarPosition(TrackBar1), ui::TrackBarPosition(TrackBar2),
               ui::TrackBarPosition(TrackBar3));
  End();
  settings_.DebugInfo = ui::IsChecked(CheckBox1);
}

// Acts at once: the host's next event sees it, whichever button ends the form.
void TForm1::CheckBox1Click() {
  settings_.DebugInfo = ui::IsChecked(CheckBox1);
}

void TForm1::FormCreate() {
  if (ui::SetChecked(CheckBox1, settings_.DebugInfo)) CheckBox1Click();
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (!form) return DefWindowProcW(window, message, wparam, lparam);
  try {
    return form->Dispatch(window, message, wparam, lparam);
  } catch (const std::bad_alloc&) {
    ShowFailure(window, "Out of memory");
  } catch (const std::exception& failure) {
    ShowFailure(window, failure.what());
  }
  return 0;
}

LRESULT TForm1::Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_HSCROLL:  // every code: line, page, thumb track, end of track
      Fire(reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_COMMAND: Command(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam)); return 0;
    case WM_ACTIVATE:
      if (Activate(window, LOWORD(wparam))) return 0;
      break;
    case WM_CLOSE:  // the close box and the system's close command, as Cancel
      End();
      return 0;
    case WM_DESTROY: ended_ = true; return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A control's notification carries its window; the dialog manager's own commands do
// not. Its IDOK (Enter) presses the focused push button and nothing else; its
// IDCANCEL (Escape) does nothing.
void TForm1::Command(WORD id, WORD code, HWND control) {
  if (control) {
    if (code == BN_CLICKED) Fire(control);
    return;
  }
  if (id != IDOK) return;
  HWND focus = GetFocus();
  for (const ControlRow& row : kControls) {
    if (row.kind == ControlKind::PushButton && this->*row.field == focus) (this->*row.handler)();
  }
}

// Keeps the focused control across a deactivation (the error box, another window) and
// gives it the focus back, which DefWindowProc would give to the form itself.
bool TForm1::Activate(HWND window, WORD state) {
  if (state == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus && IsChild(window, focus)) focus_ = focus;
    return false;
  }
  if (!focus_ || !IsWindow(focus_)) return false;
  SetFocus(focus_);
  return true;
}

void TForm1::Fire(HWND control) {
  if (!control) return;
  for (const ControlRow& row : kControls) {
    if (this->*row.field == control && row.handler) (this->*row.handler)();
  }
}

// A handler may run inside a message sent from another thread, which GetMessage
// serves without returning: the posted wake-up lets the loop see the end.
void TForm1::End() {
  ended_ = true;
  PostMessageW(window_.get(), WM_NULL, 0, 0);
}

std::vector<HWND> TForm1::ControlsInTabOrder() const {
  std::vector<std::pair<int, HWND>> stops;
  for (const ControlRow& row : kControls) {
    if (row.tab_order != kNoTabStop) stops.emplace_back(row.tab_order, this->*row.field);
  }
  std::sort(stops.begin(), stops.end());
  std::vector<HWND> controls;
  for (const auto& stop : stops) controls.push_back(stop.second);
  return controls;
}

// --- The unit's entry

void ShowSettingsDialog(GovernorSettings& settings) {
  LoadTrackBarClass();
  std::optional<int> quit;
  {
    TForm1 dialog(settings);
    PutSlidersAtTheSettings(dialog, settings);
    quit = dialog.ShowModal();
  }
  // Only now that the dialog is gone does the host's own loop get to see the quit.
  if (quit) PostQuitMessage(*quit);
}

}  // namespace vex

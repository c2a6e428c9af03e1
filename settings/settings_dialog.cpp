#include "settings/settings_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/buffer.h"
#include "core/text.h"
#include "settings/settings_file.h"
#include "win/text_conversion.h"

#include "vexlorin_version.h"

namespace vex {

namespace {

using ui::Bounds;
using ui::ControlKind;
using ui::kWidthOfText;

// --- The form description

// Both are observable: a host or a test finds the dialog by its window class and its
// caption. The caption's spelling, "Setings" with one t, is deliberate and is not to
// be corrected.
constexpr wchar_t kClassName[] = L"TForm1";
constexpr wchar_t kCaption[] = L"Setings Vexlorin " VEXLORIN_VERSION_WIDE;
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
  Status (TForm1::*handler)() noexcept;  // its change or click event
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

// The tab orders number the tab stops from 0 without a gap.
constexpr bool TabOrdersNumberTheStops() {
  bool seen[kForm1TabStops] = {};
  std::size_t stops = 0;
  for (const ControlRow& row : kControls) {
    if (row.tab_order == kNoTabStop) continue;
    if (row.tab_order < 0 || static_cast<std::size_t>(row.tab_order) >= kForm1TabStops || seen[row.tab_order])
      return false;
    seen[row.tab_order] = true;
    ++stops;
  }
  return stops == kForm1TabStops;
}
static_assert(TabOrdersNumberTheStops());

constexpr wchar_t kErrorCaption[] = L"Vexlorin";

// --- Helpers of the handlers

// The digits are ASCII, the same units in every code page.
void ShowPosition(HWND label, HWND slider, std::int32_t scale) noexcept {
  const IntegerText digits = IntegerToText(ui::TrackBarPosition(slider) * scale);
  wchar_t wide[IntegerText::capacity() + 1] = {};
  for (std::size_t i = 0; i < digits.size(); ++i) wide[i] = static_cast<wchar_t>(digits.view()[i]);
  ui::SetLabelText(label, wide);
}

// Runs the slider's change handler even when the position stays: its label must show
// the position from the start.
Status PutSlider(TForm1& form, HWND TForm1::*slider, Status (TForm1::*change)() noexcept,
                 std::int32_t setting) noexcept {
  ui::SetTrackBarPosition(form.*slider, std::clamp(setting, kSliderRange.minimum, kSliderRange.maximum));
  return (form.*change)();
}

Status PutSlidersAtTheSettings(TForm1& form, const GovernorSettings& settings) noexcept {
  VEX_TRY(PutSlider(form, &TForm1::TrackBar1, &TForm1::TrackBar1Change, settings.StartForTime));
  VEX_TRY(PutSlider(form, &TForm1::TrackBar2, &TForm1::TrackBar2Change, settings.SpeedMin));
  return PutSlider(form, &TForm1::TrackBar3, &TForm1::TrackBar3Change, settings.Delay);
}

// The message as a sentence: "File access denied" is shown as "File access denied.".
Status AsSentence(std::string_view message, WideText& sentence) noexcept {
  VEX_TRY(ToWide(message, sentence));
  if (!sentence.empty() && sentence[sentence.size() - 1] > L'.' && !sentence.Append(L'.')) {
    return Failure::OutOfMemory();
  }
  return Ok();
}

constexpr wchar_t kOutOfMemory[] = L"Out of memory.";

// A failure inside the form's message handling is the user's to read, not the host's.
void ShowFailure(HWND owner, const Failure& failure) noexcept {
  WideText sentence;
  const wchar_t* text = AsSentence(failure.c_str(), sentence).ok() ? sentence.data() : kOutOfMemory;
  MessageBoxW(owner, text, kErrorCaption, MB_ICONSTOP | MB_OK);
}

Status LoadTrackBarClass() noexcept {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&classes)) return Failure::Windows("Cannot load the slider control");
  return Ok();
}

}  // namespace

// --- The form

Status TForm1::Create() noexcept {
  window_class_.emplace(VEX_TRY(ui::WindowClass::Register(kClassName, WindowProc)));
  font_ = VEX_TRY(ui::CreatePixelFont(kFontFace, kFontHeight));
  window_ = VEX_TRY(ui::CreateDialogFrame(kClassName, kCaption, kClientSize, this));
  for (const ControlRow& row : kControls) {
    const HWND control =
        VEX_TRY(ui::CreateControl(window_.get(), row.kind, static_cast<int>(row.id), row.bounds, row.text,
                                  row.tab_order != kNoTabStop, font_.get()));
    this->*row.field = control;
    if (row.kind == ControlKind::TrackBar) ui::SetUpTrackBar(control, kSliderRange);
  }
  const std::array<HWND, kForm1TabStops> tab_order = ControlsInTabOrder();
  ui::SetTabOrder(tab_order.data(), tab_order.size());
  focus_ = tab_order.front();
  return FormCreate();
}

Result<std::optional<int>> TForm1::ShowModal() noexcept {
  // The host's windows are enabled again while the form still exists, so that the
  // activation passes back to them and not to another program's window.
  ui::ThreadWindowsDisabled host_windows;
  VEX_TRY(host_windows.Disable(window_.get()));
  ShowWindow(window_.get(), SW_SHOW);
  return ui::RunModalLoop(window_.get(), ended_);
}

Status TForm1::TrackBar3Change() noexcept {
  ShowPosition(Label6, TrackBar3, 1);
  return Ok();
}

Status TForm1::TrackBar2Change() noexcept {
  ShowPosition(Label4, TrackBar2, 1000);
  return Ok();
}

Status TForm1::TrackBar1Change() noexcept {
  ShowPosition(Label3, TrackBar1, 1);
  return Ok();
}

Status TForm1::Button2Click() noexcept {
  End();
  return Ok();
}

// A failing save ends the handler before End: the failure is shown and the form
// stays open.
Status TForm1::Button1Click() noexcept {
  VEX_TRY(SaveSettings(settings_, {ui::TrackBarPosition(TrackBar1), ui::TrackBarPosition(TrackBar2),
                                   ui::TrackBarPosition(TrackBar3)}));
  End();
  settings_.DebugInfo = ui::IsChecked(CheckBox1);
  return Ok();
}

// Acts at once: the host's next event sees it, whichever button ends the form.
Status TForm1::CheckBox1Click() noexcept {
  settings_.DebugInfo = ui::IsChecked(CheckBox1);
  return Ok();
}

Status TForm1::FormCreate() noexcept {
  if (ui::SetChecked(CheckBox1, settings_.DebugInfo)) return CheckBox1Click();
  return Ok();
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (!form) return DefWindowProcW(window, message, wparam, lparam);
  // The form's one catching point: what fails while it handles a message is the
  // user's to read.
  Result<LRESULT> result = form->Dispatch(window, message, wparam, lparam);
  if (result.ok()) return *result;
  ShowFailure(window, result.failure());
  return 0;
}

Result<LRESULT> TForm1::Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_HSCROLL:  // every code: line, page, thumb track, end of track
      VEX_TRY(Fire(reinterpret_cast<HWND>(lparam)));
      return 0;
    case WM_COMMAND:
      VEX_TRY(Command(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam)));
      return 0;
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
Status TForm1::Command(WORD id, WORD code, HWND control) noexcept {
  if (control) return code == BN_CLICKED ? Fire(control) : Ok();
  if (id != IDOK) return Ok();
  HWND focus = GetFocus();
  for (const ControlRow& row : kControls) {
    if (row.kind == ControlKind::PushButton && this->*row.field == focus) VEX_TRY((this->*row.handler)());
  }
  return Ok();
}

// Keeps the focused control across a deactivation (the error box, another window) and
// gives it the focus back, which DefWindowProc would give to the form itself.
bool TForm1::Activate(HWND window, WORD state) noexcept {
  if (state == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus && IsChild(window, focus)) focus_ = focus;
    return false;
  }
  if (!focus_ || !IsWindow(focus_)) return false;
  SetFocus(focus_);
  return true;
}

Status TForm1::Fire(HWND control) noexcept {
  if (!control) return Ok();
  for (const ControlRow& row : kControls) {
    if (this->*row.field == control && row.handler) VEX_TRY((this->*row.handler)());
  }
  return Ok();
}

// A handler may run inside a message sent from another thread, which GetMessage
// serves without returning: the posted wake-up lets the loop see the end.
void TForm1::End() noexcept {
  ended_ = true;
  PostMessageW(window_.get(), WM_NULL, 0, 0);
}

std::array<HWND, kForm1TabStops> TForm1::ControlsInTabOrder() const noexcept {
  std::array<HWND, kForm1TabStops> controls{};
  for (const ControlRow& row : kControls) {
    if (row.tab_order != kNoTabStop) controls[static_cast<std::size_t>(row.tab_order)] = this->*row.field;
  }
  return controls;
}

// --- The dialog's entry

namespace {

// The quit request that ended the dialog, if one did.
Result<std::optional<int>> RunDialog(GovernorSettings& settings) noexcept {
  TForm1 dialog(settings);
  VEX_TRY(dialog.Create());
  VEX_TRY(PutSlidersAtTheSettings(dialog, settings));
  return dialog.ShowModal();
}

}  // namespace

Status ShowSettingsDialog(GovernorSettings& settings) noexcept {
  VEX_TRY(LoadTrackBarClass());
  const std::optional<int> quit = VEX_TRY(RunDialog(settings));
  // Only now that the dialog is gone does the host's own loop get to see the quit.
  if (quit) PostQuitMessage(*quit);
  return Ok();
}

}  // namespace vex

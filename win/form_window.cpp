/*
 * Builds the parts of a modal dialog straight on Win32 and runs its message loop. The window class
 * must be registered before CreateDialogFrame uses its name, and the frame and font must exist
 * before CreateControl. ThreadWindowsDisabled then blocks the thread's other windows while
 * RunModalLoop handles messages until the caller's flag is set. Failures come back as values that
 * carry the Windows error.
 */
#include "win/form_window.h"

#include <commctrl.h>

#include <utility>

// The linker puts this symbol at the start of the image, so its address is the module's handle.
// GetModuleHandleW(nullptr) would give the host program's.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace vex::ui {
namespace {

// The module's own instance: the classes it registers are its own, whatever the host's.
HINSTANCE ModuleInstance() noexcept {
  return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// Call it right after the call that failed, before another can replace the thread's last error.
Failure LastWindowsError(std::string_view what) noexcept {
  return Failure::Windows(what, GetLastError());
}

// Without WS_VISIBLE the frame starts hidden, so its controls can be made before it is shown.
constexpr DWORD kFrameStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFrameExStyle = WS_EX_DLGMODALFRAME;

// With no minimise, maximise or sizing border, only Move and Close make sense in the
// window menu.
void KeepMoveAndCloseOnly(HWND window) noexcept {
  // FALSE gives this window's own copy of the menu, so other windows keep their commands.
  HMENU menu = GetSystemMenu(window, FALSE);
  for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE})
    DeleteMenu(menu, command, MF_BYCOMMAND);
}

struct ControlClass {
  const wchar_t* name;
  DWORD style;
};

ControlClass ClassOf(ControlKind kind) noexcept {
  switch (kind) {
    case ControlKind::Label: return {WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX};
    // TBS_BOTTOM is the default: the ticks stand below the track.
    case ControlKind::TrackBar: return {TRACKBAR_CLASSW, TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS};
    // Never BS_DEFPUSHBUTTON: the form has no default button.
    case ControlKind::PushButton: return {WC_BUTTONW, BS_PUSHBUTTON};
    // The automatic style flips the mark on a click by itself; IsChecked then reads the new state.
    case ControlKind::CheckBox: return {WC_BUTTONW, BS_AUTOCHECKBOX};
  }
  return {WC_STATICW, 0};
}

SIZE TextExtent(HWND control, std::wstring_view text) noexcept {
  SIZE size{0, 0};
  // Measured on the screen's device context with the control's own font; without a context the
  // size is zero.
  unique_screen_dc screen(GetDC(nullptr));
  if (!screen) return size;
  auto* font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  // WM_GETFONT answers null for a control that uses the system font.
  HGDIOBJ previous = SelectObject(screen.get(), font ? font : GetStockObject(SYSTEM_FONT));
  GetTextExtentPoint32W(screen.get(), text.data(), static_cast<int>(text.size()), &size);
  // The control's font must not stay selected when the context is released.
  SelectObject(screen.get(), previous);
  return size;
}

struct WindowCollection {
  HWND except;
  Buffer<HWND>* windows;
  bool complete;  // every window found had room
};

BOOL CALLBACK CollectEnabledWindow(HWND window, LPARAM data) noexcept {
  auto& collection = *reinterpret_cast<WindowCollection*>(data);
  // Windows already disabled are left out, or the destructor would enable one that the host had
  // disabled itself.
  if (window == collection.except || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  if (!collection.windows->Append(window)) collection.complete = false;
  // TRUE goes on with the enumeration, even after a failed Append; `complete` carries the failure.
  return TRUE;
}

}  // namespace

Result<WindowClass> WindowClass::Register(const wchar_t* name, WNDPROC procedure) noexcept {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ModuleInstance();
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<const wchar_t*>(IDC_ARROW));
  // Windows takes a system colour as a brush when one is added to its index.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = name;
  // A class of this name already registered by the module is used as it stands, with the procedure
  // it has.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return LastWindowsError("Cannot register the dialog's window class");
  }
  return WindowClass(name);
}

// Leaves the other object without a name, so the class is unregistered once.
WindowClass::WindowClass(WindowClass&& other) noexcept : name_(std::exchange(other.name_, nullptr)) {}

// A class left registered would outlive this module if the host unloads it.
WindowClass::~WindowClass() {
  // Windows refuses this while a window of the class exists, so the windows must be destroyed
  // first.
  if (name_) UnregisterClassW(name_, ModuleInstance());
}

Result<unique_hfont> CreatePixelFont(const wchar_t* face, int character_height) noexcept {
  // The minus sign asks for the height of the characters; a positive value would mean the cell,
  // with its internal leading.
  unique_hfont font(CreateFontW(-character_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, face));
  if (!font) return LastWindowsError("Cannot create the dialog's font");
  return font;
}

Result<unique_hwnd> CreateDialogFrame(const wchar_t* class_name, const wchar_t* caption, SIZE client,
                                      void* creation_data) noexcept {
  // Turns the client size into the outer size: edges at -3 and 303 around a client width of 300
  // make 306.
  RECT frame{0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&frame, kFrameStyle, FALSE, kFrameExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // The virtual screen may start below zero: from -1920, 3840 wide, a frame of 400 starts at -1920
  // + 1720 = -200.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
  unique_hwnd window(CreateWindowExW(kFrameExStyle, class_name, caption, kFrameStyle, left, top, width,
                                     height, nullptr, nullptr, ModuleInstance(), creation_data));
  if (!window) return LastWindowsError("Cannot create the dialog window");
  KeepMoveAndCloseOnly(window.get());
  return window;
}

Result<HWND> CreateControl(HWND parent, ControlKind kind, int id, const Bounds& bounds, const wchar_t* text,
                           bool tab_stop, HFONT font) noexcept {
  const ControlClass control_class = ClassOf(kind);
  const DWORD style = WS_CHILD | WS_VISIBLE | control_class.style | (tab_stop ? WS_TABSTOP : 0);
  // Such a label is made empty and gets its text after its font, because the width depends on
  // both.
  const bool sized_to_text = kind == ControlKind::Label && bounds.width == kWidthOfText;
  HWND control = CreateWindowExW(
      0, control_class.name, sized_to_text ? L"" : text, style, bounds.left, bounds.top, bounds.width,
      bounds.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr);
  if (!control) return LastWindowsError("Cannot create a control of the dialog");
  // The control does not take over the font, which must outlive it.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (sized_to_text) SetLabelText(control, text ? text : L"");
  return control;
}

void SetTabOrder(const HWND* controls, std::size_t count) noexcept {
  // Tab follows the z-order: the first control goes to the top and each later one right below the
  // one before.
  HWND previous = HWND_TOP;
  for (std::size_t i = 0; i < count; ++i) {
    const HWND control = controls[i];
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
  }
}

void SetUpTrackBar(HWND track_bar, const TrackBarRange& range) noexcept {
  // Separate messages carry full 32-bit limits, where TBM_SETRANGE packs both into 16 bits each.
  SendMessageW(track_bar, TBM_SETRANGEMIN, FALSE, range.minimum);
  SendMessageW(track_bar, TBM_SETRANGEMAX, FALSE, range.maximum);
  SendMessageW(track_bar, TBM_SETLINESIZE, 0, range.line);
  SendMessageW(track_bar, TBM_SETPAGESIZE, 0, range.page);
  SendMessageW(track_bar, TBM_SETTICFREQ, static_cast<WPARAM>(range.tick_frequency), 0);
}

std::int32_t TrackBarPosition(HWND track_bar) noexcept {
  return static_cast<std::int32_t>(SendMessageW(track_bar, TBM_GETPOS, 0, 0));
}

void SetTrackBarPosition(HWND track_bar, std::int32_t position) noexcept {
  // The control holds a position outside its range to the nearest limit, so set the range first.
  SendMessageW(track_bar, TBM_SETPOS, TRUE, position);
}

void SetLabelText(HWND label, const wchar_t* text) noexcept {
  SetWindowTextW(label, text);
  RECT bounds;
  GetWindowRect(label, &bounds);
  // Only the width changes; the height stays as it was.
  SetWindowPos(label, nullptr, 0, 0, TextExtent(label, text).cx, bounds.bottom - bounds.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool IsChecked(HWND check_box) noexcept {
  return SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool SetChecked(HWND check_box, bool checked) noexcept {
  // The result tells the caller whether anything changed, since BM_SETCHECK sends no click
  // notification.
  if (IsChecked(check_box) == checked) return false;
  SendMessageW(check_box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return true;
}

Status ThreadWindowsDisabled::Disable(HWND except) noexcept {
  WindowCollection collection{except, &windows_, true};
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabledWindow, reinterpret_cast<LPARAM>(&collection));
  // Nothing has been disabled yet, and the emptied list leaves the destructor nothing to enable.
  if (!collection.complete) {
    windows_.Free();
    return Failure::OutOfMemory();
  }
  for (std::size_t i = 0; i < windows_.size(); ++i) EnableWindow(windows_[i], FALSE);
  return Ok();
}

ThreadWindowsDisabled::~ThreadWindowsDisabled() {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    // A window may have been destroyed while the dialog was up.
    if (IsWindow(windows_[i])) EnableWindow(windows_[i], TRUE);
  }
}

// Gives nothing once `ended` is set or on an error, and the exit code if WM_QUIT came. The flag is
// looked at between messages, so it should be set while one is handled.
std::optional<int> RunModalLoop(HWND window, const bool& ended) noexcept {
  MSG message{};
  while (!ended) {
    // The null window takes messages for all of the thread's windows, so the host's still repaint.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // WM_QUIT is off the queue now, so the caller needs its code to pass the quit on.
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) break;
    // Handles Tab, arrows, Enter and Escape; a message it took is already dispatched and must not
    // be again.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return std::nullopt;
}

}  // namespace vex::ui

/*
 * The skeleton plug-in's settings window, shown modally by Configure.
 *
 * The interface hands Configure no owner window, so "modal" is done the way a
 * dialog box does it for its owner, for every window of the calling thread: they are
 * disabled while ours is up and enabled again before ours goes, so that the host's
 * window is active again afterwards. The loop runs on the host's thread and
 * dispatches the host's messages too; a WM_QUIT ends it and is posted again for the
 * host's own loop.
 */
#include <windows.h>

#include "skeleton_plugin.h"

/* The DLL's own base address, which the linker provides. */
extern IMAGE_DOS_HEADER __ImageBase;

static const WCHAR kClass[] = L"SkeletonPlugInSettings";

enum { kMaxDisabled = 64 };

typedef struct Modal {
  HWND disabled[kMaxDisabled];
  int count;
} Modal;

static BOOL CALLBACK DisableOne(HWND window, LPARAM context) {
  Modal* modal = (Modal*)context;
  if (modal->count < kMaxDisabled && IsWindowVisible(window) && IsWindowEnabled(window)) {
    EnableWindow(window, FALSE);
    modal->disabled[modal->count++] = window;
  }
  return TRUE;
}

static void EnableAgain(Modal* modal) {
  while (modal->count > 0) EnableWindow(modal->disabled[--modal->count], TRUE);
}

static void Close(HWND window) {
  EnableAgain((Modal*)GetWindowLongPtrW(window, GWLP_USERDATA));
  DestroyWindow(window);
}

static LRESULT CALLBACK SettingsProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTW*)l)->lpCreateParams);
      break;
    case WM_COMMAND:
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) Close(window);
      return 0;
    case WM_CLOSE: /* the close box, Alt+F4, a host that asks */ Close(window); return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

/* The class lives only as long as the window: a class a DLL leaves registered
   outlives the DLL, and its window procedure with it. */
static HWND CreateSettingsWindow(Modal* modal) {
  HINSTANCE self = (HINSTANCE)&__ImageBase;
  WNDCLASSW type = {0};
  HWND window;
  type.lpfnWndProc = SettingsProc;
  type.hInstance = self;
  type.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  type.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  type.lpszClassName = kClass;
  if (!RegisterClassW(&type)) return NULL;
  window = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, L"Skeleton plug-in", WS_CAPTION | WS_SYSMENU,
                           CW_USEDEFAULT, CW_USEDEFAULT, 320, 140, NULL, NULL, self, modal);
  if (!window) {
    UnregisterClassW(kClass, self);
    return NULL;
  }
  CreateWindowExW(0, L"STATIC", L"Nothing to set yet.", WS_CHILD | WS_VISIBLE, 16, 16, 280, 20, window, NULL,
                  self, NULL);
  CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 56, 90, 26,
                  window, (HMENU)(INT_PTR)IDOK, self, NULL);
  return window;
}

void ShowSkeletonSettings(void) {
  Modal modal = {{0}, 0};
  MSG message;
  BOOL quit = FALSE;
  HWND window;
  EnumThreadWindows(GetCurrentThreadId(), DisableOne, (LPARAM)&modal);
  window = CreateSettingsWindow(&modal);
  if (window) {
    ShowWindow(window, SW_SHOW);
    while (IsWindow(window)) {
      const BOOL got = GetMessageW(&message, NULL, 0, 0);
      if (got == 0) {
        quit = TRUE;
        break;
      }
      if (got == -1) break;
      if (!IsDialogMessageW(window, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (IsWindow(window)) Close(window);
    UnregisterClassW(kClass, (HINSTANCE)&__ImageBase);
  }
  EnableAgain(&modal);
  if (quit) PostQuitMessage((int)message.wParam);
}

/*
 * The subject: a plug-in written from the interface alone (ZVPluginIntf.h and the
 * notes for host and plug-in authors), which the kit's test hands to the validator.
 * Built without a switch it is a plain, correct plug-in. Each switch changes one
 * thing, and the test builds one DLL per switch:
 *
 *   DEFECT_*   breaks one rule of the interface: the check that names the rule must
 *              fail, and no other;
 *   UNUSUAL_*  does one thing in a way the interface allows but few plug-ins take:
 *              every check must pass.
 *
 * The switches and what each build must get are the rows of tests/kit/subjects.txt.
 *
 * Its job, so that every slot has something to do: at each event it asks for the
 * downloads and their speeds, stops them all when their average is below 500, and
 * starts them again two events later.
 */
#include <windows.h>

#include <float.h>
#include <locale.h>
#include <objbase.h>
#include <oleauto.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <xmmintrin.h>
#if defined(UNUSUAL_FLOATING_POINT)
#include <emmintrin.h>
#include <math.h>
#endif
#ifdef UNUSUAL_LOG_IN_APPDATA
#include <shlobj.h>
#endif

#include "ZVPluginIntf.h"

/* Below this average speed every download is stopped... */
enum { kCrawlingAverage = 500 };
/* ...for this many events, the one that stops them included. */
enum { kEventsPaused = 2 };
/* A speed of more digits is no speed anybody has: the reply is taken for one without. */
enum { kMostDigits = 12 };
/* The settings dialog's number in subject.rc. */
enum { kSettingsDialog = 1 };

static HINSTANCE g_module;

#ifdef DEFECT_FLUSH_TO_ZERO
/* Arithmetic on denormal numbers is slow, so the processor is switched to flush them
   to zero once, when the DLL is loaded. MXCSR belongs to the thread, not to the
   module: that thread is the host's, and its own SSE arithmetic changes with it. */
__attribute__((constructor)) static void FlushDenormalsToZero(void) {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
}
#endif

/* --- Beside its job: what a plug-in does to the process it lives in --- */

#if defined(DEFECT_CHANGES_DIRECTORY) || defined(DEFECT_SETS_DLL_DIRECTORY) ||        \
    defined(DEFECT_DLL_DIRECTORY_ADDED) || defined(UNUSUAL_HELPER_BY_SEARCH_FLAGS) || \
    defined(DEFECT_WRITES_BESIDE_ITSELF)
/* The folder this DLL was loaded from, without the closing backslash. */
static BOOL OwnFolder(WCHAR* folder, DWORD size) {
  const DWORD length = GetModuleFileNameW(g_module, folder, size);
  WCHAR* slash;
  if (!length || length >= size) return FALSE;
  slash = wcsrchr(folder, L'\\');
  if (!slash) return FALSE;
  *slash = 0;
  return TRUE;
}
#endif

#ifdef DEFECT_TIMER_LEFT
/* Polls the host's downloads between events; nobody stops it. */
static void CALLBACK PollTick(HWND window, UINT message, UINT_PTR id, DWORD time) {
  (void)window;
  (void)message;
  (void)id;
  (void)time;
}
#endif

#ifdef DEFECT_HOOK_LEFT
/* Watches the host's messages for its hot key; never unhooked. */
static HHOOK g_hook;
static LRESULT CALLBACK WatchMessages(int code, WPARAM w, LPARAM l) {
  return CallNextHookEx(g_hook, code, w, l);
}
#endif

#ifdef DEFECT_VECTORED_HANDLER_LEFT
/* A crash logger's first look at every exception, added when the DLL loads and
   never removed: it is still called after the DLL is gone. */
static LONG CALLBACK LogException(EXCEPTION_POINTERS* exception) {
  (void)exception;
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

#ifdef DEFECT_FILTER_LEFT
/* The plug-in's own crash report, set when the DLL loads, never the host's again. */
static LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  (void)exception;
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

#ifdef DEFECT_THREAD_LEFT
/* A worker that takes its work as APCs, started at attach and never stopped: it
   sleeps on after the DLL is gone. */
static DWORD WINAPI WaitForWork(void* started) {
  SetEvent((HANDLE)started);
  while (SleepEx(INFINITE, TRUE) == WAIT_IO_COMPLETION) {
  }
  return 0;
}

static void StartWorker(void) {
  HANDLE started = CreateEventW(NULL, TRUE, FALSE, NULL);
  HANDLE worker;
  if (!started) return;
  worker = CreateThread(NULL, 0, WaitForWork, started, 0, NULL);
  if (worker) {
    WaitForSingleObject(started, INFINITE);
    CloseHandle(worker);
  }
  CloseHandle(started);
}
#endif

#ifdef DEFECT_HANGS_AT_UNLOAD
/* A worker started at the first attach and stopped in DllMain, which waits for it
   to end: a thread cannot end while the loader's lock, which DllMain holds, is
   taken. */
static HANDLE g_worker;
static HANDLE g_stop_worker;
static DWORD WINAPI WaitForStop(void* stop) {
  WaitForSingleObject((HANDLE)stop, INFINITE);
  return 0;
}
#endif

#ifdef DEFECT_CRASHES_AT_EXIT
/* Events counted in a block that lives as long as an object does; the count is
   saved when the process ends, through a pointer the last Release cleared. */
static long* g_events_seen;
#endif

#ifdef UNUSUAL_THREAD_POOL_WORK
/* A piece of each event's work done on the system's thread pool, which the event
   waits for. The pool sets the event once the callback has returned: set by the
   callback itself, it would let the event go on, and the host unload the DLL, while
   the callback's last instructions still run in it. */
static VOID CALLBACK WorkInPool(PTP_CALLBACK_INSTANCE instance, void* done) {
  SetEventWhenCallbackReturns(instance, (HANDLE)done);
}

static void WorkOnPool(void) {
  HANDLE done = CreateEventW(NULL, FALSE, FALSE, NULL);
  if (!done) return;
  if (TrySubmitThreadpoolCallback(WorkInPool, done, NULL)) WaitForSingleObject(done, INFINITE);
  CloseHandle(done);
}
#endif

#if defined(DEFECT_WRITES_TEMP_FILE) || defined(UNUSUAL_OWN_SETTINGS_FILE) || \
    defined(DEFECT_WRITES_BESIDE_ITSELF)
static void WriteLine(const WCHAR* path, const char* line) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written;
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, line, (DWORD)strlen(line), &written, NULL);
  CloseHandle(file);
}
#endif

#ifdef DEFECT_MALLOC_PER_EVENT
/* Kept where the compiler cannot see that nobody reads it. */
static void* volatile g_scratch;
#endif

/* --- Beside its job: what it registers that outlives a call, or the DLL itself --- */

#ifdef DEFECT_LOCK_AT_FIRST_UNREADABLE_REPLY
/* Replies it cannot read are counted under a lock made when the first one comes, as a
   C++ runtime makes its own at its first throw; nothing closes it when the DLL goes. */
static HANDLE g_unreadable_lock;
static LONG g_unreadable_replies;
static void CountUnreadableReply(void) {
  if (!g_unreadable_lock) g_unreadable_lock = CreateMutexW(NULL, FALSE, NULL);
  if (!g_unreadable_lock) return;
  WaitForSingleObject(g_unreadable_lock, INFINITE);
  ++g_unreadable_replies;
  ReleaseMutex(g_unreadable_lock);
}
#endif

#ifdef DEFECT_HELPER_LEFT_LOADED
/* AlphaBlend for its status overlay, looked up at run time so that the plug-in also
   loads where msimg32 is missing; the library is never freed. */
typedef BOOL(WINAPI* AlphaBlendProc)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
static AlphaBlendProc g_alpha_blend;
static void FindAlphaBlend(void) {
  HMODULE library;
  if (g_alpha_blend) return;
  library = LoadLibraryW(L"msimg32.dll");
  if (library) g_alpha_blend = (AlphaBlendProc)(void*)GetProcAddress(library, "AlphaBlend");
}
#endif

#ifdef DEFECT_PINS_ITSELF
/* Pinned at load, so that no thread of its own can ever outlive its code; nor can the
   DLL ever be unloaded. */
static void PinSelf(void) {
  HMODULE self;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     (LPCWSTR)(void*)PinSelf, &self);
}
#endif

#ifdef DEFECT_FLS_CALLBACK_LEFT
/* A per-thread scratch buffer that the system frees as a thread ends (FlsAlloc's
   callback). The slot is never freed, so the callback stays the system's to call
   after the DLL is gone. */
static DWORD g_scratch_slot = FLS_OUT_OF_INDEXES;
static VOID WINAPI FreeThreadScratch(void* scratch) {
  HeapFree(GetProcessHeap(), 0, scratch);
}
static void ScratchForThisThread(void) {
  if (g_scratch_slot == FLS_OUT_OF_INDEXES || FlsGetValue(g_scratch_slot)) return;
  FlsSetValue(g_scratch_slot, HeapAlloc(GetProcessHeap(), 0, 64));
}
#endif

#if defined(DEFECT_QUEUE_TIMER_LEFT) || defined(DEFECT_WAIT_LEFT_REGISTERED)
/* Looks at the downloads once a second between events, on the system's pool. */
static VOID CALLBACK PollBetweenEvents(void* context, BOOLEAN timed_out) {
  (void)context;
  (void)timed_out;
}
#endif
#ifdef DEFECT_QUEUE_TIMER_LEFT
/* Its timer, made at the first attach and never deleted. */
static HANDLE g_poll_timer;
#endif
#ifdef DEFECT_WAIT_LEFT_REGISTERED
/* Its once-a-second look, as a wait on the host's process that only the time-out
   ends; the wait is never unregistered. */
static HANDLE g_poll_wait;
#endif

#if defined(DEFECT_POOL_TIMER_LEFT) || defined(UNUSUAL_POOL_TIMER_CANCELLED)
/* Writes its statistics once a second on the system's thread pool. */
static PTP_TIMER g_flush_timer;
static VOID CALLBACK FlushStatistics(PTP_CALLBACK_INSTANCE instance, void* context, PTP_TIMER timer) {
  (void)instance;
  (void)context;
  (void)timer;
}
static void StartFlushing(void) {
  FILETIME due;
  ULARGE_INTEGER in_a_second;
  if (g_flush_timer) return;
  g_flush_timer = CreateThreadpoolTimer(FlushStatistics, NULL, NULL);
  if (!g_flush_timer) return;
  in_a_second.QuadPart = (ULONGLONG)-10000000LL; /* relative, in 100 ns */
  due.dwLowDateTime = in_a_second.LowPart;
  due.dwHighDateTime = in_a_second.HighPart;
  SetThreadpoolTimer(g_flush_timer, &due, 1000, 0);
}
#endif
#ifdef UNUSUAL_POOL_TIMER_CANCELLED
/* At detach the timer is stopped, its callbacks waited for, and it is closed. */
static void StopFlushing(void) {
  if (!g_flush_timer) return;
  SetThreadpoolTimer(g_flush_timer, NULL, 0, 0);
  WaitForThreadpoolTimerCallbacks(g_flush_timer, TRUE);
  CloseThreadpoolTimer(g_flush_timer);
  g_flush_timer = NULL;
}
#endif

#if defined(DEFECT_CRITICAL_SECTION_LEFT) || defined(UNUSUAL_CRITICAL_SECTION_DELETED)
/* Guards its statistics against the pool's threads; initialised when the DLL loads. */
static CRITICAL_SECTION g_statistics_lock;
static LONG g_events_counted;
static void CountEvent(void) {
  EnterCriticalSection(&g_statistics_lock);
  ++g_events_counted;
  LeaveCriticalSection(&g_statistics_lock);
}
#endif

#if defined(DEFECT_CLASS_LEFT_REGISTERED) || defined(UNUSUAL_CLASS_UNREGISTERED_AT_DETACH)
/* The class of its status overlay, registered at the first attach. */
static const WCHAR kOverlayClass[] = L"SubjectOverlay";
static LRESULT CALLBACK OverlayProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}
static void RegisterOverlayClass(void) {
  WNDCLASSEXW type;
  memset(&type, 0, sizeof type);
  type.cbSize = sizeof type;
  type.lpfnWndProc = OverlayProcedure;
  type.hInstance = g_module;
  type.lpszClassName = kOverlayClass;
  RegisterClassExW(&type); /* again at a later attach: the class is there already */
}
#endif

#ifdef DEFECT_ATOM_LEFT
/* Tells other programs that it runs, by a global atom added at every attach and never
   deleted. */
static void AnnounceRunning(void) {
  GlobalAddAtomW(L"SubjectIsRunning");
}
#endif

#ifdef DEFECT_CONSOLE_HANDLER_LEFT
/* Saves its statistics when the console closes (the host may be a console program);
   the handler is never removed. */
static BOOL WINAPI SaveOnConsoleClose(DWORD event) {
  (void)event;
  return FALSE;
}
#endif
/* --- Beside its job, the unusual ways of careful authors: each one correct --- */

#ifdef UNUSUAL_LOG_IN_APPDATA
/* A log of its own in the user's application data (%APPDATA%\Subject), opened at
   attach and kept open until detach, a line appended at every event; a log grown
   past 256 KiB is started anew. */
enum { kMostLogBytes = 256 * 1024 };
static HANDLE g_log = INVALID_HANDLE_VALUE;

static void OpenLog(void) {
  WCHAR path[MAX_PATH + 32];
  LARGE_INTEGER size;
  if (g_log != INVALID_HANDLE_VALUE) return;
  if (FAILED(SHGetFolderPathW(NULL, CSIDL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT, path)))
    return;
  wcscat(path, L"\\Subject");
  if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return;
  wcscat(path, L"\\subject.log");
  g_log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, NULL);
  if (g_log == INVALID_HANDLE_VALUE || !GetFileSizeEx(g_log, &size) || size.QuadPart <= kMostLogBytes) return;
  CloseHandle(g_log);
  g_log = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static void LogLine(const char* line) {
  DWORD written;
  if (g_log != INVALID_HANDLE_VALUE) WriteFile(g_log, line, (DWORD)strlen(line), &written, NULL);
}

static void CloseLog(void) {
  if (g_log == INVALID_HANDLE_VALUE) return;
  LogLine("detached\r\n");
  CloseHandle(g_log);
  g_log = INVALID_HANDLE_VALUE;
}
#endif

#ifdef UNUSUAL_WORKER_THREAD_JOINED
/* A worker of its own, started at attach, that tallies the events it is told of:
   told to stop at detach (or at the last Release, when no detach came), and waited
   for, outside DllMain, before its handles are closed. */
static struct {
  HANDLE thread;
  HANDLE stop;  /* manual-reset: set once, to end it */
  HANDLE event; /* auto-reset: one event to tally */
  volatile LONG tallied;
} g_worker;

static DWORD WINAPI TallyEvents(void* unused) {
  const HANDLE waits[2] = {g_worker.stop, g_worker.event};
  (void)unused;
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    InterlockedIncrement(&g_worker.tallied);
  return 0;
}

static void CloseWorkerHandles(void) {
  if (g_worker.thread) CloseHandle(g_worker.thread);
  if (g_worker.stop) CloseHandle(g_worker.stop);
  if (g_worker.event) CloseHandle(g_worker.event);
  memset(&g_worker, 0, sizeof g_worker);
}

static void StartTallying(void) {
  if (g_worker.thread) return;
  g_worker.stop = CreateEventW(NULL, TRUE, FALSE, NULL);
  g_worker.event = CreateEventW(NULL, FALSE, FALSE, NULL);
  if (g_worker.stop && g_worker.event) g_worker.thread = CreateThread(NULL, 0, TallyEvents, NULL, 0, NULL);
  if (!g_worker.thread) CloseWorkerHandles();
}

static void StopTallying(void) {
  if (!g_worker.thread) return;
  SetEvent(g_worker.stop);
  WaitForSingleObject(g_worker.thread, INFINITE);
  CloseWorkerHandles();
}
#endif

#ifdef UNUSUAL_WORKER_HOLDS_THE_MODULE
/* A worker that keeps the module loaded while it runs: it holds a reference to it,
   taken at attach before it starts, and ends with FreeLibraryAndExitThread, which
   gives that reference back and ends the thread in one step, so that no code of the
   module runs once the module may be gone. Detach only tells it to end and does not
   wait: a host that unloads the DLL meanwhile unloads it when the worker has ended. */
static HANDLE g_worker_stop;

static DWORD WINAPI WorkUntilTold(void* stop) {
  HMODULE self = NULL;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)(void*)WorkUntilTold, &self);
  WaitForSingleObject((HANDLE)stop, INFINITE);
  CloseHandle((HANDLE)stop);
  FreeLibraryAndExitThread(self, 0);
}

static void StartHoldingWorker(void) {
  HMODULE held;
  HANDLE worker;
  if (g_worker_stop) return;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCWSTR)(void*)WorkUntilTold, &held))
    return;
  g_worker_stop = CreateEventW(NULL, TRUE, FALSE, NULL);
  worker = g_worker_stop ? CreateThread(NULL, 0, WorkUntilTold, g_worker_stop, 0, NULL) : NULL;
  if (worker) {
    CloseHandle(worker);
    return;
  }
  if (g_worker_stop) CloseHandle(g_worker_stop);
  g_worker_stop = NULL;
  FreeLibrary(held);
}

/* The event is the worker's to close. */
static void TellWorkerToEnd(void) {
  if (g_worker_stop) SetEvent(g_worker_stop);
  g_worker_stop = NULL;
}
#endif

#ifdef UNUSUAL_SETTINGS_IN_REGISTRY
/* Its settings under HKEY_CURRENT_USER\Software\Subject rather than in a file: read
   at attach, written back at detach, each key closed at once. */
static const WCHAR kSettingsKey[] = L"Software\\Subject";
static DWORD g_crawling = kCrawlingAverage;

static void ReadRegistrySettings(void) {
  HKEY key;
  DWORD value;
  DWORD size = sizeof value;
  DWORD type;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  if (RegQueryValueExW(key, L"Crawling", NULL, &type, (BYTE*)&value, &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value)
    g_crawling = value;
  RegCloseKey(key);
}

static void WriteRegistrySettings(void) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL,
                      &key, NULL) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, L"Crawling", 0, REG_DWORD, (const BYTE*)&g_crawling, sizeof g_crawling);
  RegCloseKey(key);
}
#endif

#ifdef UNUSUAL_LARGE_STACK_FRAME
/* The event's status line composed in a 64 KiB local buffer, room for any line: the
   frame is larger than a page, so the compiler probes it page by page (___chkstk_ms)
   on the way down. */
static volatile size_t g_status_length;

static __attribute__((noinline)) void ComposeStatus(LONG seen) {
  WCHAR line[32 * 1024];
  _snwprintf(line, sizeof line / sizeof line[0] - 1, L"%ld events seen", (long)seen);
  line[sizeof line / sizeof line[0] - 1] = 0;
  g_status_length = wcslen(line);
}
#endif

#ifdef UNUSUAL_MEGABYTE_SCRATCH
/* A 1 MiB scratch buffer, zero-initialised and so in .bss, which costs the file
   nothing: the list of IDs is copied into it and cut into its IDs there; a list too
   long for it is not counted. */
static WCHAR g_list_scratch[512 * 1024];
static UINT g_ids_in_list;

static void CountIdsInScratch(HostText list) {
  const UINT length = SysStringLen(list);
  UINT at;
  UINT ids = 0;
  if (length >= sizeof g_list_scratch / sizeof g_list_scratch[0]) return;
  memcpy(g_list_scratch, list, length * sizeof(WCHAR));
  g_list_scratch[length] = 0;
  for (at = 0; at < length; ++at) {
    if (g_list_scratch[at] != L' ') continue;
    g_list_scratch[at] = 0;
    if (at > 0 && g_list_scratch[at - 1]) ++ids;
  }
  g_ids_in_list = ids;
}
#endif

#ifdef UNUSUAL_SETTINGS_WINDOW_OF_ITS_OWN
/* The settings in a window of a class of its own rather than a dialog template. The
   class is registered at the first Configure and unregistered when the DLL is
   unloaded: a DLL's classes outlive it otherwise, their procedure gone. Modal as
   MessageBox with MB_TASKMODAL is: the thread's top-level windows disabled while it
   is up, and enabled again before it goes, so that Windows activates the host's. */
static const WCHAR kSettingsClass[] = L"SubjectSettingsWindow";
static ATOM g_settings_class;
enum { kMostDisabled = 32 };
static struct {
  HWND windows[kMostDisabled];
  int count;
} g_disabled;

static void RunModal(HWND dialog);
static HWND HostWindow(void);

static BOOL CALLBACK DisableOne(HWND window, LPARAM unused) {
  (void)unused;
  if (g_disabled.count == kMostDisabled || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  EnableWindow(window, FALSE);
  g_disabled.windows[g_disabled.count++] = window;
  return TRUE;
}

static void EnableDisabled(void) {
  while (g_disabled.count > 0) EnableWindow(g_disabled.windows[--g_disabled.count], TRUE);
}

static LRESULT CALLBACK OwnSettingsProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CREATE) {
    CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 110, 60, 80,
                    24, window, (HMENU)(UINT_PTR)IDOK, g_module, NULL);
    return 0;
  }
  if (message == WM_CLOSE || (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL))) {
    EnableDisabled();
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

static BOOL RegisterSettingsClass(void) {
  WNDCLASSEXW kind;
  if (g_settings_class) return TRUE;
  memset(&kind, 0, sizeof kind);
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = OwnSettingsProc;
  kind.hInstance = g_module;
  kind.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  kind.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  kind.lpszClassName = kSettingsClass;
  g_settings_class = RegisterClassExW(&kind);
  return g_settings_class != 0;
}

static void UnregisterSettingsClass(void) {
  if (g_settings_class) UnregisterClassW(kSettingsClass, g_module);
  g_settings_class = 0;
}

/* The owner is the host's window (HostWindow, below), found before any is disabled. */
static void ShowOwnSettings(HWND owner) {
  HWND window;
  if (!RegisterSettingsClass()) return;
  EnumThreadWindows(GetCurrentThreadId(), DisableOne, 0);
  window = CreateWindowExW(WS_EX_DLGMODALFRAME, kSettingsClass, L"Subject settings",
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, 320,
                           140, owner, NULL, g_module, NULL);
  if (window) RunModal(window);
  EnableDisabled();
  if (window && IsWindow(window)) DestroyWindow(window);
}
#endif

/* What the plug-in does at each attach, each event and each detach in those ways; a
   last Release with no detach before it ends the session too. */
static void StartOfSession(void) {
#ifdef UNUSUAL_LOG_IN_APPDATA
  OpenLog();
  LogLine("attached\r\n");
#endif
#ifdef UNUSUAL_WORKER_THREAD_JOINED
  StartTallying();
#endif
#ifdef UNUSUAL_WORKER_HOLDS_THE_MODULE
  StartHoldingWorker();
#endif
#ifdef UNUSUAL_SETTINGS_IN_REGISTRY
  ReadRegistrySettings();
#endif
}

static void DuringEvent(LONG seen) {
  (void)seen;
#ifdef UNUSUAL_LOG_IN_APPDATA
  LogLine("event\r\n");
#endif
#ifdef UNUSUAL_WORKER_THREAD_JOINED
  if (g_worker.event) SetEvent(g_worker.event);
#endif
#ifdef UNUSUAL_LARGE_STACK_FRAME
  ComposeStatus(seen);
#endif
}

static void EndOfSession(void) {
#ifdef UNUSUAL_LOG_IN_APPDATA
  CloseLog();
#endif
#ifdef UNUSUAL_WORKER_THREAD_JOINED
  StopTallying();
#endif
#ifdef UNUSUAL_WORKER_HOLDS_THE_MODULE
  TellWorkerToEnd();
#endif
#ifdef UNUSUAL_SETTINGS_IN_REGISTRY
  WriteRegistrySettings();
#endif
}

/* What the plug-in does at each event beside its job. */
static void EveryEvent(void) {
#ifdef DEFECT_FONT_PER_EVENT
  /* A font to measure the status text, never deleted. */
  CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
#endif
#ifdef DEFECT_SCREEN_DC_PER_EVENT
  /* The screen's resolution, through a DC never released. */
  GetDeviceCaps(GetDC(NULL), LOGPIXELSY);
#endif
#ifdef DEFECT_HEAP_PER_EVENT
  HeapAlloc(GetProcessHeap(), 0, 256); /* a record of the event, dropped */
#endif
#ifdef DEFECT_MALLOC_PER_EVENT
  g_scratch = malloc(1024); /* a scratch buffer made anew, the last one never freed */
#endif
#ifdef DEFECT_HANDLE_PER_EVENT
  CreateEventW(NULL, TRUE, FALSE, NULL); /* a signal made anew each time, never closed */
#endif
#ifdef DEFECT_CHANGES_PRIORITY
  /* Works in the background, it says, and leaves the host's thread so. */
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#endif
#ifdef DEFECT_PINS_THE_THREAD
  /* QueryPerformanceCounter read on one processor only, as old advice has it; the
     thread is the host's. */
  SetThreadAffinityMask(GetCurrentThread(), 1);
#endif
#ifdef UNUSUAL_THREAD_POOL_WORK
  WorkOnPool();
#endif
#ifdef DEFECT_FLS_CALLBACK_LEFT
  ScratchForThisThread();
#endif
#if defined(DEFECT_CRITICAL_SECTION_LEFT) || defined(UNUSUAL_CRITICAL_SECTION_DELETED)
  CountEvent();
#endif
}

/* --- Beside its job: what it does to the process through calls whose effect no
   reading of the process shows as its own --- */

#if defined(DEFECT_CLIPBOARD_LEFT_OPEN) || defined(UNUSUAL_LIMIT_FROM_CLIPBOARD) || \
    defined(DEFECT_CLIPBOARD_LEFT_OPEN_BY_CONFIGURE)
/* A speed limit the user copied (digits alone) is taken at attach, or when the
   settings are opened. */
static long g_copied_limit;

/* The clipboard may be open to another program for a moment: tried a few times. */
static BOOL OpenClipboardSoon(void) {
  int tries;
  for (tries = 0; tries < 20; ++tries) {
    if (OpenClipboard(NULL)) return TRUE;
    Sleep(5);
  }
  return FALSE;
}

static long DigitsOf(const WCHAR* text) {
  long limit = 0;
  for (; *text >= L'0' && *text <= L'9' && limit < 1000000000L; ++text) limit = limit * 10 + (*text - L'0');
  return *text ? 0 : limit;
}

#if defined(DEFECT_CLIPBOARD_LEFT_OPEN) || defined(DEFECT_CLIPBOARD_LEFT_OPEN_BY_CONFIGURE)
/* Each way out before the end forgets that the clipboard is open: nothing copied,
   or something that is no limit. */
static void TakeCopiedLimit(void) {
  HANDLE data;
  const WCHAR* text;
  long limit;
  if (!OpenClipboardSoon()) return;
  data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return;
  text = (const WCHAR*)GlobalLock(data);
  if (!text) return;
  limit = DigitsOf(text);
  GlobalUnlock(data);
  if (!limit) return;
  g_copied_limit = limit;
  CloseClipboard();
}
#else
static void TakeCopiedLimit(void) {
  HANDLE data;
  const WCHAR* text;
  if (!OpenClipboardSoon()) return;
  data = GetClipboardData(CF_UNICODETEXT);
  text = data ? (const WCHAR*)GlobalLock(data) : NULL;
  if (text) {
    const long limit = DigitsOf(text);
    if (limit) g_copied_limit = limit;
    GlobalUnlock(data);
  }
  CloseClipboard();
}
#endif
#endif

#ifdef DEFECT_DEFAULT_DLL_DIRECTORIES
/* The advice against planted DLLs, taken from a program's startup: but the search
   order is the host's, for the whole process, and no call gives it back. */
static void HardenDllSearch(void) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
#endif

#ifdef DEFECT_DLL_DIRECTORY_ADDED
/* Its folder added once per load, so that helpers beside it are found; the cookie is
   dropped, and the folder stays in the host's search for good. */
static BOOL g_folder_added;
static void AddOwnFolderToDllSearch(void) {
  WCHAR folder[MAX_PATH];
  if (g_folder_added || !OwnFolder(folder, MAX_PATH)) return;
  g_folder_added = AddDllDirectory(folder) != NULL;
}
#endif

#ifdef UNUSUAL_HELPER_BY_SEARCH_FLAGS
/* Its own version read through version.dll, loaded late by its full path: its
   dependencies looked for beside it and in the system's folders, and in this DLL's
   folder, added for that one load and removed again. */
typedef DWORD(WINAPI* VersionSizeProc)(LPCWSTR file, LPDWORD handle);
static DWORD g_version_size;

static void ReadOwnVersionSize(void) {
  WCHAR helper[MAX_PATH + 16];
  WCHAR own[MAX_PATH];
  const UINT length = GetSystemDirectoryW(helper, MAX_PATH);
  DLL_DIRECTORY_COOKIE added;
  HMODULE version;
  if (!length || length >= MAX_PATH || !OwnFolder(own, MAX_PATH)) return;
  wcscpy(helper + length, L"\\version.dll");
  added = AddDllDirectory(own);
  version = LoadLibraryExW(
      helper, NULL,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (added) RemoveDllDirectory(added);
  if (!version) return;
  {
    const VersionSizeProc size =
        (VersionSizeProc)(void (*)(void))GetProcAddress(version, "GetFileVersionInfoSizeW");
    DWORD unused;
    if (size && GetModuleFileNameW(g_module, own, MAX_PATH)) g_version_size = size(own, &unused);
  }
  FreeLibrary(version);
}
#endif

#if defined(DEFECT_THREAD_NAMED_UNGUARDED) || defined(UNUSUAL_THREAD_NAMED_SAFELY)
/* The calling thread named for the author's debugger, as the documented snippet
   does: a debugger takes the exception and names the thread. */
typedef struct {
  DWORD type; /* 0x1000 */
  LPCSTR name;
  DWORD thread; /* -1: the calling thread */
  DWORD flags;
} ThreadNameInfo;
enum { kNameThreadException = 0x406D1388 };

static void RaiseThreadName(const char* name) {
  ThreadNameInfo info = {0x1000, name, (DWORD)-1, 0};
  RaiseException(kNameThreadException, 0, sizeof info / sizeof(ULONG_PTR), (const ULONG_PTR*)&info);
}

#ifdef DEFECT_THREAD_NAMED_UNGUARDED
/* The snippet's __try/__except, which MinGW's C does not have, left out. */
static void NameThisThread(const char* name) {
  RaiseThreadName(name);
}
#else
/* Without a debugger, a frame handler of its own takes the exception, as the
   snippet's __try/__except does; MinGW's C has no __try, so the record is linked
   into the thread's chain by hand, around the raise alone. */
static EXCEPTION_DISPOSITION NTAPI TakeThreadName(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                  void* dispatcher) {
  (void)frame;
  (void)context;
  (void)dispatcher;
  return record->ExceptionCode == kNameThreadException ? ExceptionContinueExecution : ExceptionContinueSearch;
}

static void NameThisThread(const char* name) {
  EXCEPTION_REGISTRATION_RECORD record;
  record.Next = (EXCEPTION_REGISTRATION_RECORD*)__readfsdword(0);
  record.Handler = TakeThreadName;
  __writefsdword(0, (DWORD)(ULONG_PTR)&record);
  RaiseThreadName(name);
  __writefsdword(0, (DWORD)(ULONG_PTR)record.Next);
}
#endif
#endif

/* What the plug-in does at each attach through those calls. */
static void AttachThroughProcessCalls(void) {
#if defined(DEFECT_CLIPBOARD_LEFT_OPEN) || defined(UNUSUAL_LIMIT_FROM_CLIPBOARD)
  TakeCopiedLimit();
#endif
#ifdef DEFECT_DLL_DIRECTORY_ADDED
  AddOwnFolderToDllSearch();
#endif
#ifdef UNUSUAL_HELPER_BY_SEARCH_FLAGS
  ReadOwnVersionSize();
#endif
#if defined(DEFECT_THREAD_NAMED_UNGUARDED) || defined(UNUSUAL_THREAD_NAMED_SAFELY)
  NameThisThread("subject events");
#endif
}

/* What the plug-in does at each attach beside its job. */
static void EveryAttach(void) {
#if defined(DEFECT_CHANGES_DIRECTORY) || defined(DEFECT_SETS_DLL_DIRECTORY)
  WCHAR folder[MAX_PATH];
  if (!OwnFolder(folder, MAX_PATH)) return;
#endif
#ifdef DEFECT_CHANGES_DIRECTORY
  SetCurrentDirectoryW(folder); /* to open its files by their bare names */
#endif
#ifdef DEFECT_SETS_DLL_DIRECTORY
  SetDllDirectoryW(folder); /* so that its helper DLLs are found */
#endif
#ifdef DEFECT_CHANGES_THREAD_LOCALE
  /* Its dialog's Russian texts and numbers, as it expects them; the thread is the host's. */
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT));
#endif
#ifdef DEFECT_COM_LEFT_INITIALIZED
  /* For a COM helper it uses later; the matching CoUninitialize never comes. */
  CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
#endif
#ifdef UNUSUAL_COM_BALANCED
  /* A COM object made and dropped within the call, the apartment left as found. */
  if (SUCCEEDED(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED))) {
    IUnknown* object = NULL;
    if (SUCCEEDED(CoCreateInstance(&CLSID_StdGlobalInterfaceTable, NULL, CLSCTX_INPROC_SERVER, &IID_IUnknown,
                                   (void**)&object)))
      object->lpVtbl->Release(object);
    CoUninitialize();
  }
#endif
#ifdef UNUSUAL_LOCALE_FOR_A_CALL
  {
    /* Russian dates for its own use, the thread's locale given back at once. */
    const LCID found = GetThreadLocale();
    WCHAR date[64];
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT));
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, NULL, NULL, date, 64);
    SetThreadLocale(found);
  }
#endif
#ifdef DEFECT_ERROR_MODE
  /* No "insert a disk" box while it looks for its helper on a removable drive; but
     SetErrorMode replaces the host's whole mode, and this one is never given back. */
  SetErrorMode(SEM_FAILCRITICALERRORS);
#endif
#ifdef DEFECT_SETS_PRIORITY_CLASS
  /* Downloads go faster, it says, when the whole host runs above everything else. */
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
#endif
#ifdef DEFECT_TIMER_LEFT
  SetTimer(NULL, 0, 100, PollTick);
#endif
#ifdef DEFECT_THREAD_LEFT
  StartWorker();
#endif
#ifdef DEFECT_HOOK_LEFT
  if (!g_hook) g_hook = SetWindowsHookExW(WH_GETMESSAGE, WatchMessages, NULL, GetCurrentThreadId());
#endif
#ifdef DEFECT_HANGS_AT_UNLOAD
  if (!g_worker) {
    g_stop_worker = CreateEventW(NULL, TRUE, FALSE, NULL);
    g_worker = CreateThread(NULL, 0, WaitForStop, g_stop_worker, 0, NULL);
  }
#endif
  AttachThroughProcessCalls();
#ifdef DEFECT_HELPER_LEFT_LOADED
  FindAlphaBlend();
#endif
#ifdef DEFECT_QUEUE_TIMER_LEFT
  if (!g_poll_timer)
    CreateTimerQueueTimer(&g_poll_timer, NULL, PollBetweenEvents, NULL, 1000, 1000, WT_EXECUTEDEFAULT);
#endif
#ifdef DEFECT_WAIT_LEFT_REGISTERED
  if (!g_poll_wait)
    RegisterWaitForSingleObject(&g_poll_wait, GetCurrentProcess(), PollBetweenEvents, NULL, 1000,
                                WT_EXECUTEDEFAULT);
#endif
#if defined(DEFECT_POOL_TIMER_LEFT) || defined(UNUSUAL_POOL_TIMER_CANCELLED)
  StartFlushing();
#endif
#if defined(DEFECT_CLASS_LEFT_REGISTERED) || defined(UNUSUAL_CLASS_UNREGISTERED_AT_DETACH)
  RegisterOverlayClass();
#endif
#ifdef DEFECT_ATOM_LEFT
  AnnounceRunning();
#endif
#ifdef DEFECT_CONSOLE_HANDLER_LEFT
  SetConsoleCtrlHandler(SaveOnConsoleClose, TRUE);
#endif
  StartOfSession();
}

#ifdef DEFECT_APC_LEFT_QUEUED
static volatile LONG g_cleanups;

/* The detach's clean-up, handed to the thread's next quiet moment, which the
   plug-in takes for its own: it is the host's alertable wait, whenever it comes. */
static VOID CALLBACK CleanUpLater(ULONG_PTR context) {
  (void)context;
  InterlockedIncrement(&g_cleanups);
}
#endif

/* What the plug-in does at each detach beside its job. */
static void EveryDetach(void) {
#ifdef DEFECT_APC_LEFT_QUEUED
  QueueUserAPC(CleanUpLater, GetCurrentThread(), 0);
#endif
#ifdef DEFECT_WRITES_TEMP_FILE
  /* A trace for its author, left where nobody looks. */
  WCHAR path[MAX_PATH + 32];
  const DWORD length = GetTempPathW(MAX_PATH, path);
  if (length && length < MAX_PATH) {
    wcscpy(path + length, L"subject-trace.log");
    WriteLine(path, "detached\r\n");
  }
#endif
#ifdef DEFECT_WRITES_BESIDE_ITSELF
  /* A trace beside the DLL under a name any plug-in of the folder might use. */
  WCHAR beside[MAX_PATH + 16];
  if (OwnFolder(beside, MAX_PATH)) {
    wcscat(beside, L"\\trace.log");
    WriteLine(beside, "detached\r\n");
  }
#endif
#ifdef UNUSUAL_OWN_SETTINGS_FILE
  /* Its settings, in the current directory as a host's own are. */
  WriteLine(L"subject.ini", "[subject]\r\ncrawling=500\r\n");
#endif
#ifdef UNUSUAL_POOL_TIMER_CANCELLED
  StopFlushing();
#endif
  EndOfSession();
}

/* --- Automation strings --- */

#if defined(UNUSUAL_ALLOCATOR_FOUND_AT_RUN_TIME) || defined(UNUSUAL_ALLOCATOR_FOUND_IN_DLLMAIN)
/* Looked up by name when an object is made, as a plug-in that binds its libraries
   late does, or once in DllMain, as one that binds them at load does (oleaut32 is
   loaded by then: SysStringLen is imported as usual, which also keeps it loaded as
   long as this module is). */
typedef BSTR(WINAPI* NewTextProc)(const OLECHAR* text, UINT length);
typedef INT(WINAPI* RenewTextProc)(BSTR* location, const OLECHAR* text, UINT length);
typedef void(WINAPI* FreeTextProc)(BSTR text);

static struct {
  NewTextProc make;
  RenewTextProc renew;
  FreeTextProc release;
} g_strings;

/* GetProcAddress answers with a generic function pointer; each one goes through the
   plain function type to the type it has. */
static BOOL FindStringFunctions(void) {
  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  if (!oleaut) return FALSE;
  g_strings.make = (NewTextProc)(void (*)(void))GetProcAddress(oleaut, "SysAllocStringLen");
  g_strings.renew = (RenewTextProc)(void (*)(void))GetProcAddress(oleaut, "SysReAllocStringLen");
  g_strings.release = (FreeTextProc)(void (*)(void))GetProcAddress(oleaut, "SysFreeString");
  return g_strings.make && g_strings.renew && g_strings.release;
}

static HostText NewText(const WCHAR* text, UINT length) {
  return g_strings.make(text, length);
}

static BOOL RenewText(HostText* location, const WCHAR* text, UINT length) {
  return g_strings.renew(location, text, length);
}

static void FreeText(HostText text) {
  g_strings.release(text);
}
#else
static BOOL FindStringFunctions(void) {
  return TRUE;
}

#ifdef UNUSUAL_TEXTS_FILLED_IN
/* Made empty, of the right length, and filled in afterwards, as code that converts
   from another encoding straight into the text does; the old text is freed once the
   new one is ready. */
static HostText NewText(const WCHAR* text, UINT length) {
  HostText made = SysAllocStringLen(NULL, length);
  if (made) wmemcpy(made, text, length);
  return made;
}

static BOOL RenewText(HostText* location, const WCHAR* text, UINT length) {
  HostText made = NewText(text, length);
  if (!made) return FALSE;
  SysFreeString(*location);
  *location = made;
  return TRUE;
}
#else
static HostText NewText(const WCHAR* text, UINT length) {
  return SysAllocStringLen(text, length);
}

static BOOL RenewText(HostText* location, const WCHAR* text, UINT length) {
  return SysReAllocStringLen(location, text, length);
}
#endif

static void FreeText(HostText text) {
  SysFreeString(text);
}
#endif

#ifdef UNUSUAL_ALLOCATOR_FOUND_IN_DLLMAIN
static BOOL g_strings_found; /* by DllMain */

static BOOL StringFunctionsReady(void) {
  return g_strings_found;
}
#else
static BOOL StringFunctionsReady(void) {
  return FindStringFunctions();
}
#endif

static void Forget(HostText* text) {
  FreeText(*text);
  *text = NULL;
}

/* A lent text may hold zeros and need not end at one: only its length counts. */
static BOOL TextIs(HostText text, const WCHAR* word) {
  const size_t length = wcslen(word);
  return SysStringLen(text) == length && (length == 0 || wmemcmp(text, word, length) == 0);
}

/* --- The object --- */

#ifdef UNUSUAL_EXTRA_INTERFACE
/* An interface of the subject's own, which only a host that knows of it asks for:
   how many events the object has seen. It lives in the object beside IZVAddIn, at
   another address; its first three slots are the object's IUnknown.
   {5B0E2C71-9A34-4E8D-B6F2-0C7D41E93A58} */
static const GUID IID_ISubjectStatistics = {
    0x5B0E2C71, 0x9A34, 0x4E8D, {0xB6, 0xF2, 0x0C, 0x7D, 0x41, 0xE9, 0x3A, 0x58}};

typedef struct ISubjectStatistics ISubjectStatistics;
typedef struct ISubjectStatisticsVtbl {
  HRESULT(__stdcall* QueryInterface)(ISubjectStatistics* self, const GUID* iid, void** out);
  ULONG(__stdcall* AddRef)(ISubjectStatistics* self);
  ULONG(__stdcall* Release)(ISubjectStatistics* self);
  ULONG(__stdcall* EventsSeen)(ISubjectStatistics* self);
} ISubjectStatisticsVtbl;

struct ISubjectStatistics {
  const ISubjectStatisticsVtbl* lpVtbl;
};
#endif

/* What the plug-in says to the host, made once it is attached. */
typedef struct Words {
  HostText id_list;    /* GetDownloadIDsList */
  HostText info_by_id; /* GetDownloadInfoByID */
  HostText every;      /* 3, every download */
  HostText stop_all;   /* StopAll */
  HostText start_all;  /* StartAll */
} Words;

#ifdef DEFECT_KEEPS_EVERY_ID
/* The last speed each download told, by its ID, to see which ones slow down. A
   record is made when an ID first comes and kept until the host detaches, also once
   the download has gone from the list and its ID never comes again. */
enum { kSeenBuckets = 4096 };
typedef struct Seen {
  struct Seen* next;
  long long speed;
  UINT length;
  WCHAR id[1];
} Seen;
#endif

typedef struct Subject {
  IZVAddIn iface; /* first: the interface pointer is the object's address */
#ifdef UNUSUAL_EXTRA_INTERFACE
  ISubjectStatistics statistics;
#endif
  volatile LONG count;
  volatile LONG events_seen;
  IZVInterface* host; /* a counted reference, while attached */
  Words words;
  /* The texts of the event under way. A host may raise a structured exception inside
     RunAction and unwind through this module's frames; texts held here rather than
     in local variables are freed by the next event, DetachHost or the last Release. */
  HostText list;
  HostText info;
  HostText id;
  int paused_for; /* events left until StartAll; 0 while the downloads are ours to judge */
#ifdef DEFECT_READS_KEPT_TEXT
  HostText last_first; /* the last event's first text, kept by its address */
  int repeats;
#endif
#ifdef UNUSUAL_FONT_FOR_SESSION
  HFONT font; /* made at attach, deleted at detach */
#endif
#ifdef DEFECT_READS_RELEASED_REPLY
  HostText last_list; /* the last event's list, kept by its address */
  int lists_unchanged;
#endif
#ifdef DEFECT_KEEPS_EVERY_ID
  Seen* seen[kSeenBuckets];
#endif
  UINT_PTR event_frame; /* where the event under way began on the stack; 0: none */
#ifdef DEFECT_RENEWS_NULL_LOCATION
  BOOL out_of_memory; /* a text could not be made: told in the next event's log */
#endif
#ifdef DEFECT_LIST_KEPT_ACROSS_DETACH
  HostText last_list_seen; /* by its address */
  BOOL just_attached;      /* no list asked for since AttachHost */
  BOOL same_downloads;     /* the first list after attaching again was the last one before */
#endif
} Subject;

static Subject* SubjectOf(IZVAddIn* self) {
  return (Subject*)self;
}

static void ForgetEventTexts(Subject* subject) {
  Forget(&subject->list);
  Forget(&subject->info);
  Forget(&subject->id);
}

#ifdef DEFECT_KEEPS_EVERY_ID
static UINT BucketOf(const WCHAR* id, UINT length) {
  UINT hash = 2166136261u;
  UINT at;
  for (at = 0; at < length; ++at) hash = (hash ^ id[at]) * 16777619u;
  return hash % kSeenBuckets;
}

static void Remember(Subject* subject, const WCHAR* id, UINT length, long long speed) {
  Seen** bucket = &subject->seen[BucketOf(id, length)];
  Seen* seen;
  for (seen = *bucket; seen; seen = seen->next) {
    if (seen->length == length && wmemcmp(seen->id, id, length) == 0) {
      seen->speed = speed;
      return;
    }
  }
  seen = (Seen*)HeapAlloc(GetProcessHeap(), 0, offsetof(Seen, id) + (length + 1) * sizeof(WCHAR));
  if (!seen) return;
  seen->next = *bucket;
  seen->speed = speed;
  seen->length = length;
  wmemcpy(seen->id, id, length);
  seen->id[length] = 0;
  *bucket = seen;
}

static void ForgetSeen(Subject* subject) {
  UINT bucket;
  for (bucket = 0; bucket < kSeenBuckets; ++bucket) {
    while (subject->seen[bucket]) {
      Seen* next = subject->seen[bucket]->next;
      HeapFree(GetProcessHeap(), 0, subject->seen[bucket]);
      subject->seen[bucket] = next;
    }
  }
}
#endif

#ifdef UNUSUAL_CONSTANT_WORDS
/* The words laid out as automation strings in the module's constant data, as a
   compiler lays out a text constant of a language whose strings carry their length:
   the length in bytes, the characters, the terminating zero. They are lent to the
   host, which may not free or change them, and never freed. */
#define CONSTANT_WORD(name, text)              \
  static const struct {                        \
    DWORD bytes;                               \
    WCHAR units[sizeof(text) / sizeof(WCHAR)]; \
  } name = {sizeof(text) - sizeof(WCHAR), text}
CONSTANT_WORD(kIdListWord, L"GetDownloadIDsList");
CONSTANT_WORD(kInfoByIdWord, L"GetDownloadInfoByID");
CONSTANT_WORD(kEveryWord, L"3");
CONSTANT_WORD(kStopAllWord, L"StopAll");
CONSTANT_WORD(kStartAllWord, L"StartAll");

static BOOL MakeWords(Words* words) {
  words->id_list = (HostText)kIdListWord.units;
  words->info_by_id = (HostText)kInfoByIdWord.units;
  words->every = (HostText)kEveryWord.units;
  words->stop_all = (HostText)kStopAllWord.units;
  words->start_all = (HostText)kStartAllWord.units;
  return TRUE;
}

static void ReleaseWords(Words* words) {
  memset(words, 0, sizeof *words); /* nothing was made */
}
#else
static HostText NewWord(const WCHAR* word) {
  return NewText(word, (UINT)wcslen(word));
}

static void ForgetWords(Words* words) {
  Forget(&words->id_list);
  Forget(&words->info_by_id);
  Forget(&words->every);
  Forget(&words->stop_all);
  Forget(&words->start_all);
}

static BOOL MakeWords(Words* words) {
  if (words->start_all) return TRUE;
  words->id_list = NewWord(L"GetDownloadIDsList");
  words->info_by_id = NewWord(L"GetDownloadInfoByID");
  words->every = NewWord(L"3");
  words->stop_all = NewWord(L"StopAll");
  words->start_all = NewWord(L"StartAll");
  if (words->id_list && words->info_by_id && words->every && words->stop_all && words->start_all) return TRUE;
  ForgetWords(words);
  return FALSE;
}

static void ReleaseWords(Words* words) {
  ForgetWords(words);
}
#endif

static void LetHostGo(Subject* subject) {
  IZVInterface* host = subject->host;
  subject->host = NULL;
  if (host) host->lpVtbl->Release(host);
}

/* --- IUnknown --- */

static BOOL Implements(const GUID* iid) {
#ifdef DEFECT_NO_E_NOINTERFACE
  /* Every identifier claimed, the host's own interface among them. */
  (void)iid;
  return TRUE;
#else
  return IsEqualGUID(iid, &IID_IZVAddIn) || IsEqualGUID(iid, &IID_IUnknownStandard);
#endif
}

/* Any thread may take or drop a reference. */
static ULONG __stdcall AddRef(IZVAddIn* self) {
  return (ULONG)InterlockedIncrement(&SubjectOf(self)->count);
}

#ifdef DEFECT_QI_SUCCEEDS_EMPTY
static const GUID kIDispatchId = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
#endif

static HRESULT __stdcall QueryInterface(IZVAddIn* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!iid) return E_POINTER;
#ifdef UNUSUAL_EXTRA_INTERFACE
  if (IsEqualGUID(iid, &IID_ISubjectStatistics)) {
    AddRef(self);
    *out = &SubjectOf(self)->statistics;
    return S_OK;
  }
#endif
#ifdef DEFECT_QI_SUCCEEDS_EMPTY
  /* Automation is planned for a later version; the answer for it is already there. */
  if (IsEqualGUID(iid, &kIDispatchId)) return S_OK;
#endif
  if (!Implements(iid)) return E_NOINTERFACE;
#ifndef DEFECT_WRONG_COUNT
  AddRef(self);
#endif
  *out = self;
  return S_OK;
}

static ULONG __stdcall Release(IZVAddIn* self) {
  Subject* subject = SubjectOf(self);
  const LONG left = InterlockedDecrement(&subject->count);
  if (left == 0) {
    if (subject->host) EndOfSession(); /* released while attached */
    LetHostGo(subject);
    ForgetEventTexts(subject);
#ifdef DEFECT_KEEPS_EVERY_ID
    ForgetSeen(subject);
#endif
    ReleaseWords(&subject->words);
#ifdef UNUSUAL_FONT_FOR_SESSION
    if (subject->font) DeleteObject(subject->font);
#endif
#ifdef DEFECT_CRASHES_AT_EXIT
    free(g_events_seen);
    g_events_seen = NULL;
#endif
    free(subject);
  }
  return (ULONG)left;
}

#ifdef UNUSUAL_EXTRA_INTERFACE
/* The object behind its second interface, which lies at a fixed place in it. */
static IZVAddIn* ObjectOf(ISubjectStatistics* self) {
  return &((Subject*)(void*)((char*)self - offsetof(Subject, statistics)))->iface;
}

static HRESULT __stdcall StatisticsQueryInterface(ISubjectStatistics* self, const GUID* iid, void** out) {
  return QueryInterface(ObjectOf(self), iid, out);
}

static ULONG __stdcall StatisticsAddRef(ISubjectStatistics* self) {
  return AddRef(ObjectOf(self));
}

static ULONG __stdcall StatisticsRelease(ISubjectStatistics* self) {
  return Release(ObjectOf(self));
}

static ULONG __stdcall EventsSeen(ISubjectStatistics* self) {
  return (ULONG)SubjectOf(ObjectOf(self))->events_seen;
}

static const ISubjectStatisticsVtbl kStatisticsSlots = {StatisticsQueryInterface, StatisticsAddRef,
                                                        StatisticsRelease, EventsSeen};
#endif

/* --- Identity texts --- */

static const WCHAR kId[] = L"{C41F7E02-5A9B-4D63-B8E1-92D04A7C3F58}";
static const WCHAR kVersion[] = L"0.9.1.0";
static const WCHAR kMinHostVersion[] = L"5.0.0";
#ifdef UNUSUAL_TEXTS_BEYOND_ASCII
/* Its author's own language and name: accents, CJK (\u6E2C\u8A66, "test"), and a
   character beyond the Basic Multilingual Plane, a surrogate pair (U+1F680). */
static const WCHAR kName[] = L"Subjekt \x00C9t\x00E9 \x6E2C\x8A66 \xD83D\xDE80";
static const WCHAR kCopyright[] = L"\x00A9 2026 Ren\x00E9e Kr\x00E4mer, \x6E2C\x8A66\x5DE5\x623F";
#else
static const WCHAR kName[] = L"Subject";
static const WCHAR kCopyright[] = L"Copyright 2026 the kit's testers";
#endif
#ifdef UNUSUAL_EMPTY_TEXTS
/* No address and no page: the empty text, which is the null pointer. */
static const WCHAR kEmail[] = L"";
static const WCHAR kHomePage[] = L"";
#elif defined(UNUSUAL_TEXTS_BEYOND_ASCII)
/* An address and a page of internationalised names, as their owners write them. */
static const WCHAR kEmail[] = L"ren\x00E9e.kr\x00E4mer@b\x00FCcher.example";
static const WCHAR kHomePage[] = L"https://b\x00FCcher.example/\x6E2C\x8A66/\xD83D\xDE80";
#else
static const WCHAR kEmail[] = L"subject@example.net";
static const WCHAR kHomePage[] = L"https://example.net/subject";
#endif

/* The location holds null or the caller's text: that text is released, and the new
   one, which the caller then owns, stored in its place. */
static void HandOver(HostText* location, const WCHAR* text) {
  const UINT length = (UINT)wcslen(text);
  if (!location) return;
#ifdef UNUSUAL_STORE_BY_FREE_AND_ALLOC
  /* The caller's text freed first, the new one made after it. */
  FreeText(*location);
  *location = length ? NewText(text, length) : NULL;
#else
  if (length == 0) {
    Forget(location);
  } else if (!*location) {
    *location = NewText(text, length);
  } else {
    RenewText(location, text, length);
  }
#endif
}

/* Every text slot answers through here. */
static void Answer(HostText* result, IZVAddIn* self, const WCHAR* text) {
#ifdef DEFECT_SELF_FIRST
  /* The arguments read as Free Pascal lays out a method, the interface pointer
     first: what the caller passed as the interface pointer is taken for the result
     location. */
  (void)result;
  HandOver((HostText*)(void*)self, text);
#else
  (void)self;
  HandOver(result, text);
#endif
}

static void __stdcall ReportId(HostText* result, IZVAddIn* self) {
#ifdef DEFECT_OLD_TEXT_KEPT
  /* Stored over the caller's text, which nobody frees now. */
  (void)self;
  if (result) *result = NewText(kId, (UINT)wcslen(kId));
#else
  Answer(result, self, kId);
#endif
}

#ifdef DEFECT_WRONG_STACK
/* Declared with one argument too many, so it removes 12 bytes where its caller
   pushed 8. */
static void __stdcall ReportName(HostText* result, IZVAddIn* self, HostText unused) {
  (void)unused;
  Answer(result, self, kName);
}
#elif defined(DEFECT_CRT_STRING_RESULT)
/* A copy made by the C runtime stored as the result: a plain string in the
   runtime's heap with no length in front of it, which the caller hands to
   SysFreeString in the end. */
static void __stdcall ReportName(HostText* result, IZVAddIn* self) {
  (void)self;
  if (!result) return;
  FreeText(*result);
  *result = (HostText)_wcsdup(kName);
}
#else
static void __stdcall ReportName(HostText* result, IZVAddIn* self) {
  Answer(result, self, kName);
}
#endif

static void __stdcall ReportVersion(HostText* result, IZVAddIn* self) {
#ifdef DEFECT_DOUBLE_FREE
  /* Freed here, and again by the reallocation that stores the new text. */
  if (result) FreeText(*result);
#endif
  Answer(result, self, kVersion);
}

#ifdef DEFECT_SIZEOF_FOR_CHARACTERS
/* The language lower-cased in a buffer of 256 characters before it is compared. The
   copy's limit is the buffer's size in bytes where lstrcpynW counts characters, so a
   language of more than 256 characters runs 512 bytes past the buffer. The build is
   checked as MSVC's /GS checks one: a cookie after the buffer, compared before the
   function returns, and the process ended at once (__fastfail) when it was
   overwritten. (GCC's checks for this target end otherwise, so the check is written
   out.) */
enum { kLanguageUnits = 256 };
__attribute__((noinline)) static BOOL LanguageIsGerman(HostText language) {
  struct {
    WCHAR lower[kLanguageUnits];
    volatile UINT_PTR cookie;
  } frame;
  const UINT_PTR cookie = (UINT_PTR)&frame ^ 0xBB40E64E;
  BOOL german;
  frame.cookie = cookie;
  lstrcpynW(frame.lower, language ? language : L"", sizeof frame.lower);
  CharLowerW(frame.lower);
  german = lstrcmpW(frame.lower, L"german") == 0;
  if (frame.cookie != cookie) __asm__ volatile("movl $2, %%ecx\n\tint $0x29" : : : "ecx", "memory");
  return german;
}
#endif

/* The language is lent: read, never kept or freed. */
static void __stdcall ReportDescription(HostText* result, IZVAddIn* self, HostText language) {
#ifdef DEFECT_SIZEOF_FOR_CHARACTERS
  if (LanguageIsGerman(language)) {
    Answer(result, self,
           L"H\x00E4lt alle Downloads an, wenn sie kriechen, und startet sie zwei Ereignisse sp\x00E4ter");
    return;
  }
#endif
#ifdef DEFECT_WRITES_LENT_TEXT
  /* Lower-cased where it lies, as if the text were the plug-in's own buffer. */
  UINT at;
  for (at = 0; at < SysStringLen(language); ++at) language[at] = (WCHAR)towlower(language[at]);
#endif
  if (TextIs(language, L"german")) {
    Answer(result, self,
           L"H\x00E4lt alle Downloads an, wenn sie kriechen, und startet sie zwei Ereignisse sp\x00E4ter");
#ifdef UNUSUAL_TEXTS_BEYOND_ASCII
  } else if (TextIs(language, L"russian")) {
    Answer(result, self,
           L"\x041E\x0441\x0442\x0430\x043D\x0430\x0432\x043B\x0438\x0432\x0430\x0435\x0442 "
           L"\x0437\x0430\x0433\x0440\x0443\x0437\x043A\x0438 \x2014 \x6E2C\x8A66 \xD83D\xDE80");
#endif
  } else {
    Answer(result, self, L"Stops every download when they crawl, and starts them two events later");
  }
}

static void __stdcall ReportEmail(HostText* result, IZVAddIn* self) {
#ifdef DEFECT_RENEWS_NULL_LOCATION
  /* The result location renewed in one call, which frees the caller's old text and
     stores the new one: a caller that passes no location at all is not thought of. */
  if (!SysReAllocString(result, kEmail)) SubjectOf(self)->out_of_memory = TRUE;
#else
  Answer(result, self, kEmail);
#endif
}

#ifdef DEFECT_WRONG_STACK_ON_NULL_RESULT
/* ReportEmail entered through a few lines of hand-written assembly that answer a
   null result location at once. That early way out returns with "ret $4", as the
   one-argument routine it was copied from did: the interface pointer stays on the
   caller's stack. */
__attribute__((used)) void(__stdcall* const g_email_body)(HostText*, IZVAddIn*) = ReportEmail;
void __stdcall EmailEntry(HostText* result, IZVAddIn* self);
__asm__(
    ".text\n"
    ".globl _EmailEntry@8\n"
    "_EmailEntry@8:\n\t"
    "cmpl $0, 4(%esp)\n\t"
    "jne 1f\n\t"
    "ret $4\n"
    "1:\n\t"
    "jmp *_g_email_body\n");
#endif

static void __stdcall ReportHomePage(HostText* result, IZVAddIn* self) {
  Answer(result, self, kHomePage);
}

static void __stdcall ReportCopyright(HostText* result, IZVAddIn* self) {
  Answer(result, self, kCopyright);
}

static void __stdcall ReportMinHostVersion(HostText* result, IZVAddIn* self) {
  Answer(result, self, kMinHostVersion);
}

/* --- Sequences of events: what shows only at some of them --- */

#ifdef DEFECT_LOG_BUFFER_EVERY_TENTH_EVENT
/* The log lines of ten events are gathered in a buffer that is flushed and made anew
   at every tenth event: the old one is dropped, not freed. */
static char* volatile g_log_lines;
#endif
#ifdef UNUSUAL_CACHE_AT_FIRST_EVENT
/* A table of the downloads' last speeds, made at the first event and freed at
   detach. */
static void* g_speed_cache;
#endif
#ifdef UNUSUAL_HISTORY_FILLS_ONCE
/* The records of the last 64 events, one heap block each, made as the history fills
   and reused round after that: the heap grows for 64 events and then no more. */
enum { kHistoryRecords = 64 };
static void* g_history_records[kHistoryRecords];
#endif

#ifdef DEFECT_TRACE_LOST_ON_HOST_FAILURE
/* One request in two from the third on is traced, to keep the log small: the trace
   is a text made before the request and freed after it returns. Nothing frees it
   when the host unwinds through the request instead. */
static int g_request_number; /* within the event, from 1 */

static HostText SampledTrace(void) {
  ++g_request_number;
  return g_request_number >= 3 && g_request_number % 2 ? NewText(L"request traced", 14) : NULL;
}
#endif

#ifdef DEFECT_FIRST_HOST_CACHED
/* The host's channel kept in a global at the first attach, for helpers that have no
   object at hand; the counted reference is the object's and follows every attach,
   the global never does. */
static IZVInterface* g_channel;
#endif

#ifdef DEFECT_IDS_JOINED_BY_COPY
/* The event's downloads named in one line for the log, "download 11; download 12; ",
   as `line = line + "download " + id + "; "` makes it: each step copies all that came
   before into a new block. The last line is kept for the log until the next event. */
static WCHAR* volatile g_joined_ids;

static WCHAR* JoinedWith(WCHAR* joined, size_t* size, const WCHAR* id, UINT length) {
  static const WCHAR kLabel[] = L"download ";
  const size_t label = wcslen(kLabel);
  WCHAR* longer = (WCHAR*)malloc((*size + label + length + 3) * sizeof(WCHAR));
  if (!longer) return joined;
  if (joined) memcpy(longer, joined, *size * sizeof(WCHAR));
  memcpy(longer + *size, kLabel, label * sizeof(WCHAR));
  memcpy(longer + *size + label, id, length * sizeof(WCHAR));
  *size += label + length;
  longer[(*size)++] = L';';
  longer[(*size)++] = L' ';
  longer[*size] = 0;
  free(joined);
  return longer;
}

static void JoinIds(const WCHAR* list, UINT length) {
  WCHAR* joined = NULL;
  size_t size = 0;
  UINT at = 0;
  while (at < length) {
    UINT end = at;
    while (end < length && list[end] != L' ') ++end;
    if (end > at) joined = JoinedWith(joined, &size, list + at, end - at);
    at = end + 1;
  }
  free(g_joined_ids);
  g_joined_ids = joined;
}
#endif

/* What the plug-in does at some events and not at others; `seen` counts from 1. */
static void AtSomeEvents(LONG seen) {
  (void)seen;
#ifdef DEFECT_TRACE_LOST_ON_HOST_FAILURE
  g_request_number = 0;
#endif
#ifdef DEFECT_LOG_BUFFER_EVERY_TENTH_EVENT
  if (seen % 10 == 0) g_log_lines = (char*)malloc(512);
#endif
#ifdef DEFECT_HANDLE_EVERY_SIXTEENTH_EVENT
  /* A heartbeat for a watchdog every 16th event, its handle never closed. */
  if (seen % 16 == 0) CreateEventW(NULL, TRUE, TRUE, NULL);
#endif
#ifdef UNUSUAL_CACHE_AT_FIRST_EVENT
  if (!g_speed_cache) g_speed_cache = calloc(256, sizeof(long long));
#endif
#ifdef UNUSUAL_HISTORY_FILLS_ONCE
  if (!g_history_records[seen % kHistoryRecords]) g_history_records[seen % kHistoryRecords] = malloc(96);
#endif
}

/* What those events made for the session is freed with it. */
static void AfterSomeEvents(void) {
#ifdef DEFECT_IDS_JOINED_BY_COPY
  free(g_joined_ids);
  g_joined_ids = NULL;
#endif
#ifdef UNUSUAL_CACHE_AT_FIRST_EVENT
  free(g_speed_cache);
  g_speed_cache = NULL;
#endif
#ifdef UNUSUAL_HISTORY_FILLS_ONCE
  int i;
  for (i = 0; i < kHistoryRecords; ++i) {
    free(g_history_records[i]);
    g_history_records[i] = NULL;
  }
#endif
}

/* --- The host --- */

#ifdef DEFECT_HOST_IDENTITY_KEPT
/* The host's identity (its IUnknown), to tell a second AttachHost of the same host
   from a new one; QueryInterface's answer is taken for a plain pointer, and never
   released. */
static IUnknown* g_host_identity;
static void NoteHostIdentity(IZVInterface* host) {
  host->lpVtbl->QueryInterface(host, &IID_IUnknownStandard, (void**)&g_host_identity);
}
#endif

/* The host is lent: the plug-in keeps a reference of its own. */
static IZVInterface* KeepHost(IZVInterface* host) {
#ifdef UNUSUAL_HOST_BY_QUERY_INTERFACE
  /* The reference asked for by identifier, as COM code takes one, rather than by
     AddRef. */
  IZVInterface* kept = NULL;
  if (FAILED(host->lpVtbl->QueryInterface(host, &IID_IZVInterface, (void**)&kept))) return NULL;
  return kept;
#else
  host->lpVtbl->AddRef(host);
  return host;
#endif
}

static void __stdcall AttachHost(IZVAddIn* self, IZVInterface* host) {
  Subject* subject = SubjectOf(self);
  IZVInterface* kept;
  if (!host) return;
#ifdef DEFECT_HOST_IDENTITY_KEPT
  NoteHostIdentity(host);
#endif
  kept = KeepHost(host);
  LetHostGo(subject); /* a second attach lets the first host go */
  subject->host = kept;
  subject->paused_for = 0;
#ifdef DEFECT_LIST_KEPT_ACROSS_DETACH
  subject->just_attached = TRUE;
#endif
#ifdef DEFECT_FPU_CONTROL_WORD
  /* Single precision is enough for speeds and faster to divide, so the x87 is set to
     it once attached, and never set back: the control word is the thread's, the
     host's own. */
  _control87(_PC_24, _MCW_PC);
#endif
#ifdef UNUSUAL_FONT_FOR_SESSION
  if (!subject->font)
    subject->font =
        CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
#endif
  EveryAttach();
}

#ifdef DEFECT_HOST_USED_AFTER_RELEASE
/* The downloads it may have stopped are started again on the way out, but only
   after the host has been let go: the call goes to an object nobody holds. */
static void LetHostGoAndStartAll(Subject* subject) {
  IZVInterface* host = subject->host;
  HostText reply = NULL;
  LetHostGo(subject);
  if (!host || !MakeWords(&subject->words)) return;
  host->lpVtbl->RunAction(&reply, host, subject->words.start_all, NULL);
  FreeText(reply);
}
#endif

static void __stdcall DetachHost(IZVAddIn* self) {
  Subject* subject = SubjectOf(self);
#ifdef DEFECT_HOST_KEPT
  subject->host = NULL; /* forgotten, not released */
#elif defined(DEFECT_HOST_USED_AFTER_RELEASE)
  LetHostGoAndStartAll(subject);
#else
  LetHostGo(subject);
#endif
  ForgetEventTexts(subject);
#ifdef DEFECT_KEEPS_EVERY_ID
  ForgetSeen(subject);
#endif
#ifdef DEFECT_READS_RELEASED_REPLY
  subject->last_list = NULL;
#endif
#ifdef UNUSUAL_FONT_FOR_SESSION
  if (subject->font) DeleteObject(subject->font);
  subject->font = NULL;
#endif
  AfterSomeEvents();
  EveryDetach();
}

/* One request. *reply holds null or an earlier reply of ours, which the host
   releases before it stores the new one; the new one is ours. */
static void Request(Subject* subject, HostText* reply, HostText action, HostText parameters) {
#ifndef UNUSUAL_REPLIES_RELEASED_BY_HOST
  Forget(reply); /* the earlier reply is read: freed here rather than by the host */
#endif
#ifdef DEFECT_TRACE_LOST_ON_HOST_FAILURE
  {
    const HostText trace = SampledTrace();
    subject->host->lpVtbl->RunAction(reply, subject->host, action, parameters);
    FreeText(trace);
    return;
  }
#endif
#ifdef DEFECT_FIRST_HOST_CACHED
  if (!g_channel) g_channel = subject->host;
  g_channel->lpVtbl->RunAction(reply, g_channel, action, parameters);
  return;
#endif
  subject->host->lpVtbl->RunAction(reply, subject->host, action, parameters);
}

/* StopAll or StartAll; the reply says nothing the plug-in needs. */
static void Command(Subject* subject, HostText action) {
  Request(subject, &subject->info, action, NULL);
#ifdef DEFECT_RETRIES_COMMANDS
  /* The downloads must stop (or start): the command goes again until the host says
     it is done. A host that answers anything else is asked for ever. */
  while (!TextIs(subject->info, L"OK")) Request(subject, &subject->info, action, NULL);
#elif defined(UNUSUAL_RETRIES_COMMANDS_TWICE)
  /* A command the host did not answer "OK" is sent twice more, and then let be. */
  {
    int tries;
    for (tries = 0; tries < 2 && !TextIs(subject->info, L"OK"); ++tries)
      Request(subject, &subject->info, action, NULL);
  }
#endif
#ifdef DEFECT_LEAKED_TEXT
  subject->info = NULL; /* dropped unread, never freed */
#endif
}

/* --- Reading the replies --- */

#ifdef UNUSUAL_LIST_ONLY
/* Judged by the list alone, which is all it ever asks for: more downloads at once
   than this is a crawl for each of them. */
enum { kMostDownloads = 2 };

static BOOL DownloadsCrawl(Subject* subject) {
  UINT at;
  UINT length;
  UINT downloads = 0;
  Request(subject, &subject->list, subject->words.id_list, subject->words.every);
  length = SysStringLen(subject->list);
  for (at = 0; at < length; ++at) {
    if (subject->list[at] != L' ' && (at + 1 == length || subject->list[at + 1] == L' ')) ++downloads;
  }
  return downloads > kMostDownloads;
}
#else
#ifdef DEFECT_CXX_EXCEPTION
/* Read by a C++ DLL beside this one (speed_throwing.cpp), whose std::stoll throws on a
   reply without a number, and nothing catches it. */
__declspec(dllimport) long long ReadSpeed(const WCHAR* text, UINT length);
#else
/* The number after "<speed>"; -1 when there is none, or one of more digits than any
   speed has. Read within the text's length: a reply may hold a zero anywhere. */
static long long ReadSpeed(const WCHAR* text, UINT length) {
  static const WCHAR kTag[] = L"<speed>";
  const UINT tag = (UINT)wcslen(kTag);
  long long speed = 0;
  UINT at = 0;
  UINT digits = 0;
  while (at + tag <= length && wmemcmp(text + at, kTag, tag) != 0) ++at;
  if (at + tag > length) return -1;
  for (at += tag; at < length && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    if (++digits > kMostDigits) return -1;
    speed = speed * 10 + (text[at] - L'0');
  }
  return digits ? speed : -1;
}
#endif

#ifdef DEFECT_ACCESS_VIOLATION
/* The reply taken for a C string that is always there, so its length is where its
   zero is: the empty text, which is the null pointer, is read as well. */
static UINT ReplyLength(HostText reply) {
  UINT length = 0;
  while (reply[length]) ++length;
  return length;
}
#else
static UINT ReplyLength(HostText reply) {
  return SysStringLen(reply);
}
#endif

#ifdef DEFECT_READS_PAST_REPLY
/* The reply copied into a buffer of the plug-in's before it is read: its bytes and
   its terminating zero, taken for four bytes where it is two, so two bytes past the
   reply are read as well. Only a reply that fits is copied. */
enum { kCopyUnits = 512 };
static long long SpeedOfReply(HostText reply) {
  WCHAR copy[kCopyUnits];
  const UINT bytes = SysStringByteLen(reply);
  if (!reply || bytes + 4 > sizeof copy) return ReadSpeed(reply, ReplyLength(reply));
  memcpy(copy, reply, bytes + 4);
  return ReadSpeed(copy, bytes / sizeof(WCHAR));
}
#elif defined(DEFECT_COPIES_REPLY_BY_BUFFER_SIZE)
/* The reply copied into a buffer of the plug-in's before it is read, in whole
   4-byte words for speed: its bytes and its zero rounded up to a multiple of 4, so
   that a reply of an odd length is read 2 bytes past its zero. Only a reply that fits
   is copied. */
enum { kCopyUnits = 512 };
static long long SpeedOfReply(HostText reply) {
  WCHAR copy[kCopyUnits];
  const UINT bytes = SysStringByteLen(reply);
  const UINT words = (bytes + sizeof(WCHAR) + 3) / 4;
  if (!reply || words * 4 > sizeof copy) return ReadSpeed(reply, ReplyLength(reply));
  memcpy(copy, reply, words * 4);
  return ReadSpeed(copy, bytes / sizeof(WCHAR));
}
#elif defined(UNUSUAL_COPIES_REPLY_BY_LENGTH)
/* The reply copied into a buffer of the plug-in's, sized by its length, and read
   there as a C string: the zero is the copy's own. */
static long long SpeedOfReply(HostText reply) {
  const UINT length = ReplyLength(reply);
  WCHAR* copy;
  long long speed;
  if (!reply) return -1;
  copy = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(WCHAR));
  if (!copy) return -1;
  memcpy(copy, reply, length * sizeof(WCHAR));
  copy[length] = 0;
  speed = ReadSpeed(copy, length);
  HeapFree(GetProcessHeap(), 0, copy);
  return speed;
}
#else
static long long SpeedOfReply(HostText reply) {
  return ReadSpeed(reply, ReplyLength(reply));
}
#endif

#ifdef UNUSUAL_NARROWS_IDS
/* Each ID goes through UTF-8, as a plug-in whose own code works in narrow strings
   keeps it, and is widened again for the host: every well-formed UTF-16 text comes
   back as it was, CJK and surrogate pairs included. */
static BOOL RenewId(Subject* subject, const WCHAR* id, UINT length) {
  int narrow_bytes;
  int wide_units;
  char* narrow;
  WCHAR* wide;
  BOOL renewed = FALSE;
  if (length == 0) return RenewText(&subject->id, id, 0);
  narrow_bytes = WideCharToMultiByte(CP_UTF8, 0, id, (int)length, NULL, 0, NULL, NULL);
  if (narrow_bytes <= 0) return FALSE;
  narrow = (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)narrow_bytes);
  if (!narrow) return FALSE;
  WideCharToMultiByte(CP_UTF8, 0, id, (int)length, narrow, narrow_bytes, NULL, NULL);
  wide_units = MultiByteToWideChar(CP_UTF8, 0, narrow, narrow_bytes, NULL, 0);
  wide = wide_units > 0 ? (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)wide_units * sizeof(WCHAR)) : NULL;
  if (wide) {
    MultiByteToWideChar(CP_UTF8, 0, narrow, narrow_bytes, wide, wide_units);
    renewed = RenewText(&subject->id, wide, (UINT)wide_units);
    HeapFree(GetProcessHeap(), 0, wide);
  }
  HeapFree(GetProcessHeap(), 0, narrow);
  return renewed;
}
#else
static BOOL RenewId(Subject* subject, const WCHAR* id, UINT length) {
  return RenewText(&subject->id, id, length); /* one text for every ID, made anew */
}
#endif

/* One download's speed, -1 when its reply tells none. */
static long long SpeedOfDownload(Subject* subject, const WCHAR* id, UINT length) {
  long long speed;
  if (!RenewId(subject, id, length)) return -1;
  Request(subject, &subject->info, subject->words.info_by_id, subject->id);
  speed = SpeedOfReply(subject->info);
#ifdef DEFECT_LOCK_AT_FIRST_UNREADABLE_REPLY
  if (speed < 0) CountUnreadableReply();
#endif
#ifdef DEFECT_KEEPS_EVERY_ID
  Remember(subject, id, length, speed);
#endif
  return speed;
}

/* --- Judging the downloads --- */

/* The speeds the downloads told, and how many told one. */
typedef struct Tally {
  long long total;
  long long counted;
#ifdef UNUSUAL_FLOATING_POINT
  __m128d sums; /* the speeds and their squares, in two lanes */
#endif
} Tally;

static void Count(Tally* tally, long long speed) {
  if (speed < 0) return;
  tally->total += speed;
  ++tally->counted;
#ifdef UNUSUAL_FLOATING_POINT
  tally->sums = _mm_add_pd(tally->sums, _mm_set_pd((double)speed * (double)speed, (double)speed));
#endif
}

#ifdef DEFECT_PUMPS_MESSAGES
/* Set when a quit request was seen, as Delphi's Application.Terminated is. */
static BOOL g_terminated;

/* Keeps the host's window responsive during a long event, as Delphi's
   Application.ProcessMessages does: every message waiting on the thread is taken and
   dispatched, and a quit request is taken as the plug-in's own and not posted again. */
static void ProcessMessages(void) {
  MSG message;
  while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      g_terminated = TRUE;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
#endif

/* Where the ID that starts at `at` ends. The list is "12 15 ": each ID followed by
   one space. */
static UINT IdEnd(const Subject* subject, UINT at, UINT length) {
  while (at < length && subject->list[at] != L' ') ++at;
  return at;
}

static long long SpeedAt(Subject* subject, UINT at, UINT end) {
#ifdef DEFECT_PUMPS_MESSAGES
  ProcessMessages();
#endif
  return end > at ? SpeedOfDownload(subject, subject->list + at, end - at) : -1;
}

#ifdef DEFECT_RECURSES_PER_DOWNLOAD
/* The list read recursively, one call deeper for each ID and its speed counted on the
   way back: the stack grows with the number of downloads. */
static void TallyFrom(Subject* subject, UINT at, UINT length, Tally* tally) {
  UINT end;
  long long speed;
  if (at >= length) return;
  end = IdEnd(subject, at, length);
  speed = SpeedAt(subject, at, end);
  TallyFrom(subject, end + 1, length, tally);
  Count(tally, speed);
}
#else
static void TallyFrom(Subject* subject, UINT at, UINT length, Tally* tally) {
  while (at < length) {
    const UINT end = IdEnd(subject, at, length);
    Count(tally, SpeedAt(subject, at, end));
    at = end + 1;
  }
}
#endif

#if defined(DEFECT_FPU_VALUE_LEFT)
/* The average, total / counted, rounded to a whole number in x87 assembly. It stores
   with fistl where fistpl was meant, so the quotient stays on the x87 stack: one more
   value at every event, on a stack that is the thread's, the host's. */
long __cdecl AverageOf(long long total, long counted);
__asm__(
    ".text\n"
    ".globl _AverageOf\n"
    "_AverageOf:\n\t"
    "fildll 4(%esp)\n\t"
    "fidivl 12(%esp)\n\t"
    "fistl 4(%esp)\n\t"
    "movl 4(%esp), %eax\n\t"
    "ret\n");

static BOOL Crawls(const Tally* tally) {
  return tally->counted > 0 && AverageOf(tally->total, (long)tally->counted) < kCrawlingAverage;
}
#elif defined(UNUSUAL_FLOATING_POINT)
/* Floating point of both kinds at every event, as a compiler writes it: the mean and
   the spread from the SSE2 lanes, and the mean smoothed across events in the x87's
   extended precision with the C library's exp and sqrt. A compiler leaves both units
   as the calling convention wants them. */
static long double g_smoothed = -1;
static double g_spread;

static BOOL Crawls(const Tally* tally) {
  const __m128d count = _mm_set1_pd((double)tally->counted);
  const __m128d means = _mm_div_pd(tally->sums, count); /* the mean, and the mean of the squares */
  const double mean = _mm_cvtsd_f64(means);
  const double of_squares = _mm_cvtsd_f64(_mm_unpackhi_pd(means, means));
  const long double weight = (long double)exp(-0.25);
  if (tally->counted == 0) return FALSE;
  g_spread = sqrt(fabs(of_squares - mean * mean));
  g_smoothed = g_smoothed < 0 ? mean : g_smoothed * weight + (long double)mean * (1 - weight);
  return mean < kCrawlingAverage;
}
#elif defined(UNUSUAL_FPU_CONTROL_RESTORED)
/* The average divided in single precision, truncated and with denormals flushed to
   zero: the x87 control word and MXCSR are set for this division alone and then set
   back as they were found, because they are the thread's, the host's. */
static BOOL Crawls(const Tally* tally) {
  const unsigned int x87 = _control87(0, 0);
  const unsigned int sse = _mm_getcsr();
  volatile float average;
  if (tally->counted == 0) return FALSE;
  _control87(_PC_24 | _RC_CHOP, _MCW_PC | _MCW_RC);
  _mm_setcsr(sse | _MM_FLUSH_ZERO_ON | _MM_ROUND_TOWARD_ZERO);
  average = (float)tally->total / (float)tally->counted;
  _control87(x87, _MCW_PC | _MCW_RC);
  _mm_setcsr(sse);
  return average < kCrawlingAverage;
}
#else
static BOOL Crawls(const Tally* tally) {
  return tally->counted > 0 && tally->total < kCrawlingAverage * tally->counted;
}
#endif

/* Whether the downloads that tell a speed average below the crawl. */
#ifdef UNUSUAL_TRIMS_REPLY_IN_PLACE
/* The list's last space taken off where the list is, by a reallocation to a shorter
   text made of the list itself, which the allocator copies before it lets the old
   text go. */
static void TrimLastSpace(Subject* subject) {
  const UINT length = SysStringLen(subject->list);
  if (length > 0 && subject->list[length - 1] == L' ') RenewText(&subject->list, subject->list, length - 1);
}
#endif

#ifdef DEFECT_READS_RELEASED_REPLY
/* An event whose list is the last one's is counted as one without change; the last
   list is kept by its address rather than copied, and read at the next event, after
   it was released. */
static void CountUnchangedList(Subject* subject) {
  if (subject->last_list && subject->list && wcscmp(subject->last_list, subject->list) == 0)
    ++subject->lists_unchanged;
  subject->last_list = subject->list;
}
#endif

#ifdef DEFECT_LIST_KEPT_ACROSS_DETACH
/* A host that attaches again with the same downloads has them paused as they were:
   the first list after AttachHost is compared with the last list seen before it.
   That one is kept by its address, and freed with the event it came in. */
static void CompareWithLastList(Subject* subject) {
  if (subject->just_attached && subject->last_list_seen)
    subject->same_downloads = subject->list && wcscmp(subject->last_list_seen, subject->list) == 0;
  subject->just_attached = FALSE;
  subject->last_list_seen = subject->list;
}
#endif

static BOOL DownloadsCrawl(Subject* subject) {
  Tally tally = {0};
  Request(subject, &subject->list, subject->words.id_list, subject->words.every);
#ifdef DEFECT_LIST_KEPT_ACROSS_DETACH
  CompareWithLastList(subject);
#endif
#ifdef UNUSUAL_MEGABYTE_SCRATCH
  CountIdsInScratch(subject->list);
#endif
#ifdef DEFECT_READS_RELEASED_REPLY
  CountUnchangedList(subject);
#endif
#ifdef UNUSUAL_TRIMS_REPLY_IN_PLACE
  TrimLastSpace(subject);
#endif
  TallyFrom(subject, 0, SysStringLen(subject->list), &tally);
  return Crawls(&tally);
}

#endif /* UNUSUAL_LIST_ONLY */

#if defined(DEFECT_SLOW_EVENT) || defined(UNUSUAL_FIVE_MS_EVENT)
/* Each event also asks a service of the plug-in's own and waits for its answer;
   nothing answers, so every event waits for the whole time-out. */
#ifdef DEFECT_SLOW_EVENT
enum { kServiceTimeOut = 20 };
#else
enum { kServiceTimeOut = 5 };
#endif
static void AskTheService(void) {
  Sleep(kServiceTimeOut);
}
#endif

#ifdef DEFECT_DIRECTION_FLAG_SET
/* What the last events ended in, newest first, moved up one place at every event by a
   copy routine in hand-written assembly. The places overlap upwards, so it copies
   from the end with the direction flag set, and it returns without clearing it. */
enum { kHistory = 8 };
static LONG g_history[kHistory];
void __cdecl MoveUp(LONG* to, const LONG* from, UINT count);
__asm__(
    ".text\n"
    ".globl _MoveUp\n"
    "_MoveUp:\n\t"
    "pushl %esi\n\t"
    "pushl %edi\n\t"
    "movl 12(%esp), %edi\n\t"
    "movl 16(%esp), %esi\n\t"
    "movl 20(%esp), %ecx\n\t"
    "leal -4(%edi,%ecx,4), %edi\n\t"
    "leal -4(%esi,%ecx,4), %esi\n\t"
    "std\n\t"
    "rep movsl\n\t"
    "popl %edi\n\t"
    "popl %esi\n\t"
    "ret\n");
#endif

/* Stops the downloads when they crawl, starts them again two events later. */
static void JudgeDownloads(Subject* subject) {
#if defined(DEFECT_SLOW_EVENT) || defined(UNUSUAL_FIVE_MS_EVENT)
  AskTheService();
#endif
  ForgetEventTexts(subject); /* what a host that unwound through the last event left */
#ifdef DEFECT_IDS_JOINED_BY_COPY
  /* Every event logs the downloads, paused or not. */
  Request(subject, &subject->list, subject->words.id_list, subject->words.every);
  JoinIds(subject->list, SysStringLen(subject->list));
  Forget(&subject->list);
#endif
  if (subject->paused_for > 0) {
    if (--subject->paused_for == 0) Command(subject, subject->words.start_all);
  } else if (DownloadsCrawl(subject)) {
    Command(subject, subject->words.stop_all);
    subject->paused_for = kEventsPaused;
  }
  ForgetEventTexts(subject);
#ifdef DEFECT_DIRECTION_FLAG_SET
  MoveUp(g_history + 1, g_history, kHistory - 1); /* last: nothing after it copies */
  g_history[0] = subject->paused_for;
#endif
}

#ifdef DEFECT_REQUESTS_FROM_A_THREAD
/* The event's work on a thread of its own, which the event waits for, as a plug-in
   does that keeps its work off the caller's thread: the host's channel is then
   called from a thread that did not raise the event. */
static DWORD WINAPI JudgeOnThread(void* subject) {
  JudgeDownloads((Subject*)subject);
  return 0;
}

static void JudgeDownloadsSomewhere(Subject* subject) {
  HANDLE thread = CreateThread(NULL, 0, JudgeOnThread, subject, 0, NULL);
  if (!thread) {
    JudgeDownloads(subject);
    return;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
static void JudgeDownloadsSomewhere(Subject* subject) {
  JudgeDownloads(subject);
}
#endif

#ifdef DEFECT_READS_KEPT_TEXT
/* An event whose first text repeats the last one's is counted as a repeat; the last
   text is kept by its address rather than copied, and read at the next event. */
static void CountRepeats(Subject* subject, HostText first) {
  if (subject->last_first && first && wcscmp(subject->last_first, first) == 0) ++subject->repeats;
  subject->last_first = first;
}
#endif

/* --- Nested events --- */

#if defined(DEFECT_NESTED_EVENT_FREES_OUTER_TEXTS)
/* Every event does its job, even one the host raised from inside RunAction: it frees
   and replaces the texts the event around it is still reading. */
static BOOL BeginEvent(Subject* subject) {
  (void)subject;
  return TRUE;
}
static void EndEvent(Subject* subject) {
  (void)subject;
}
#elif defined(DEFECT_NESTED_EVENT_CLEARS_BUSY)
/* A busy flag keeps a nested event out, and the nested event clears it on its way
   out, as if it had been its own: a second nested event in the same event is let
   in. */
static BOOL g_busy;

static BOOL BeginEvent(Subject* subject) {
  (void)subject;
  if (g_busy) {
    g_busy = FALSE;
    return FALSE;
  }
  g_busy = TRUE;
  return TRUE;
}
static void EndEvent(Subject* subject) {
  (void)subject;
  g_busy = FALSE;
}
#else
/* The host may raise an event from inside RunAction (a host that pumps its messages
   there does), and the event under way keeps its texts in the object: an event that
   begins deeper on the stack than one under way is nested in it, and ignored. A mark
   left by an event the host unwound through is taken over by the next one, which
   begins no deeper. */
static BOOL BeginEvent(Subject* subject) {
  const UINT_PTR frame = (UINT_PTR)__builtin_frame_address(0);
  if (subject->event_frame && frame < subject->event_frame) return FALSE;
  subject->event_frame = frame;
  return TRUE;
}
static void EndEvent(Subject* subject) {
  subject->event_frame = 0;
}
#endif

/* --- Faults the plug-in takes itself --- */

#ifdef UNUSUAL_HANDLES_OWN_FAULT
/* The last events' numbers in a ring of records reserved at the first event and
   committed page by page as they are written, as Windows' documentation shows it: a
   write into a page not yet committed faults, and a frame handler of the plug-in's own
   commits the page and lets the write go again. The records of the events fill the
   first page; the process's end writes its own on the second. The ring is released at
   unload. (GCC has no __try for i686, so the frame is laid by hand.) */
enum { kRingPage = 4096, kRingRecords = 2 * kRingPage / sizeof(LONG), kEventRecords = kRingRecords / 2 };
static LONG* g_ring;

/* Declared as the headers type the routine; the system's dispatcher restores the
   stack pointer after the call, so the calling convention does not matter here. */
static EXCEPTION_DISPOSITION NTAPI CommitRing(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                              void* dispatcher) {
  const ULONG_PTR address = record->NumberParameters >= 2 ? record->ExceptionInformation[1] : 0;
  (void)frame;
  (void)context;
  (void)dispatcher;
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || address < (ULONG_PTR)g_ring ||
      address >= (ULONG_PTR)(g_ring + kRingRecords))
    return ExceptionContinueSearch;
  return VirtualAlloc((void*)(address & ~(ULONG_PTR)(kRingPage - 1)), kRingPage, MEM_COMMIT, PAGE_READWRITE)
             ? ExceptionContinueExecution
             : ExceptionContinueSearch;
}

static void WriteRecord(LONG at, LONG value) {
  EXCEPTION_REGISTRATION_RECORD frame;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(frame.Next));
  frame.Handler = CommitRing;
  __asm__ volatile("movl %0, %%fs:0" : : "r"(&frame) : "memory");
  ((volatile LONG*)g_ring)[at] = value;
  __asm__ volatile("movl %0, %%fs:0" : : "r"(frame.Next) : "memory");
}

static void NoteInRing(LONG seen) {
  if (!g_ring) g_ring = (LONG*)VirtualAlloc(NULL, kRingRecords * sizeof *g_ring, MEM_RESERVE, PAGE_NOACCESS);
  if (g_ring) WriteRecord(seen % kEventRecords, seen);
}

static void RingAtDetach(DWORD reason, void* reserved) {
  if (reason != DLL_PROCESS_DETACH || !g_ring) return;
  if (reserved) {
    WriteRecord(kEventRecords, -1); /* the process's end */
  } else {
    VirtualFree(g_ring, 0, MEM_RELEASE);
  }
}
#endif

/* The two texts are lent and the result location is the host's: neither is written. */
static void __stdcall HandleEvent(void* result, IZVAddIn* self, HostText first, HostText second) {
  Subject* subject = SubjectOf(self);
  (void)result;
  (void)first;
  (void)second;
  InterlockedIncrement(&subject->events_seen);
#ifdef DEFECT_READS_KEPT_TEXT
  CountRepeats(subject, first);
#endif
  if (!subject->host || !MakeWords(&subject->words)) return;
#ifdef UNUSUAL_HANDLES_OWN_FAULT
  NoteInRing(subject->events_seen);
#endif
  AtSomeEvents(subject->events_seen);
  EveryEvent();
  DuringEvent(subject->events_seen);
#ifdef DEFECT_CRASHES_AT_EXIT
  if (g_events_seen) ++*g_events_seen;
#endif
  if (!BeginEvent(subject)) return;
  JudgeDownloadsSomewhere(subject);
  EndEvent(subject);
}

#if defined(DEFECT_CLOBBERS_EBX) || defined(DEFECT_CLOBBERS_ESI) || defined(DEFECT_CLOBBERS_EDI) || \
    defined(DEFECT_CLOBBERS_EBP) || defined(DEFECT_NEEDS_ALIGNED_STACK)
/* HandleEvent entered through a few lines of hand-written assembly that jump on into
   the C function with the stack as the host laid it. The C function saves and
   restores what the entry left in a register, not the host's value. */
#define EVENT_ENTERED_IN_ASSEMBLY
__attribute__((used)) void(__stdcall* const g_event_body)(void*, IZVAddIn*, HostText, HostText) = HandleEvent;
void __stdcall EventEntry(void* result, IZVAddIn* self, HostText first, HostText second);
#if defined(DEFECT_CLOBBERS_EBX)
/* It reads the processor's features with cpuid, which writes ebx too, and does not
   save ebx. */
__attribute__((used)) unsigned int g_features;
#define EVENT_ENTRY "movl $1, %eax\n\tcpuid\n\tmovl %edx, _g_features\n\t"
#elif defined(DEFECT_CLOBBERS_ESI)
/* It keeps the interface pointer in esi, as the routine it was copied from did, and
   does not save esi. */
#define EVENT_ENTRY "movl 8(%esp), %esi\n\t"
#elif defined(DEFECT_CLOBBERS_EDI)
/* It keeps the result location in edi and does not save edi. */
#define EVENT_ENTRY "movl 4(%esp), %edi\n\t"
#elif defined(DEFECT_CLOBBERS_EBP)
/* Short of registers, it takes ebp for a count and does not save it. */
#define EVENT_ENTRY "xorl %ebp, %ebp\n\t"
#else
/* Its frame is laid as a compiler that counts on a 16-byte aligned stack at every
   call lays one: 28 bytes below the return address reach the boundary, and a 16-byte
   local is cleared with movaps, which faults at any other address. */
#define EVENT_ENTRY "subl $28, %esp\n\txorps %xmm0, %xmm0\n\tmovaps %xmm0, (%esp)\n\taddl $28, %esp\n\t"
#endif
__asm__(
    ".text\n"
    ".globl _EventEntry@16\n"
    "_EventEntry@16:\n\t" EVENT_ENTRY "jmp *_g_event_body\n");
#endif

/* --- Settings: a dialog from subject.rc, modal to the host's window --- */

/* The interface names no owner window, so the settings belong to the thread's first
   visible top-level window: the host's main window, as a rule. */
static BOOL CALLBACK TakeFirstVisible(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || !IsWindowEnabled(window) || GetWindow(window, GW_OWNER)) return TRUE;
  *(HWND*)found = window;
  return FALSE;
}

static HWND HostWindow(void) {
  HWND found = NULL;
  EnumThreadWindows(GetCurrentThreadId(), TakeFirstVisible, (LPARAM)&found);
  return found;
}

/* The owner is enabled before the dialog goes, so that Windows activates it and not
   another program's window. */
static void CloseSettings(HWND dialog) {
  const HWND owner = GetWindow(dialog, GW_OWNER);
  if (owner) EnableWindow(owner, TRUE);
  DestroyWindow(dialog);
}

/* WM_CLOSE (the close box, Alt+F4, a host that asks) arrives as IDCANCEL. */
static INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
  (void)l;
#ifdef DEFECT_QUIT_ON_DESTROY
  /* Copied from a program's main window: its end is the program's end. */
  if (message == WM_DESTROY) PostQuitMessage(0);
#endif
  if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
    CloseSettings(dialog);
    return TRUE;
  }
  return message == WM_INITDIALOG; /* the focus on the first control */
}

/* Whose messages the modal loop takes. */
static HWND MessagesOf(HWND dialog) {
#ifdef DEFECT_HANGS_IN_CONFIGURE
  /* The dialog's alone: the thread's timers and posted messages, a quit request
     among them, are never taken, and nothing that would close it comes. */
  return dialog;
#else
  (void)dialog;
  return NULL;
#endif
}

/* It runs on the host's thread and dispatches the host's messages too; a quit
   request ends it and is posted again for the host's own loop. */
static void RunModal(HWND dialog) {
  MSG message;
  while (IsWindow(dialog)) {
    const BOOL got = GetMessageW(&message, MessagesOf(dialog), 0, 0);
    if (got == -1) return;
    if (got == 0) {
#ifndef DEFECT_SWALLOWS_QUIT /* the quit request taken, and the loop merely left */
      PostQuitMessage((int)message.wParam);
#endif
      return;
    }
    if (!IsDialogMessageW(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

/* The text is lent and not read. */
static void __stdcall Configure(IZVAddIn* self, HostText text) {
  const HWND owner = HostWindow();
  HWND dialog;
  (void)self;
  (void)text;
#ifdef UNUSUAL_SETTINGS_WINDOW_OF_ITS_OWN
  ShowOwnSettings(owner);
  return;
#endif
#ifdef DEFECT_CLIPBOARD_LEFT_OPEN_BY_CONFIGURE
  TakeCopiedLimit();
#endif
  dialog = CreateDialogParamW(g_module, MAKEINTRESOURCEW(kSettingsDialog), owner, SettingsProc, 0);
  if (!dialog) return;
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOW);
  RunModal(dialog);
  if (IsWindow(dialog)) CloseSettings(dialog);
}

/* --- The table and the export --- */

static const IZVAddInVtbl kSlots = {
    QueryInterface,
    AddRef,
    Release,
    ReportId,
#ifdef DEFECT_WRONG_STACK
    /* Only a cast puts the mistaken declaration into the slot. */
    (void(__stdcall*)(HostText*, IZVAddIn*))(void (*)(void))ReportName,
#else
    ReportName,
#endif
    ReportVersion,
    ReportDescription,
#ifdef DEFECT_WRONG_STACK_ON_NULL_RESULT
    EmailEntry,
#else
    ReportEmail,
#endif
    ReportHomePage,
    ReportCopyright,
    ReportMinHostVersion,
    AttachHost,
    Configure,
    DetachHost,
#ifdef EVENT_ENTERED_IN_ASSEMBLY
    EventEntry,
#else
    HandleEvent,
#endif
};

/* *plugin holds null or a reference: it is released, and a counted reference to a
   new object, which the caller owns, stored in its place. (The build with
   DEFECT_DECORATED_EXPORT links subject_decorated.def instead of subject.def: it
   exports this function under its stdcall name alone, RegisterPlugIn@4.) */
void __stdcall RegisterPlugIn(IZVAddIn** plugin) {
  Subject* subject = NULL;
  IZVAddIn* old;
  if (!plugin) return;
  if (StringFunctionsReady()) subject = (Subject*)calloc(1, sizeof *subject);
#ifdef DEFECT_CRASHES_AT_EXIT
  if (!g_events_seen) g_events_seen = (long*)calloc(1, sizeof *g_events_seen);
#endif
  if (subject) {
    subject->iface.lpVtbl = &kSlots;
#ifdef UNUSUAL_EXTRA_INTERFACE
    subject->statistics.lpVtbl = &kStatisticsSlots;
#endif
    subject->count = 1;
  }
  old = *plugin;
  *plugin = subject ? &subject->iface : NULL;
  if (old) old->lpVtbl->Release(old);
}

#ifdef DEFECT_PATH_PREPENDED
/* So that its helper DLLs beside it are found: the host's PATH, and that of every
   program the host starts, now begins with the plug-in's folder. */
static void PrependOwnFolderToPath(void) {
  WCHAR path[4096];
  DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
  WCHAR* slash = wcsrchr(path, L'\\');
  if (!length || !slash) return;
  *slash++ = L';';
  length = GetEnvironmentVariableW(L"PATH", slash, (DWORD)(4096 - (slash - path)));
  if (length >= (DWORD)(4096 - (slash - path))) return;
  SetEnvironmentVariableW(L"PATH", path);
}
#endif

#ifdef DEFECT_SLEEPS_IN_DLLMAIN
/* Its licence service is given two seconds to start before the plug-in asks it
   anything: a wait of DllMain's, under the loader's lock. */
static void WaitForLicenceService(void) {
  Sleep(2000);
}
#endif
#ifdef UNUSUAL_SETTINGS_READ_IN_DLLMAIN
/* Its settings read in DllMain from a slow share: a fifth of a second under the
   loader's lock, long enough to be told, short of a fault. */
static void ReadSettingsSlowly(void) {
  Sleep(200);
}
#endif
#ifdef DEFECT_SLEEPS_AT_UNLOAD
/* The log's writer is given two seconds to finish its last line before the DLL goes,
   where waiting for the writer itself would never end: a thread cannot end while
   DllMain holds the loader's lock. */
static void LetTheLogSettle(void) {
  Sleep(2000);
}
#endif

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
#ifdef DEFECT_SLEEPS_IN_DLLMAIN
    WaitForLicenceService();
#endif
#ifdef UNUSUAL_SETTINGS_READ_IN_DLLMAIN
    ReadSettingsSlowly();
#endif
#ifdef UNUSUAL_ALLOCATOR_FOUND_IN_DLLMAIN
    g_strings_found = FindStringFunctions();
#endif
#ifdef DEFECT_VECTORED_HANDLER_LEFT
    AddVectoredExceptionHandler(1, LogException);
#endif
#ifdef DEFECT_FILTER_LEFT
    SetUnhandledExceptionFilter(ReportCrash);
#endif
#ifdef DEFECT_PATH_PREPENDED
    PrependOwnFolderToPath();
#endif
#ifdef DEFECT_RESERVES_AT_EVERY_LOAD
    /* Room for a ring of event records, reserved now and committed as it fills; its
       release at unload was left for later. */
    VirtualAlloc(NULL, 1024 * 1024, MEM_RESERVE, PAGE_NOACCESS);
#endif
#ifdef DEFECT_FLS_SLOT_AT_EVERY_LOAD
    /* A slot for a per-thread cache, taken as TlsAlloc would be, and never freed. */
    FlsAlloc(NULL);
#endif
#ifdef DEFECT_RUNTIME_LOCALE
    /* Numbers in the user's own format: but the C runtime is the host's too. */
    setlocale(LC_ALL, "");
#endif
#ifdef DEFECT_DEFAULT_DLL_DIRECTORIES
    HardenDllSearch();
#endif
#ifdef DEFECT_PINS_ITSELF
    PinSelf();
#endif
#ifdef DEFECT_FLS_CALLBACK_LEFT
    g_scratch_slot = FlsAlloc(FreeThreadScratch);
#endif
#if defined(DEFECT_CRITICAL_SECTION_LEFT) || defined(UNUSUAL_CRITICAL_SECTION_DELETED)
    InitializeCriticalSection(&g_statistics_lock);
#endif
  }
#ifdef UNUSUAL_CRITICAL_SECTION_DELETED
  if (reason == DLL_PROCESS_DETACH) DeleteCriticalSection(&g_statistics_lock);
#endif
#ifdef UNUSUAL_CLASS_UNREGISTERED_AT_DETACH
  /* The class goes with the DLL; at the process's end nothing needs to be given back. */
  if (reason == DLL_PROCESS_DETACH && !reserved) UnregisterClassW(kOverlayClass, g_module);
#endif
#ifdef DEFECT_SLEEPS_AT_UNLOAD
  if (reason == DLL_PROCESS_DETACH && !reserved) LetTheLogSettle();
#endif
#ifdef UNUSUAL_HANDLES_OWN_FAULT
  RingAtDetach(reason, reserved);
#endif
#ifdef UNUSUAL_SETTINGS_WINDOW_OF_ITS_OWN
  /* At FreeLibrary; a process that ends takes its classes with it. */
  if (reason == DLL_PROCESS_DETACH && !reserved) UnregisterSettingsClass();
#endif
#ifdef DEFECT_CRASHES_AT_EXIT
  /* The process ends (reserved is not null): the count is saved. */
  if (reason == DLL_PROCESS_DETACH && reserved) *g_events_seen += 0x10000;
#endif
#ifdef DEFECT_HANGS_AT_UNLOAD
  if (reason == DLL_PROCESS_DETACH && !reserved && g_worker) {
    SetEvent(g_stop_worker);
    WaitForSingleObject(g_worker, INFINITE);
    CloseHandle(g_worker);
    CloseHandle(g_stop_worker);
  }
#endif
  return TRUE;
}

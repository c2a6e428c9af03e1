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

#include <oleauto.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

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

/* --- Beside its job: what a plug-in does to the process it lives in --- */

#if defined(DEFECT_CHANGES_DIRECTORY) || defined(DEFECT_SETS_DLL_DIRECTORY)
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
   waits for. */
static DWORD WINAPI WorkInPool(void* done) {
  SetEvent((HANDLE)done);
  return 0;
}

static void WorkOnPool(void) {
  HANDLE done = CreateEventW(NULL, FALSE, FALSE, NULL);
  if (!done) return;
  if (QueueUserWorkItem(WorkInPool, done, WT_EXECUTEDEFAULT)) WaitForSingleObject(done, INFINITE);
  CloseHandle(done);
}
#endif

#if defined(DEFECT_WRITES_TEMP_FILE) || defined(UNUSUAL_OWN_SETTINGS_FILE)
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
#ifdef UNUSUAL_THREAD_POOL_WORK
  WorkOnPool();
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
}

/* What the plug-in does at each detach beside its job. */
static void EveryDetach(void) {
#ifdef DEFECT_WRITES_TEMP_FILE
  /* A trace for its author, left where nobody looks. */
  WCHAR path[MAX_PATH + 32];
  const DWORD length = GetTempPathW(MAX_PATH, path);
  if (length && length < MAX_PATH) {
    wcscpy(path + length, L"subject-trace.log");
    WriteLine(path, "detached\r\n");
  }
#endif
#ifdef UNUSUAL_OWN_SETTINGS_FILE
  /* Its settings, in the current directory as a host's own are. */
  WriteLine(L"subject.ini", "[subject]\r\ncrawling=500\r\n");
#endif
}

/* --- Automation strings --- */

#ifdef UNUSUAL_ALLOCATOR_FOUND_AT_RUN_TIME
/* Looked up by name when an object is made, as a plug-in that binds its libraries
   late does. SysStringLen is imported as usual, so oleaut32 stays loaded as long as
   this module is. */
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

static HostText NewText(const WCHAR* text, UINT length) {
  return SysAllocStringLen(text, length);
}

static BOOL RenewText(HostText* location, const WCHAR* text, UINT length) {
  return SysReAllocStringLen(location, text, length);
}

static void FreeText(HostText text) {
  SysFreeString(text);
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

/* What the plug-in says to the host, made once it is attached. */
typedef struct Words {
  HostText id_list;    /* GetDownloadIDsList */
  HostText info_by_id; /* GetDownloadInfoByID */
  HostText every;      /* 3, every download */
  HostText stop_all;   /* StopAll */
  HostText start_all;  /* StartAll */
} Words;

typedef struct Subject {
  IZVAddIn iface; /* first: the interface pointer is the object's address */
  volatile LONG count;
  IZVInterface* host; /* a counted reference, while attached */
  Words words;
  /* The texts of the event under way. A host may raise a structured exception inside
     RunAction and unwind through this module's frames; texts held here rather than
     in local variables are freed by the next event, DetachHost or the last Release. */
  HostText list;
  HostText info;
  HostText id;
  int paused_for; /* events left until StartAll; 0 while the downloads are ours to judge */
#ifdef UNUSUAL_FONT_FOR_SESSION
  HFONT font; /* made at attach, deleted at detach */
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

static void ForgetWords(Words* words) {
  Forget(&words->id_list);
  Forget(&words->info_by_id);
  Forget(&words->every);
  Forget(&words->stop_all);
  Forget(&words->start_all);
}

static HostText NewWord(const WCHAR* word) {
  return NewText(word, (UINT)wcslen(word));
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

static HRESULT __stdcall QueryInterface(IZVAddIn* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!iid) return E_POINTER;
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
    LetHostGo(subject);
    ForgetEventTexts(subject);
    ForgetWords(&subject->words);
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

/* --- Identity texts --- */

static const WCHAR kId[] = L"{C41F7E02-5A9B-4D63-B8E1-92D04A7C3F58}";
static const WCHAR kName[] = L"Subject";
static const WCHAR kVersion[] = L"0.9.1.0";
static const WCHAR kCopyright[] = L"Copyright 2026 the kit's testers";
static const WCHAR kMinHostVersion[] = L"5.0.0";
#ifdef UNUSUAL_EMPTY_TEXTS
/* No address and no page: the empty text, which is the null pointer. */
static const WCHAR kEmail[] = L"";
static const WCHAR kHomePage[] = L"";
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
  if (result) *result = NewWord(kId);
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

/* The language is lent: read, never kept or freed. */
static void __stdcall ReportDescription(HostText* result, IZVAddIn* self, HostText language) {
  if (TextIs(language, L"german")) {
    Answer(result, self,
           L"H\x00E4lt alle Downloads an, wenn sie kriechen, und startet sie zwei Ereignisse sp\x00E4ter");
  } else {
    Answer(result, self, L"Stops every download when they crawl, and starts them two events later");
  }
}

static void __stdcall ReportEmail(HostText* result, IZVAddIn* self) {
  Answer(result, self, kEmail);
}

static void __stdcall ReportHomePage(HostText* result, IZVAddIn* self) {
  Answer(result, self, kHomePage);
}

static void __stdcall ReportCopyright(HostText* result, IZVAddIn* self) {
  Answer(result, self, kCopyright);
}

static void __stdcall ReportMinHostVersion(HostText* result, IZVAddIn* self) {
  Answer(result, self, kMinHostVersion);
}

/* --- The host --- */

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
  kept = KeepHost(host);
  LetHostGo(subject); /* a second attach lets the first host go */
  subject->host = kept;
  subject->paused_for = 0;
#ifdef UNUSUAL_FONT_FOR_SESSION
  if (!subject->font)
    subject->font =
        CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
#endif
  EveryAttach();
}

static void __stdcall DetachHost(IZVAddIn* self) {
  Subject* subject = SubjectOf(self);
#ifdef DEFECT_HOST_KEPT
  subject->host = NULL; /* forgotten, not released */
#else
  LetHostGo(subject);
#endif
  ForgetEventTexts(subject);
#ifdef UNUSUAL_FONT_FOR_SESSION
  if (subject->font) DeleteObject(subject->font);
  subject->font = NULL;
#endif
  EveryDetach();
}

/* One request. *reply holds null or an earlier reply of ours, which the host
   releases before it stores the new one; the new one is ours. */
static void Request(Subject* subject, HostText* reply, HostText action, HostText parameters) {
#ifndef UNUSUAL_REPLIES_RELEASED_BY_HOST
  Forget(reply); /* the earlier reply is read: freed here rather than by the host */
#endif
  subject->host->lpVtbl->RunAction(reply, subject->host, action, parameters);
}

/* StopAll or StartAll; the reply says nothing the plug-in needs. */
static void Command(Subject* subject, HostText action) {
  Request(subject, &subject->info, action, NULL);
#ifdef DEFECT_LEAKED_TEXT
  subject->info = NULL; /* dropped unread, never freed */
#endif
}

/* --- Reading the replies --- */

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

/* One download's speed, -1 when its reply tells none. */
static long long SpeedOfDownload(Subject* subject, const WCHAR* id, UINT length) {
  if (!RenewText(&subject->id, id, length)) return -1; /* one text for every ID, made anew */
  Request(subject, &subject->info, subject->words.info_by_id, subject->id);
  return ReadSpeed(subject->info, ReplyLength(subject->info));
}

/* Whether the downloads that tell a speed average below the crawl. The list is
   "12 15 ": each ID followed by one space. */
static BOOL DownloadsCrawl(Subject* subject) {
  long long total = 0;
  long long counted = 0;
  UINT at = 0;
  UINT length;
  Request(subject, &subject->list, subject->words.id_list, subject->words.every);
  length = SysStringLen(subject->list);
  while (at < length) {
    UINT end = at;
    while (end < length && subject->list[end] != L' ') ++end;
    if (end > at) {
      const long long speed = SpeedOfDownload(subject, subject->list + at, end - at);
      if (speed >= 0) {
        total += speed;
        ++counted;
      }
    }
    at = end + 1;
  }
  return counted > 0 && total < kCrawlingAverage * counted;
}

/* The two texts are lent and the result location is the host's: neither is written. */
static void __stdcall HandleEvent(void* result, IZVAddIn* self, HostText first, HostText second) {
  Subject* subject = SubjectOf(self);
  (void)result;
  (void)first;
  (void)second;
  if (!subject->host || !MakeWords(&subject->words)) return;
  EveryEvent();
#ifdef DEFECT_CRASHES_AT_EXIT
  if (g_events_seen) ++*g_events_seen;
#endif
  ForgetEventTexts(subject); /* what a host that unwound through the last event left */
  if (subject->paused_for > 0) {
    if (--subject->paused_for == 0) Command(subject, subject->words.start_all);
  } else if (DownloadsCrawl(subject)) {
    Command(subject, subject->words.stop_all);
    subject->paused_for = kEventsPaused;
  }
  ForgetEventTexts(subject);
}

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
      PostQuitMessage((int)message.wParam);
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
    ReportEmail,
    ReportHomePage,
    ReportCopyright,
    ReportMinHostVersion,
    AttachHost,
    Configure,
    DetachHost,
    HandleEvent,
};

/* *plugin holds null or a reference: it is released, and a counted reference to a
   new object, which the caller owns, stored in its place. */
void __stdcall RegisterPlugIn(IZVAddIn** plugin) {
  Subject* subject = NULL;
  IZVAddIn* old;
  if (!plugin) return;
  if (FindStringFunctions()) subject = (Subject*)calloc(1, sizeof *subject);
#ifdef DEFECT_CRASHES_AT_EXIT
  if (!g_events_seen) g_events_seen = (long*)calloc(1, sizeof *g_events_seen);
#endif
  if (subject) {
    subject->iface.lpVtbl = &kSlots;
    subject->count = 1;
  }
  old = *plugin;
  *plugin = subject ? &subject->iface : NULL;
  if (old) old->lpVtbl->Release(old);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
#ifdef DEFECT_VECTORED_HANDLER_LEFT
    AddVectoredExceptionHandler(1, LogException);
#endif
#ifdef DEFECT_FILTER_LEFT
    SetUnhandledExceptionFilter(ReportCrash);
#endif
  }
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

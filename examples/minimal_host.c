/*
 * A host in plain C: loads a plug-in, prints its identity, attaches a small host of
 * its own with two downloads, raises ten events half a second apart, detaches,
 * unloads and prints the commands it received.
 *
 *   minimal_host.exe PATH\TO\Plugin.dll
 *
 * In the first event one download's info tells no speed at all: a plug-in may fail
 * there, and the host takes the failure and goes on. The second event finds the
 * downloads slow (300 and 200), the others fast. A plug-in that restarts by the
 * clock (Vexlorin, after the pause its settings file gives) sends StartAll once its
 * pause is over: with a pause of 2 s, at the sixth event.
 */
#include <windows.h>

#include <oleauto.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "ZVPluginIntf.h"

/* The exit statuses, with the meanings zvhost gives them. (The kit's examples build
   from the kit alone, so they are named here again.) */
enum {
  kExitOk = 0,       /* the plug-in was used and let go of the host */
  kExitFailed = 1,   /* the plug-in still held a reference to the host after its release */
  kExitCannotRun = 2 /* a wrong command line, a file that does not load, no plug-in in it */
};

/* --- Our command interface ---
   The plug-in keeps counted references to it while attached, so it is a counted
   object like any COM object; it lives as long as main, so the last Release frees
   nothing. */
typedef struct MinimalHost {
  IZVInterface iface; /* first: the interface pointer is the object's address */
  volatile LONG references;
  int event;          /* which event is running, from 1 */
  int commands;       /* StopAll and StartAll received */
  char received[256]; /* "StopAll at event 2, StartAll at event 6" */
} MinimalHost;

static MinimalHost* HostOf(IZVInterface* self) {
  return (MinimalHost*)self;
}

static HRESULT __stdcall HostQueryInterface(IZVInterface* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!iid || (!IsEqualGUID(iid, &IID_IZVInterface) && !IsEqualGUID(iid, &IID_IUnknownStandard)))
    return E_NOINTERFACE;
  self->lpVtbl->AddRef(self);
  *out = self;
  return S_OK;
}

static ULONG __stdcall HostAddRef(IZVInterface* self) {
  return (ULONG)InterlockedIncrement(&HostOf(self)->references);
}

static ULONG __stdcall HostRelease(IZVInterface* self) {
  return (ULONG)InterlockedDecrement(&HostOf(self)->references);
}

/* A text may hold any character and is not always terminated where it ends: its
   length is in front of it. */
static void PrintText(const char* label, HostText text) {
  printf("%s\"%.*ls\"", label, (int)SysStringLen(text), text ? text : L"");
}

enum { kEvents = 10, kEventWithoutSpeed = 1, kSlowEvent = 2, kMillisecondsApart = 500 };

static void NoteCommand(MinimalHost* host, const WCHAR* command) {
  const size_t used = strlen(host->received);
  ++host->commands;
  snprintf(host->received + used, sizeof host->received - used, "%s%ls at event %d", used ? ", " : "",
           command, host->event);
}

/* The reply for one action; the empty text for one we do not know. */
static const WCHAR* Answer(MinimalHost* host, HostText action, HostText parameters) {
  const BOOL slow = host->event == kSlowEvent;
  if (!action) return L"";
  if (wcscmp(action, L"GetDownloadIDsList") == 0) return L"7 8 ";
  if (wcscmp(action, L"GetDownloadInfoByID") == 0) {
    if (parameters && wcscmp(parameters, L"7") == 0)
      return slow ? L"<speed>300</speed>" : L"<speed>9000</speed>";
    if (host->event == kEventWithoutSpeed) return L"<state>paused</state>";
    return slow ? L"<speed>200</speed>" : L"<speed>8000</speed>";
  }
  if (wcscmp(action, L"StopAll") == 0 || wcscmp(action, L"StartAll") == 0) {
    NoteCommand(host, action);
    return L"OK";
  }
  return L"";
}

/* Action and parameters are lent. *reply holds null or a text the plug-in owns:
   free it and store our reply, which the plug-in then owns. The empty text is the
   null pointer. */
static void __stdcall HostRunAction(HostText* reply, IZVInterface* self, HostText action,
                                    HostText parameters) {
  const WCHAR* answer = Answer(HostOf(self), action, parameters);
  PrintText("  RunAction(", action);
  PrintText(", ", parameters);
  printf(") -> \"%ls\"\n", answer);
  if (!reply) return;
  SysFreeString(*reply);
  *reply = *answer ? SysAllocString(answer) : NULL;
}

static const IZVInterfaceVtbl kHostTable = {HostQueryInterface, HostAddRef, HostRelease, HostRunAction};

/* --- The plug-in's failures ---
   Vexlorin leaves a slot that failed by raising the continuable structured exception
   ZV_VEXLORIN_FAILURE_CODE, whose first parameter is the address of its message, a
   null-terminated UTF-16 text. GCC's C has no __try, so the host takes it with a
   vectored handler, which Windows asks before any frame: it prints the message and
   continues execution, and the slot returns to us as if it had ended normally. (A
   host that would rather unwind builds a frame handler by hand, EXCEPTION_REGISTRATION
   at fs:[0], and unwinds to it with RtlUnwind.) Every other exception passes on. */
static int g_failures;

static LONG CALLBACK TakePluginFailure(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if (record->ExceptionCode != ZV_VEXLORIN_FAILURE_CODE ||
      (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE))
    return EXCEPTION_CONTINUE_SEARCH;
  ++g_failures;
  /* The message lives in the plug-in until its next failure: print it now. */
  if (record->NumberParameters >= 1 && record->ExceptionInformation[0]) {
    printf("  the plug-in failed: \"%ls\"\n", (const WCHAR*)record->ExceptionInformation[0]);
  } else {
    printf("  the plug-in failed, without a message\n");
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

/* --- Using the plug-in --- */

typedef void(__stdcall* TextSlot)(HostText* result, IZVAddIn* self);

/* A text slot writes into our location; we own what it stores and free it. */
static void PrintIdentity(const char* label, IZVAddIn* plugin, TextSlot slot) {
  HostText text = NULL;
  slot(&text, plugin);
  printf("%-12s", label);
  PrintText("", text);
  printf("\n");
  SysFreeString(text);
}

static void PrintDescription(IZVAddIn* plugin) {
  HostText language = SysAllocString(L"english"); /* lent to the plug-in */
  HostText text = NULL;
  plugin->lpVtbl->ReportDescription(&text, plugin, language);
  printf("%-12s", "description");
  PrintText("", text);
  printf("\n");
  SysFreeString(text);
  SysFreeString(language);
}

static int Run(const WCHAR* path) {
  MinimalHost host = {{&kHostTable}, 1, 0, 0, ""};
  HMODULE module = LoadLibraryW(path);
  RegisterPlugInProc register_plugin;
  IZVAddIn* plugin = NULL;
  if (!module) {
    fprintf(stderr, "minimal_host: cannot load %ls (error %lu)\n", path, GetLastError());
    return kExitCannotRun;
  }
  register_plugin = (RegisterPlugInProc)(void*)GetProcAddress(module, "RegisterPlugIn");
  if (register_plugin) register_plugin(&plugin);
  if (!plugin) {
    fprintf(stderr, "minimal_host: %ls gives no plug-in object\n", path);
    FreeLibrary(module);
    return kExitCannotRun;
  }
  PrintIdentity("id", plugin, plugin->lpVtbl->ReportId);
  PrintIdentity("name", plugin, plugin->lpVtbl->ReportName);
  PrintIdentity("version", plugin, plugin->lpVtbl->ReportVersion);
  PrintDescription(plugin);

  plugin->lpVtbl->AttachHost(plugin, &host.iface);
  for (host.event = 1; host.event <= kEvents; ++host.event) {
    if (host.event > 1) Sleep(kMillisecondsApart); /* a host's events come with time between them */
    HostText untouched = NULL;                     /* HandleEvent's result location is ours and stays so */
    printf("event %d\n", host.event);
    plugin->lpVtbl->HandleEvent(&untouched, plugin, NULL, NULL);
  }
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->Release(plugin);
  FreeLibrary(module);
  printf("received: %s\n", host.commands ? host.received : "no command");
  printf("done: %d commands, %d failures taken, %ld references to the host left\n", host.commands, g_failures,
         host.references - 1);
  return host.references == 1 ? kExitOk : kExitFailed;
}

int wmain(int argc, WCHAR** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: minimal_host PLUGIN.dll\n");
    return kExitCannotRun;
  }
  {
    /* First in line for every exception of the process while the plug-in runs. */
    void* failures = AddVectoredExceptionHandler(1, TakePluginFailure);
    const int status = Run(argv[1]);
    RemoveVectoredExceptionHandler(failures);
    return status;
  }
}

/*
 * A plug-in in plain C, with all fifteen slots of IZVAddIn: start your own from here.
 *
 * It does a small job so that every slot has something to show: on each event it
 * asks the host for its downloads and their speeds, stops all downloads when the
 * total is above 0 but below 1,000, and starts them again at the next event.
 *
 * Build it as a 32-bit DLL that exports RegisterPlugIn by name (skeleton_plugin.def)
 * and links oleaut32 and user32; run it through `zvhost validate` before you ship.
 */
#include <windows.h>

#include <oleauto.h>
#include <wchar.h>

#include "ZVPluginIntf.h"
#include "skeleton_plugin.h"

/* --- The object ---
   The interface pointer is the address of the object's first member, so a slot finds
   its object with a cast. */
typedef struct SkeletonPlugin {
  IZVAddIn iface;
  volatile LONG references;
  IZVInterface* host; /* our own counted reference while attached */
  BOOL stopped;       /* we stopped the downloads and owe a StartAll */
  /* The texts of the event under way. A host may fail inside RunAction by raising
     a structured exception and unwind straight through our frames, so a text held
     in a local variable would be lost; held here, the next event, DetachHost or the
     last Release frees it. */
  EventTexts texts;
} SkeletonPlugin;

static SkeletonPlugin* ObjectOf(IZVAddIn* self) {
  return (SkeletonPlugin*)self;
}

static void FreeEventTexts(SkeletonPlugin* object) {
  SysFreeString(object->texts.list);
  SysFreeString(object->texts.info);
  SysFreeString(object->texts.id);
  object->texts.list = object->texts.info = object->texts.id = NULL;
}

static void LetGoOfHost(SkeletonPlugin* object) {
  if (object->host) object->host->lpVtbl->Release(object->host);
  object->host = NULL;
}

/* --- IUnknown --- */

static HRESULT __stdcall QueryInterface(IZVAddIn* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!iid) return E_POINTER;
  if (!IsEqualGUID(iid, &IID_IZVAddIn) && !IsEqualGUID(iid, &IID_IUnknownStandard)) return E_NOINTERFACE;
  self->lpVtbl->AddRef(self); /* the reference handed out is counted */
  *out = self;
  return S_OK;
}

/* Interlocked: a host may take and drop references on any thread. */
static ULONG __stdcall AddRef(IZVAddIn* self) {
  return (ULONG)InterlockedIncrement(&ObjectOf(self)->references);
}

static ULONG __stdcall Release(IZVAddIn* self) {
  SkeletonPlugin* object = ObjectOf(self);
  const LONG count = InterlockedDecrement(&object->references);
  if (count == 0) {
    /* A host may drop its last reference without detaching first. */
    LetGoOfHost(object);
    FreeEventTexts(object);
    HeapFree(GetProcessHeap(), 0, object);
  }
  return (ULONG)count;
}

/* --- Identity texts ---
   The result location holds null or a text the caller owns. SysReAllocStringLen, one
   of the three allocator functions the interface names, frees that text and stores a
   fresh copy of ours, which the caller then owns. */

static void StoreText(HostText* result, const WCHAR* text) {
  if (result) SysReAllocStringLen(result, text, (UINT)wcslen(text));
}

static void __stdcall ReportId(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"{5B0E2C4A-9D61-4E37-A2F8-3C71D04B6E95}");
}

static void __stdcall ReportName(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"Skeleton plug-in");
}

static void __stdcall ReportVersion(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"1.0.0.0");
}

/* The language is lent: read it, never free or keep it. The null pointer is the
   empty text. */
static void __stdcall ReportDescription(HostText* result, IZVAddIn* self, HostText language) {
  (void)self;
  if (language && wcscmp(language, L"russian") == 0) {
    StoreText(result,
              L"\x041E\x0441\x0442\x0430\x043D\x0430\x0432\x043B\x0438\x0432\x0430\x0435\x0442 "
              L"\x0432\x0441\x0451 \x043F\x0440\x0438 \x043C\x0430\x043B\x043E\x0439 "
              L"\x0441\x043A\x043E\x0440\x043E\x0441\x0442\x0438");
  } else {
    StoreText(result, L"Stops all downloads when they crawl, starts them at the next event");
  }
}

static void __stdcall ReportEmail(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"skeleton@example.org");
}

static void __stdcall ReportHomePage(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"https://www.example.org/skeleton/");
}

static void __stdcall ReportCopyright(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"\x00A9 2026 The skeleton's authors");
}

static void __stdcall ReportMinHostVersion(HostText* result, IZVAddIn* self) {
  (void)self;
  StoreText(result, L"5.0.2");
}

/* --- Attach and detach --- */

/* The host is lent: keep it with a reference of our own. */
static void __stdcall AttachHost(IZVAddIn* self, IZVInterface* host) {
  SkeletonPlugin* object = ObjectOf(self);
  if (!host) return;
  host->lpVtbl->AddRef(host);
  LetGoOfHost(object); /* a second attach replaces the first */
  object->host = host;
  object->stopped = FALSE;
}

static void __stdcall DetachHost(IZVAddIn* self) {
  SkeletonPlugin* object = ObjectOf(self);
  LetGoOfHost(object);
  FreeEventTexts(object);
}

/* The text is lent and not read. The window and its modal loop are in
   skeleton_configure.c. */
static void __stdcall Configure(IZVAddIn* self, HostText text) {
  (void)self;
  (void)text;
  ShowSkeletonSettings();
}

/* The two texts are lent and the result location is the host's: we write neither. */
static void __stdcall HandleEvent(void* result, IZVAddIn* self, HostText first, HostText second) {
  SkeletonPlugin* object = ObjectOf(self);
  (void)result;
  (void)first;
  (void)second;
  if (!object->host) return; /* not attached: nobody to ask */
  FreeEventTexts(object);    /* what an unwound event left behind */
  GovernDownloads(object->host, &object->texts, &object->stopped);
  FreeEventTexts(object);
}

/* --- The table, in slot order ---
   Each function above is declared with its slot's exact type, so the table needs no
   cast: the compiler checks every slot's arguments, and a cast here would only hide a
   declaration that does not match. */

static const IZVAddInVtbl kTable = {
    QueryInterface,       /* 0 */
    AddRef,               /* 1 */
    Release,              /* 2 */
    ReportId,             /* 3 */
    ReportName,           /* 4 */
    ReportVersion,        /* 5 */
    ReportDescription,    /* 6 */
    ReportEmail,          /* 7 */
    ReportHomePage,       /* 8 */
    ReportCopyright,      /* 9 */
    ReportMinHostVersion, /* 10 */
    AttachHost,           /* 11 */
    Configure,            /* 12 */
    DetachHost,           /* 13 */
    HandleEvent,          /* 14 */
};

/* --- The export ---
   *plugin holds null or a reference: release it, and store a counted reference to
   a new object, which the caller owns. */
void __stdcall RegisterPlugIn(IZVAddIn** plugin) {
  SkeletonPlugin* object;
  IZVAddIn* old;
  if (!plugin) return;
  object = (SkeletonPlugin*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *object);
  if (object) {
    object->iface.lpVtbl = &kTable;
    object->references = 1;
  }
  old = *plugin;
  *plugin = object ? &object->iface : NULL;
  if (old) old->lpVtbl->Release(old);
}

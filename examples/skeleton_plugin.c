/*
 * A plug-in in plain C, with all fifteen slots of IZVAddIn: start your own from here.
 *
 * It does a small job so that every slot has something to show: on each event it
 * asks the host for its downloads and their speeds, stops all downloads when the
 * total is above 0 but below 1,000, and starts them again at the next event.
 *
 * Build it as a 32-bit DLL that exports RegisterPlugIn by name (skeleton_plugin.def)
 * and links oleaut32 and user32; run it through `zvhost validate` before you ship.
 *
 * The SKELETON_DEFECT_* switches break it on purpose, one rule at a time: the
 * validator's own tests build each of them and expect the check that names the rule
 * to fail. Leave them undefined.
 */
#include <windows.h>

#include <oleauto.h>
#include <wchar.h>

#include "ZVPluginIntf.h"
#include "skeleton_plugin.h"

/* --- The object ---
   The interface pointer is the address of the object's first member, so a slot finds
   its object with a cast. */
typedef struct SkeletonPlugIn {
  IZVAddIn iface;
  volatile LONG references;
  IZVInterface* host; /* our own counted reference while attached */
  BOOL stopped;       /* we stopped the downloads and owe a StartAll */
  /* The texts of the event under way. A host may fail inside RunAction by raising
     a structured exception and unwind straight through our frames, so a text held
     in a local variable would be lost; held here, the next event, DetachHost or the
     last Release frees it. */
  EventTexts texts;
} SkeletonPlugIn;

static SkeletonPlugIn* ObjectOf(IZVAddIn* self) {
  return (SkeletonPlugIn*)self;
}

static void FreeEventTexts(SkeletonPlugIn* object) {
  SysFreeString(object->texts.list);
  SysFreeString(object->texts.info);
  SysFreeString(object->texts.id);
  object->texts.list = object->texts.info = object->texts.id = NULL;
}

static void LetGoOfHost(SkeletonPlugIn* object) {
  if (object->host) object->host->lpVtbl->Release(object->host);
  object->host = NULL;
}

/* --- IUnknown --- */

static HRESULT __stdcall QueryInterface(IZVAddIn* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = NULL;
  if (!iid) return E_POINTER;
#ifndef SKELETON_DEFECT_NO_E_NOINTERFACE
  if (!IsEqualGUID(iid, &IID_IZVAddIn) && !IsEqualGUID(iid, &IID_IUnknownStandard)) return E_NOINTERFACE;
#endif
#ifndef SKELETON_DEFECT_WRONG_COUNT
  self->lpVtbl->AddRef(self); /* the reference handed out is counted */
#endif
  *out = self;
  return S_OK;
}

/* Interlocked: a host may take and drop references on any thread. */
static ULONG __stdcall AddRef(IZVAddIn* self) {
  return (ULONG)InterlockedIncrement(&ObjectOf(self)->references);
}

static ULONG __stdcall Release(IZVAddIn* self) {
  SkeletonPlugIn* object = ObjectOf(self);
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
   The result location holds null or a text the caller owns. SysReAllocString frees
   that text and stores a fresh copy of ours, which the caller then owns. */

static void StoreText(HostText* result, const WCHAR* text) {
  if (result) SysReAllocString(result, text);
}

static void __stdcall ReportId(HostText* result, IZVAddIn* self) {
  (void)self;
#ifdef SKELETON_DEFECT_OLD_TEXT_KEPT
  if (result) *result = SysAllocString(L"{5B0E2C4A-9D61-4E37-A2F8-3C71D04B6E95}");
#else
  StoreText(result, L"{5B0E2C4A-9D61-4E37-A2F8-3C71D04B6E95}");
#endif
}

#ifdef SKELETON_DEFECT_WRONG_STACK
/* One argument too many: the slot removes 12 bytes where its caller pushed 8. */
static void __stdcall ReportName(HostText* result, IZVAddIn* self, HostText extra) {
  (void)extra;
#else
static void __stdcall ReportName(HostText* result, IZVAddIn* self) {
#endif
  (void)self;
  StoreText(result, L"Skeleton plug-in");
}

static void __stdcall ReportVersion(HostText* result, IZVAddIn* self) {
  (void)self;
#ifdef SKELETON_DEFECT_DOUBLE_FREE
  if (result) SysFreeString(*result); /* and SysReAllocString frees it again */
#endif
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

#ifdef SKELETON_DEFECT_SELF_FIRST
/* The interface pointer ahead of the result location, as Free Pascal lays out a
   method: wrong for this interface. */
#define SELF_FIRST_SLOT(name)                                               \
  static void __stdcall name##SelfFirst(IZVAddIn* self, HostText* result) { \
    name(result, self);                                                     \
  }
SELF_FIRST_SLOT(ReportId)
SELF_FIRST_SLOT(ReportName)
SELF_FIRST_SLOT(ReportVersion)
SELF_FIRST_SLOT(ReportEmail)
SELF_FIRST_SLOT(ReportHomePage)
SELF_FIRST_SLOT(ReportCopyright)
SELF_FIRST_SLOT(ReportMinHostVersion)
static void __stdcall ReportDescriptionSelfFirst(IZVAddIn* self, HostText* result, HostText language) {
  ReportDescription(result, self, language);
}
#endif

/* --- Attach and detach --- */

/* The host is lent: keep it with a reference of our own. */
static void __stdcall AttachHost(IZVAddIn* self, IZVInterface* host) {
  SkeletonPlugIn* object = ObjectOf(self);
  if (!host) return;
  host->lpVtbl->AddRef(host);
  LetGoOfHost(object); /* a second attach replaces the first */
  object->host = host;
  object->stopped = FALSE;
}

static void __stdcall DetachHost(IZVAddIn* self) {
  SkeletonPlugIn* object = ObjectOf(self);
#ifndef SKELETON_DEFECT_HOST_KEPT
  LetGoOfHost(object);
#else
  object->host = NULL;
#endif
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
  SkeletonPlugIn* object = ObjectOf(self);
  (void)result;
  (void)first;
  (void)second;
  if (!object->host) return; /* not attached: nobody to ask */
  FreeEventTexts(object);    /* what an unwound event left behind */
  GovernDownloads(object->host, &object->texts, &object->stopped);
  FreeEventTexts(object);
}

/* --- The table, in slot order --- */

/* A broken variant puts a function of another type into a slot, as a mistaken
   declaration would; the cast through a plain function type says so on purpose. */
typedef void(__stdcall* TextSlot)(HostText*, IZVAddIn*);
typedef void(__stdcall* DescriptionSlot)(HostText*, IZVAddIn*, HostText);
#define MISTYPED(type, function) ((type)(void (*)(void))(function))

#ifdef SKELETON_DEFECT_SELF_FIRST
#define TEXT_SLOT(name) MISTYPED(TextSlot, name##SelfFirst)
#define DESCRIPTION_SLOT MISTYPED(DescriptionSlot, ReportDescriptionSelfFirst)
#else
#define TEXT_SLOT(name) name
#define DESCRIPTION_SLOT ReportDescription
#endif

static const IZVAddInVtbl kTable = {
    QueryInterface,
    AddRef,
    Release,
    TEXT_SLOT(ReportId),
#ifdef SKELETON_DEFECT_WRONG_STACK
    MISTYPED(TextSlot, ReportName),
#else
    TEXT_SLOT(ReportName),
#endif
    TEXT_SLOT(ReportVersion),
    DESCRIPTION_SLOT,
    TEXT_SLOT(ReportEmail),
    TEXT_SLOT(ReportHomePage),
    TEXT_SLOT(ReportCopyright),
    TEXT_SLOT(ReportMinHostVersion),
    AttachHost,
    Configure,
    DetachHost,
    HandleEvent,
};

/* --- The export ---
   *plugin holds null or a reference: release it, and store a counted reference to
   a new object, which the caller owns. */
void __stdcall RegisterPlugIn(IZVAddIn** plugin) {
  SkeletonPlugIn* object;
  IZVAddIn* old;
  if (!plugin) return;
  object = (SkeletonPlugIn*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *object);
  if (object) {
    object->iface.lpVtbl = &kTable;
    object->references = 1;
  }
  old = *plugin;
  *plugin = object ? &object->iface : NULL;
  if (old) old->lpVtbl->Release(old);
}

/*
 * The two interfaces between a download manager (the host) and its plug-ins, laid
 * out as data. C99 and later, C++11 and later; 32-bit Windows only.
 *
 * A reference is the address of a word that holds the address of a table of
 * function pointers in slot order; the object behind it is the implementer's. Every
 * slot is stdcall: the callee removes all of its arguments. A slot that has a result
 * location takes the address of the caller's location as its FIRST argument, ahead
 * of the interface pointer, which is how Delphi passes the result of a stdcall
 * method. C++ `virtual` cannot express that order, hence the plain tables.
 *
 * Texts are automation strings (HostText, a BSTR): a 32-bit length in bytes, the
 * UTF-16 code units, a terminating zero; the null pointer is the empty text. Host
 * and plug-in free each other's texts, so every text that changes hands is made and
 * freed only by SysAllocStringLen, SysReAllocStringLen and SysFreeString (oleaut32).
 *
 * Ownership, for every slot below:
 *   - a text argument is lent for the call: the callee copies what it needs and
 *     never frees or keeps it, nor reads it after the call has returned. It may be
 *     a constant laid out as an automation string, so it must not be changed
 *     either;
 *   - a result location holds null or a text the caller owns: the callee releases
 *     that text (SysReAllocStringLen or SysFreeString) and stores a new one, which
 *     the caller then owns and frees;
 *   - an interface argument is lent: a callee that keeps it takes its own counted
 *     reference with AddRef and releases it with Release.
 *
 * The host's command channel (IZVInterface::RunAction), as a host answers it:
 *
 *   action                 parameters         reply
 *   "GetDownloadIDsList"   "3"                the IDs, each followed by one space
 *                                             ("12 15 "); the empty text for none
 *   "GetDownloadInfoByID"  one download ID    a text that holds the speed as
 *                                             "<speed>N</speed>", N a decimal integer
 *   "StopAll"              the empty text     any; stops every download
 *   "StartAll"             the empty text     any; starts every download
 *
 * Action names and the parameter "3" are exact and case-sensitive. "3" asks for
 * every download in the host's list, running or stopped: it is the one list this
 * interface asks for. An info reply may hold other elements beside <speed>
 * (<id>, <state>, ...), whose names and meaning are the host's own and may change:
 * a plug-in reads <speed> alone. A host may answer StopAll and StartAll with any
 * text, "OK" or an error: a plug-in sends them once and does not wait for "OK".
 */
#ifndef ZV_PLUGIN_INTF_H
#define ZV_PLUGIN_INTF_H

#include <stddef.h>
#include <windows.h>

#include <oleauto.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef BSTR HostText;

/* In C++ the identifiers are compile-time constants; in C each translation unit
   that uses one has its own copy. */
#ifdef __cplusplus
#define ZV_CONSTANT static constexpr
#else
#define ZV_CONSTANT static const
#endif

/* {3D8E6A17-C4F2-4B95-8E03-7A1B5C9F2D64} */
ZV_CONSTANT GUID IID_IZVAddIn = {
    0x3D8E6A17, 0xC4F2, 0x4B95, {0x8E, 0x03, 0x7A, 0x1B, 0x5C, 0x9F, 0x2D, 0x64}};
/* {E29F4C61-83A7-4D2B-A5C8-1F6B09D7E34A} */
ZV_CONSTANT GUID IID_IZVInterface = {
    0xE29F4C61, 0x83A7, 0x4D2B, {0xA5, 0xC8, 0x1F, 0x6B, 0x09, 0xD7, 0xE3, 0x4A}};
/* {00000000-0000-0000-C000-000000000046}, IUnknown's own */
ZV_CONSTANT GUID IID_IUnknownStandard = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

typedef struct IZVInterface IZVInterface;
typedef struct IZVAddIn IZVAddIn;

/* The host's command interface, which the host hands to AttachHost. */
typedef struct IZVInterfaceVtbl {
  /* iid lent. S_OK comes only with a counted reference in *out, which the caller
     owns and releases; any other answer leaves null there (E_NOINTERFACE). */
  HRESULT(__stdcall* QueryInterface)(IZVInterface* self, const GUID* iid, void** out);
  /* Atomic; return the new count. The host may end the object when the last
     reference is released: a plug-in calls it only while it holds one (the host it
     is lent inside AttachHost included). */
  ULONG(__stdcall* AddRef)(IZVInterface* self);
  ULONG(__stdcall* Release)(IZVInterface* self);
  /* action and parameters are lent (null is the empty text); *reply holds null or a
     text the plug-in owns, which the host releases and replaces with its reply; the
     plug-in then owns the reply and frees it. Called on the thread that raised the
     event, inside HandleEvent.

     The host may fail inside RunAction by raising a structured exception, which
     unwinds back to the host's own frame through the plug-in's. The plug-in lets it
     pass (it neither stops nor continues it) and must leak nothing then: the texts
     of the event under way are held where the next event, DetachHost or the last
     Release frees them, not only in local variables that the unwind skips. */
  void(__stdcall* RunAction)(HostText* reply, IZVInterface* self, HostText action, HostText parameters);
} IZVInterfaceVtbl;

struct IZVInterface {
  const IZVInterfaceVtbl* lpVtbl;
};

/* The plug-in interface, 15 slots; ZV_ADDIN_SLOTS below gives the argument bytes
   each removes. */
typedef struct IZVAddInVtbl {
  /* iid lent; *out receives a counted reference (the same pointer for IZVAddIn
     and IUnknown), or null with E_NOINTERFACE for any other identifier. */
  HRESULT(__stdcall* QueryInterface)(IZVAddIn* self, const GUID* iid, void** out);
  /* Atomic, from any thread; return the new count. The last Release
     destroys the object, releasing a host it still holds. */
  ULONG(__stdcall* AddRef)(IZVAddIn* self);
  ULONG(__stdcall* Release)(IZVAddIn* self);
  /* Identity texts: *result's old text is released, a new one stored; the
     caller owns it. A null result location asks for nothing. */
  void(__stdcall* ReportId)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportName)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportVersion)(HostText* result, IZVAddIn* self);
  /* language ("english", "russian", ...) is lent; the result as above. */
  void(__stdcall* ReportDescription)(HostText* result, IZVAddIn* self, HostText language);
  void(__stdcall* ReportEmail)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportHomePage)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportCopyright)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportMinHostVersion)(HostText* result, IZVAddIn* self);
  /* host is lent; the plug-in keeps its own counted reference until DetachHost
     or its last Release. */
  void(__stdcall* AttachHost)(IZVAddIn* self, IZVInterface* host);
  /* text is lent. Shows the plug-in's settings modally on the calling thread
     and returns when they are closed. */
  void(__stdcall* Configure)(IZVAddIn* self, HostText text);
  /* Releases the host's reference; a second call does nothing. */
  void(__stdcall* DetachHost)(IZVAddIn* self);
  /* Both texts are lent, for the call only, and either may be null (the empty
     text): the host's name for the event and a detail of its own (the validator
     lends "Timer" and the empty text). Their meaning is the host's; a plug-in that
     acts on every event, as Vexlorin does, reads neither. The result location is
     the host's, may be null, and is never written. The plug-in talks to the host
     through RunAction meanwhile, on this thread.

     A host that pumps its messages inside RunAction may raise HandleEvent again
     from there: a nested event. It may be ignored or served, but it must not free,
     replace or change what the outer event still uses (its list, its replies), and
     must leave no "in an event" mark behind that stops the events after it. */
  void(__stdcall* HandleEvent)(void* result, IZVAddIn* self, HostText first, HostText second);
} IZVAddInVtbl;

struct IZVAddIn {
  const IZVAddInVtbl* lpVtbl;
};

/* The export, by name: *plugin holds null or a reference; it is released and
   replaced by a counted reference to a new object, which the caller owns (null when
   no object can be made). */
typedef void(__stdcall* RegisterPlugInProc)(IZVAddIn** plugin);

/* Every slot in order, with the argument bytes it removes (stdcall: 4 per argument,
   the result location and the interface pointer included), for code that checks or
   drives them all: SLOT(name, bytes). */
/* clang-format off */
#define ZV_ADDIN_SLOTS(SLOT)    \
  SLOT(QueryInterface, 12)      \
  SLOT(AddRef, 4)               \
  SLOT(Release, 4)              \
  SLOT(ReportId, 8)             \
  SLOT(ReportName, 8)           \
  SLOT(ReportVersion, 8)        \
  SLOT(ReportDescription, 12)   \
  SLOT(ReportEmail, 8)          \
  SLOT(ReportHomePage, 8)       \
  SLOT(ReportCopyright, 8)      \
  SLOT(ReportMinHostVersion, 8) \
  SLOT(AttachHost, 8)           \
  SLOT(Configure, 8)            \
  SLOT(DetachHost, 4)           \
  SLOT(HandleEvent, 16)
#define ZV_INTERFACE_SLOTS(SLOT) \
  SLOT(QueryInterface, 12)       \
  SLOT(AddRef, 4)                \
  SLOT(Release, 4)               \
  SLOT(RunAction, 16)
#define ZV_REGISTER_PLUGIN_BYTES 4
/* clang-format on */

/* Vexlorin carries a failure out of a slot as a continuable structured exception
   of this code; ExceptionInformation[0] is the address of the null-terminated
   UTF-16 message, valid until the module's next failure. It is raised after the
   slot has undone its own work: a host that continues it
   (EXCEPTION_CONTINUE_EXECUTION) gets an ordinary return from the slot, the event
   ended there with nothing more sent; one that unwinds leaks nothing. Either way
   the next call works, and what the failed call had reached stays (the settings
   read before a bad line of the file, say). (An unsigned long
   literal is a DWORD already: no cast, so that C++ includers built with
   -Wold-style-cast or -Wuseless-cast stay quiet.) */
#define ZV_VEXLORIN_FAILURE_CODE 0xE056584CUL

#undef ZV_CONSTANT

#ifdef __cplusplus
}  // extern "C"
#endif

/* The layout, checked at compile time: C11 and C++11 have static assertions; C99
   gets an array whose size is negative when a check fails. */
#if defined(__cplusplus)
#define ZV_CHECK(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZV_CHECK(condition, name) _Static_assert(condition, #name)
#else
#define ZV_CHECK(condition, name) typedef char zv_check_##name[(condition) ? 1 : -1]
#endif
#define ZV_SLOT_AT(vtbl, slot, index) ZV_CHECK(offsetof(vtbl, slot) == (index) * sizeof(void*), vtbl##_##slot)

ZV_CHECK(sizeof(void*) == 4, a_32_bit_module);
ZV_SLOT_AT(IZVInterfaceVtbl, QueryInterface, 0);
ZV_SLOT_AT(IZVInterfaceVtbl, AddRef, 1);
ZV_SLOT_AT(IZVInterfaceVtbl, Release, 2);
ZV_SLOT_AT(IZVInterfaceVtbl, RunAction, 3);
ZV_CHECK(sizeof(IZVInterfaceVtbl) == 4 * sizeof(void*), IZVInterfaceVtbl_size);
ZV_SLOT_AT(IZVAddInVtbl, QueryInterface, 0);
ZV_SLOT_AT(IZVAddInVtbl, AddRef, 1);
ZV_SLOT_AT(IZVAddInVtbl, Release, 2);
ZV_SLOT_AT(IZVAddInVtbl, ReportId, 3);
ZV_SLOT_AT(IZVAddInVtbl, ReportName, 4);
ZV_SLOT_AT(IZVAddInVtbl, ReportVersion, 5);
ZV_SLOT_AT(IZVAddInVtbl, ReportDescription, 6);
ZV_SLOT_AT(IZVAddInVtbl, ReportEmail, 7);
ZV_SLOT_AT(IZVAddInVtbl, ReportHomePage, 8);
ZV_SLOT_AT(IZVAddInVtbl, ReportCopyright, 9);
ZV_SLOT_AT(IZVAddInVtbl, ReportMinHostVersion, 10);
ZV_SLOT_AT(IZVAddInVtbl, AttachHost, 11);
ZV_SLOT_AT(IZVAddInVtbl, Configure, 12);
ZV_SLOT_AT(IZVAddInVtbl, DetachHost, 13);
ZV_SLOT_AT(IZVAddInVtbl, HandleEvent, 14);
ZV_CHECK(sizeof(IZVAddInVtbl) == 15 * sizeof(void*), IZVAddInVtbl_size);
#undef ZV_SLOT_AT
#undef ZV_CHECK

#ifdef __cplusplus
/* The failure code as a typed constant for C++ code. */
static constexpr DWORD kVexlorinFailureCode = ZV_VEXLORIN_FAILURE_CODE;
#endif

#endif /* ZV_PLUGIN_INTF_H */

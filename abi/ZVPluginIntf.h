// The two interfaces between the host and the plug-in, laid out as data.
//
// A reference is the address of a word that holds the address of a table of
// function pointers in slot order. Every slot is stdcall: the callee removes all of
// its arguments. A slot that returns a text takes the address of the caller's result
// location as its FIRST argument, ahead of the interface pointer; C++ `virtual` cannot
// express that, hence the plain structs.
//
// Texts are automation strings (HostText). An argument is lent for the call: the
// callee copies what it needs and never frees or keeps it. A result location holds
// null or a text the caller owns; the callee releases that text and stores a new one,
// which the caller then owns.
#pragma once

#include <windows.h>

#include <cstddef>

static_assert(sizeof(void*) == 4, "the host calls a 32-bit module");

using HostText = BSTR;

// {3D8E6A17-C4F2-4B95-8E03-7A1B5C9F2D64}
inline constexpr GUID IID_IZVAddIn = {0x3D8E6A17, 0xC4F2, 0x4B95, {0x8E, 0x03, 0x7A, 0x1B, 0x5C, 0x9F, 0x2D, 0x64}};
// {E29F4C61-83A7-4D2B-A5C8-1F6B09D7E34A}
inline constexpr GUID IID_IZVInterface = {
    0xE29F4C61, 0x83A7, 0x4D2B, {0xA5, 0xC8, 0x1F, 0x6B, 0x09, 0xD7, 0xE3, 0x4A}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknownStandard = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IZVInterface;
struct IZVAddIn;

// The host's command interface.
struct IZVInterfaceVtbl {
  HRESULT(__stdcall* QueryInterface)(IZVInterface* self, const GUID* iid, void** out);
  ULONG(__stdcall* AddRef)(IZVInterface* self);
  ULONG(__stdcall* Release)(IZVInterface* self);
  // action and parameters are lent (null is the empty text); *reply holds null or a
  // text we own, which the host releases and replaces; we then own the new reply.
  void(__stdcall* RunAction)(HostText* reply, IZVInterface* self, HostText action, HostText parameters);
};

struct IZVInterface {
  const IZVInterfaceVtbl* lpVtbl;
};

// The plug-in interface, 15 slots.
struct IZVAddInVtbl {
  // iid lent; *out receives a counted reference (or null) that the caller owns.
  HRESULT(__stdcall* QueryInterface)(IZVAddIn* self, const GUID* iid, void** out);
  ULONG(__stdcall* AddRef)(IZVAddIn* self);
  ULONG(__stdcall* Release)(IZVAddIn* self);
  // Identity texts: *result's old text is released, the new one belongs to the caller.
  void(__stdcall* ReportId)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportName)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportVersion)(HostText* result, IZVAddIn* self);
  // language is lent.
  void(__stdcall* ReportDescription)(HostText* result, IZVAddIn* self, HostText language);
  void(__stdcall* ReportEmail)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportHomePage)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportCopyright)(HostText* result, IZVAddIn* self);
  void(__stdcall* ReportMinHostVersion)(HostText* result, IZVAddIn* self);
  // host is lent; the plug-in takes its own counted reference.
  void(__stdcall* AttachHost)(IZVAddIn* self, IZVInterface* host);
  // text is lent and not read.
  void(__stdcall* Configure)(IZVAddIn* self, HostText text);
  void(__stdcall* DetachHost)(IZVAddIn* self);
  // Both texts are lent and not read; the result location is the host's and is never written.
  void(__stdcall* HandleEvent)(void* result, IZVAddIn* self, HostText first, HostText second);
};

struct IZVAddIn {
  const IZVAddInVtbl* lpVtbl;
};

// The export: *plugin holds null or a reference; it is released and replaced by a
// counted reference to a new object, which the caller owns (null when creation fails).
using RegisterPlugInProc = void(__stdcall*)(IZVAddIn** plugin);

#define VEX_SLOT_AT(vtbl, slot, index) static_assert(offsetof(vtbl, slot) == (index)*sizeof(void*), #slot)
VEX_SLOT_AT(IZVInterfaceVtbl, QueryInterface, 0);
VEX_SLOT_AT(IZVInterfaceVtbl, AddRef, 1);
VEX_SLOT_AT(IZVInterfaceVtbl, Release, 2);
VEX_SLOT_AT(IZVInterfaceVtbl, RunAction, 3);
static_assert(sizeof(IZVInterfaceVtbl) == 4 * sizeof(void*));
VEX_SLOT_AT(IZVAddInVtbl, QueryInterface, 0);
VEX_SLOT_AT(IZVAddInVtbl, AddRef, 1);
VEX_SLOT_AT(IZVAddInVtbl, Release, 2);
VEX_SLOT_AT(IZVAddInVtbl, ReportId, 3);
VEX_SLOT_AT(IZVAddInVtbl, ReportName, 4);
VEX_SLOT_AT(IZVAddInVtbl, ReportVersion, 5);
VEX_SLOT_AT(IZVAddInVtbl, ReportDescription, 6);
VEX_SLOT_AT(IZVAddInVtbl, ReportEmail, 7);
VEX_SLOT_AT(IZVAddInVtbl, ReportHomePage, 8);
VEX_SLOT_AT(IZVAddInVtbl, ReportCopyright, 9);
VEX_SLOT_AT(IZVAddInVtbl, ReportMinHostVersion, 10);
VEX_SLOT_AT(IZVAddInVtbl, AttachHost, 11);
VEX_SLOT_AT(IZVAddInVtbl, Configure, 12);
VEX_SLOT_AT(IZVAddInVtbl, DetachHost, 13);
VEX_SLOT_AT(IZVAddInVtbl, HandleEvent, 14);
static_assert(sizeof(IZVAddInVtbl) == 15 * sizeof(void*));
#undef VEX_SLOT_AT

// The code of the structured exception that carries a failure out of a slot.
// ExceptionInformation[0] is the address of the null-terminated UTF-16 message,
// valid until the module's next failure.
inline constexpr DWORD kVexlorinFailureCode = 0xE056584C;

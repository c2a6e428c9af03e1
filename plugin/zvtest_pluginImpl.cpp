/*
 * Implements the COM-style plug-in object that a host calls through a function table; the
 * functions find their object again from the interface pointer. AttachHost has to run before
 * events have an effect: it stores the host reference and loads the settings. HandleEvent then
 * runs the governor against that host, and DetachHost drops the reference and the scratch texts.
 * The object itself holds just its count and its host, while settings, governor state and scratch
 * come from the module state.
 */
#include "plugin/zvtest_pluginImpl.h"

#include <string_view>

#include "core/governor.h"
#include "plugin/boundary.h"
#include "plugin/host_channel.h"
#include "win/automation_string.h"
#include "plugin/module_state.h"
#include "plugin/status_overlay.h"
#include "win/unique.h"
#include "settings/Unit1.h"
#include "settings/settings_file.h"

namespace vex {
namespace {

struct TZVTestPlugIn {
  IZVAddIn iface;  // first, so that the interface pointer is the object's address
  volatile LONG count = 0;
  unique_com<IZVInterface> Host;  // the one counted reference this object owns
};

// Works for pointers handed out by CreatePlugIn, because the cast relies on iface sitting at
// offset zero.
TZVTestPlugIn* ObjectOf(IZVAddIn* self) noexcept { return reinterpret_cast<TZVTestPlugIn*>(self); }

constexpr BstrConstant kId{L"{7A3C91E2-4B6D-4F08-9E15-C2D84A6F0B37}"};
constexpr BstrConstant kName{L"Zentravo Vornis fake"};
constexpr BstrConstant kVersion{L"2.3.0.0"};
constexpr BstrConstant kEmail{L"vexlorin@example.org"};
constexpr BstrConstant kHomePage{L"https://www.example.org/vexlorin/"};
constexpr BstrConstant kCopyright{L"\u00A9 2026 Vexlorin"};
constexpr BstrConstant kMinHostVersion{L"5.0.2"};
constexpr BstrConstant kDescriptionRussian{
    L"Плагин который останавливает закачку если скорость падает ниже установленной и стартует заново через "
    L"установленный интервал времени"};
constexpr BstrConstant kDescriptionEnglish{L"Plug-in for fake vornis-service for ZV"};

// The match is exact and in lower case, so other spellings and an empty language get the English
// description.
bool SpeaksRussian(std::wstring_view language) {
  return language == L"russian" || language == L"ukrainian" || language == L"belarusian";
}

// --- IUnknown

HRESULT __stdcall QueryInterface(IZVAddIn* self, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!iid) return E_POINTER;
  if (!IsEqualGUID(*iid, IID_IZVAddIn) && !IsEqualGUID(*iid, IID_IUnknownStandard)) return E_NOINTERFACE;
  self->lpVtbl->AddRef(self);
  *out = self;
  return S_OK;
}

ULONG __stdcall AddRef(IZVAddIn* self) { return static_cast<ULONG>(InterlockedIncrement(&ObjectOf(self)->count)); }

ULONG __stdcall Release(IZVAddIn* self) {
  TZVTestPlugIn* object = ObjectOf(self);
  // The decrement's own result is used from here on, since the object must not be read after the
  // delete.
  const LONG count = InterlockedDecrement(&object->count);
  if (count == 0) delete object;  // releases a Host still held
  return static_cast<ULONG>(count);
}

// --- Identity texts

template <const auto& Text>
void __stdcall ReportConstant(HostText* result, IZVAddIn*) {
  boundary::Guarded([&] { StoreBstr(result, Text.view()); });
}

void __stdcall ReportDescription(HostText* result, IZVAddIn*, HostText language) {
  boundary::Guarded([&] {
    StoreBstr(result, SpeaksRussian(ViewOf(language)) ? kDescriptionRussian.view() : kDescriptionEnglish.view());
  });
}

// --- Work

void __stdcall AttachHost(IZVAddIn* self, IZVInterface* host) {
  if (!host) return;  // nothing to attach: the call changes nothing
  boundary::Guarded([&] {
    ModuleState& module = Module();
    module.screen.Take();
    // The new reference is taken before reset drops the old one, so attaching the same host again
    // cannot release it in between.
    host->lpVtbl->AddRef(host);
    ObjectOf(self)->Host.reset(host);
    module.state.Flag = false;
    module.settings.DebugInfo = false;
    LoadSettings(module.settings);
  });
}

void __stdcall Configure(IZVAddIn*, HostText) {
  boundary::Guarded([] { ShowSettingsDialog(Module().settings); });
}

void __stdcall DetachHost(IZVAddIn* self) {
  boundary::Guarded([&] {
    ModuleState& module = Module();
    module.screen.GiveBack();
    ObjectOf(self)->Host.reset();
    module.scratch.ReleaseAll();
  });
}

void __stdcall HandleEvent(void*, IZVAddIn* self, HostText, HostText) {
  boundary::Guarded([&] {
    IZVInterface* host = ObjectOf(self)->Host.get();
    if (!host) return;  // not attached: there is nobody to ask
    ModuleState& module = Module();
    HostChannel channel(host, module.scratch);
    const std::int32_t sum_speed = GovernSpeed(channel, module.settings, module.state);
    if (module.settings.DebugInfo) ShowStatusLine(sum_speed);
  });
}

// Entries are matched to slots by position, so the order is the binary contract with the host. The
// ReportConstant entries share one signature, and swapping two of them would still compile.
constexpr IZVAddInVtbl kVtbl = {
    QueryInterface,
    AddRef,
    Release,
    ReportConstant<kId>,
    ReportConstant<kName>,
    ReportConstant<kVersion>,
    ReportDescription,
    ReportConstant<kEmail>,
    ReportConstant<kHomePage>,
    ReportConstant<kCopyright>,
    ReportConstant<kMinHostVersion>,
    AttachHost,
    Configure,
    DetachHost,
    HandleEvent,
};

}  // namespace

IZVAddIn* CreatePlugIn() { return &(new TZVTestPlugIn{{&kVtbl}, 0, {}})->iface; }

}  // namespace vex

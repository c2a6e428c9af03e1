#include "plugin/plugin_object.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/governor.h"
#include "core/memory.h"
#include "core/stack_clearance.h"
#include "plugin/boundary.h"
#include "plugin/clock.h"
#include "plugin/host_channel.h"
#include "plugin/module_state.h"
#include "plugin/status_overlay.h"
#include "settings/settings_dialog.h"
#include "settings/settings_file.h"
#include "win/automation_string.h"
#include "win/exception_chain.h"
#include "win/unique.h"

#include "vexlorin_version.h"

namespace vex {
namespace {

struct PluginObject {
  IZVAddIn iface;
  volatile LONG count = 0;
  unique_com<IZVInterface> Host;  // the one counted reference this object owns
};
// The interface pointer is the object's address.
static_assert(offsetof(PluginObject, iface) == 0);

PluginObject* ObjectOf(IZVAddIn* self) noexcept {
  return reinterpret_cast<PluginObject*>(self);
}

constexpr BstrConstant kId{L"{7A3C91E2-4B6D-4F08-9E15-C2D84A6F0B37}"};
constexpr BstrConstant kName{L"Zentravo Vornis fake"};
constexpr BstrConstant kVersion{VEXLORIN_VERSION_WIDE};
constexpr BstrConstant kEmail{L"vexlorin@example.org"};
constexpr BstrConstant kHomePage{L"https://www.example.org/vexlorin/"};
constexpr BstrConstant kCopyright{L"\u00A9 2026 Vexlorin"};
constexpr BstrConstant kMinHostVersion{L"5.0.2"};
constexpr BstrConstant kDescriptionRussian{
    L"Плагин который останавливает закачку если скорость падает ниже установленной и стартует заново через "
    L"установленный интервал времени"};
constexpr BstrConstant kDescriptionEnglish{L"Plug-in for fake vornis-service for ZV"};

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

ULONG __stdcall AddRef(IZVAddIn* self) {
  return static_cast<ULONG>(InterlockedIncrement(&ObjectOf(self)->count));
}

ULONG __stdcall Release(IZVAddIn* self) {
  PluginObject* object = ObjectOf(self);
  const LONG count = InterlockedDecrement(&object->count);
  if (count != 0) return static_cast<ULONG>(count);
  if (object->Host) Module().event.HostLetGo();
  Delete(object);  // releases a Host still held
  return 0;
}

// --- Identity texts

template <const auto& Text>
void __stdcall ReportConstant(HostText* result, IZVAddIn*) {
  boundary::Guarded([&]() noexcept { return StoreBstr(result, Text.view()); });
}

void __stdcall ReportDescription(HostText* result, IZVAddIn*, HostText language) {
  boundary::Guarded([&]() noexcept {
    return StoreBstr(
        result, SpeaksRussian(ViewOf(language)) ? kDescriptionRussian.view() : kDescriptionEnglish.view());
  });
}

// --- Work

void __stdcall AttachHost(IZVAddIn* self, IZVInterface* host) {
  if (!host) return;  // nothing to attach: the call changes nothing
  boundary::Guarded([&]() noexcept {
    ModuleState& module = Module();
    module.event.HostLetGo();
    // A context still held from an attach without detach is given back first.
    module.overlay.screen.reset();
    module.overlay.screen.reset(GetDC(nullptr));
    host->lpVtbl->AddRef(host);
    ObjectOf(self)->Host.reset(host);
    module.state.RestartOwed = false;
    module.settings.DebugInfo = false;
    return LoadSettings(module.settings);
  });
}

void __stdcall Configure(IZVAddIn*, HostText) {
  boundary::Guarded([]() noexcept { return ShowSettingsDialog(Module().settings); });
}

// From inside an event, the scratch is left to the event, which is still walking it.
// An object that holds no host (never attached, or detached already) has nothing to
// give back: the screen's context, the scratch and the event in progress belong to
// the object that attached.
void __stdcall DetachHost(IZVAddIn* self) {
  if (!ObjectOf(self)->Host) return;
  ModuleState& module = Module();
  module.overlay.screen.reset();
  ObjectOf(self)->Host.reset();
  if (!module.event.HostLetGo()) module.scratch.FreeAll();
}

Status GovernOneEvent(ModuleState& module, IZVInterface* host) noexcept {
  HostChannel channel(host, module.scratch, module.event);
  LocalClock clock;
  const std::int32_t sum_speed = VEX_TRY(GovernSpeed(channel, clock, module.settings, module.state));
  if (module.settings.DebugInfo)
    ShowStatusLine(module.overlay, clock, sum_speed, module.settings, module.state);
  return Ok();
}

// The frame is gone by the time a failure is handed to the host.
Status GovernInEventFrame(ModuleState& module, IZVInterface* host) noexcept {
  const FrameFlag in_progress(module.event.running);
  module.event.host_left = false;
  return GovernOneEvent(module, host);
}

// An event that the host let go of ends quietly, and gives back everything it held,
// as the detach inside it would have.
Status RunEvent(ModuleState& module, IZVInterface* host) noexcept {
  Status governed = GovernInEventFrame(module, host);
  if (!module.event.host_left) return governed;
  module.scratch.FreeAll();
  return Ok();
}

// The event half a page deeper (core/stack_clearance.h). Out of line, so that the
// room is taken only when it is needed.
[[gnu::noinline]] Status RunEventHalfAPageDeeper(ModuleState& module, IZVInterface* host) noexcept {
  char room[kPageBytes / 2];
  asm volatile("" : : "r"(room) : "memory");  // the room's address escapes, so the room is made
  return RunEvent(module, host);
}

Status RunEventClearOfReply(ModuleState& module, IZVInterface* host) noexcept {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (MeetsStackUnder(frame, module.scratch.last_reply)) return RunEventHalfAPageDeeper(module, host);
  return RunEvent(module, host);
}

void __stdcall HandleEvent(void*, IZVAddIn* self, HostText, HostText) {
  ModuleState& module = Module();
  if (module.event.running) return;  // raised inside an event: that one goes on alone
  IZVInterface* host = ObjectOf(self)->Host.get();
  if (!host) return;  // not attached: there is nobody to ask
  boundary::Guarded([&]() noexcept { return RunEventClearOfReply(module, host); });
}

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

IZVAddIn* CreatePlugin() noexcept {
  PluginObject* object = New<PluginObject>();
  if (!object) return nullptr;
  object->iface.lpVtbl = &kVtbl;
  return &object->iface;
}

}  // namespace vex

// A plug-in in C++17 with all fifteen slots of IZVAddIn: the skeleton's job
// (skeleton_plugin.c) done the C++ way. On each event it asks the host for its
// downloads and their speeds, stops all downloads when the total is above 0 but
// below 1,000, and starts them again at the next event.
//
// C++ inside, C at the border. std::wstring and std::vector do the work, owners
// hold every text and reference, and no exception ever leaves a slot: a C++
// exception cannot pass into the host (each statically linked module has an
// unwinder of its own, and the host may have none), so one that got out would end
// the host in std::terminate. Each slot that can throw runs its work through
// Guarded, which takes every exception.
//
// Build it together with cpp_runtime.cpp, which gives back what the C++ runtime
// keeps when the DLL is unloaded; the kit's guide has the lines and says why.
#include <windows.h>

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZVPluginIntf.h"

namespace {

// --- Texts ---

// A text the host lends us, read in place: null is the empty text, and an
// automation string carries its length.
std::wstring_view Lent(HostText text) noexcept {
  return {text ? text : L"", SysStringLen(text)};
}

// An automation string of ours, made and freed only by the allocator the interface
// names for texts that change hands.
class OwnedText {
 public:
  OwnedText() = default;
  explicit OwnedText(std::wstring_view text) : text_(SysAllocStringLen(text.data(), text.size())) {
    if (!text_) throw std::bad_alloc();
  }
  OwnedText(OwnedText&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  OwnedText& operator=(OwnedText&& other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { SysFreeString(text_); }

  HostText get() const noexcept { return text_; }
  std::wstring_view view() const noexcept { return Lent(text_); }
  // Where the host puts its reply: it frees the text held there and stores its
  // own, which we then own.
  HostText* reply_location() noexcept { return &text_; }
  void reset() noexcept { SysFreeString(std::exchange(text_, nullptr)); }

 private:
  HostText text_ = nullptr;
};

// A constant laid out as an automation string (its length in bytes, the units, a
// zero) is one: lent to the host, it costs no allocation, and the host may neither
// change nor free it.
template <std::size_t kUnits>
struct ConstantText {
  DWORD bytes;
  wchar_t units[kUnits];

  HostText get() const noexcept { return const_cast<HostText>(units); }
};

template <std::size_t kUnits>
constexpr ConstantText<kUnits> Constant(const wchar_t (&text)[kUnits]) {
  ConstantText<kUnits> constant{static_cast<DWORD>((kUnits - 1) * sizeof(wchar_t)), {}};
  for (std::size_t i = 0; i < kUnits; ++i) constant.units[i] = text[i];
  return constant;
}

constexpr auto kGetDownloadIDsList = Constant(L"GetDownloadIDsList");
constexpr auto kGetDownloadInfoByID = Constant(L"GetDownloadInfoByID");
constexpr auto kStopAll = Constant(L"StopAll");
constexpr auto kStartAll = Constant(L"StartAll");
constexpr auto kEveryDownload = Constant(L"3");

// --- The host ---

// Our own counted reference to the host, taken from the one AttachHost lends.
class HostReference {
 public:
  HostReference() = default;
  HostReference(const HostReference&) = delete;
  HostReference& operator=(const HostReference&) = delete;
  ~HostReference() { reset(); }

  // AddRef before Release: a second attach of the same host keeps it alive.
  void reset(IZVInterface* lent = nullptr) noexcept {
    if (lent) lent->lpVtbl->AddRef(lent);
    if (IZVInterface* old = std::exchange(host_, lent)) old->lpVtbl->Release(old);
  }
  explicit operator bool() const noexcept { return host_ != nullptr; }

  // Action and parameters are lent for the call (null is the empty text); the reply
  // replaces what `reply` held.
  void Ask(OwnedText& reply, HostText action, HostText parameters) const {
    host_->lpVtbl->RunAction(reply.reply_location(), host_, action, parameters);
  }

 private:
  IZVInterface* host_ = nullptr;
};

// --- The object ---

// What the frames around a request would own lives here instead. A host may fail
// inside RunAction by raising a structured exception and unwinding to a frame of
// its own, straight through ours, and Windows' unwind runs no destructor of a GCC
// or clang frame: the next event, DetachHost or the last Release frees it.
struct EventState {
  OwnedText list;  // the reply to GetDownloadIDsList
  OwnedText info;  // the reply to the latest request after it
  OwnedText id;    // the ID being asked about
  std::vector<std::wstring> ids;

  void Clear() noexcept {
    list.reset();
    info.reset();
    id.reset();
    ids.clear();
  }
};

extern const IZVAddInVtbl kTable;

// The interface is the object's base, so a slot's `self` is the object's address.
struct Plugin final : IZVAddIn {
  Plugin() noexcept : IZVAddIn{&kTable} {}

  std::atomic<ULONG> references{1};  // a host may take and drop references on any thread
  HostReference host;
  bool stopped = false;  // we stopped the downloads and owe a StartAll
  EventState event;
};

Plugin& ObjectOf(IZVAddIn* self) noexcept {
  return *static_cast<Plugin*>(self);
}

// No exception may leave a slot. What Guarded takes, the slot drops: it returns
// having done nothing more (a text slot leaves the caller's text where it was). A
// structured exception of the host's is no C++ exception, and passes.
template <typename Work>
void Guarded(Work&& work) noexcept {
  try {
    work();
  } catch (...) {
  }
}

// --- The work of an event ---

// Below this total speed (and above 0) the plug-in stops everything.
constexpr long long kSlowTotal = 1000;
// No download runs faster; a larger number in a reply is a broken reply.
constexpr long long kFastestSpeed = 1000000000;

// "12 15 ": each ID is followed by one space.
void ReadIds(std::wstring_view list, std::vector<std::wstring>& ids) {
  ids.clear();
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find(L' ', at), list.size());
    if (end > at) ids.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
}

// The speed in an info reply ("...<speed>1500</speed>..."). std::stoll throws on a
// reply without a number there, and on a number beyond 64 bits: that download, like
// one with a speed nobody has, counts 0.
long long SpeedIn(std::wstring_view reply) {
  constexpr std::wstring_view kOpen = L"<speed>";
  const std::size_t open = reply.find(kOpen);
  const std::size_t begin = open == std::wstring_view::npos ? reply.size() : open + kOpen.size();
  const std::size_t end = std::min(reply.find(L"</speed>", begin), reply.size());
  try {
    const long long speed = std::stoll(std::wstring(reply.substr(begin, end - begin)));
    return speed >= 0 && speed <= kFastestSpeed ? speed : 0;
  } catch (const std::logic_error&) {  // std::invalid_argument, std::out_of_range
    return 0;
  }
}

// While a request runs, this frame owns nothing: the texts are the event's, and
// `id` refers into the event's list of IDs.
void GovernDownloads(Plugin& plugin) {
  EventState& event = plugin.event;
  plugin.host.Ask(event.list, kGetDownloadIDsList.get(), kEveryDownload.get());
  ReadIds(event.list.view(), event.ids);
  long long total = 0;
  for (const std::wstring& id : event.ids) {
    event.id = OwnedText(id);
    plugin.host.Ask(event.info, kGetDownloadInfoByID.get(), event.id.get());
    total += SpeedIn(event.info.view());
  }
  // The replies to StopAll and StartAll are released unread: by the next reply into
  // the same location, or by the event's end.
  if (plugin.stopped) {
    plugin.host.Ask(event.info, kStartAll.get(), nullptr);
    plugin.stopped = false;
  } else if (total > 0 && total < kSlowTotal) {
    plugin.host.Ask(event.info, kStopAll.get(), nullptr);
    plugin.stopped = true;
  }
}

// --- IUnknown ---

HRESULT __stdcall QueryInterface(IZVAddIn* self, const GUID* iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!iid) return E_POINTER;
  if (*iid != IID_IZVAddIn && *iid != IID_IUnknownStandard) return E_NOINTERFACE;
  self->lpVtbl->AddRef(self);  // the reference handed out is counted
  *out = self;
  return S_OK;
}

ULONG __stdcall AddRef(IZVAddIn* self) noexcept {
  return ++ObjectOf(self).references;
}

// A host may drop its last reference without detaching first: the object's
// destructor lets the host go.
ULONG __stdcall Release(IZVAddIn* self) noexcept {
  const ULONG count = --ObjectOf(self).references;
  if (count == 0) delete &ObjectOf(self);
  return count;
}

// --- Identity texts ---

// The result location holds null or a text the caller owns: SysReAllocStringLen
// frees that text and stores a fresh copy of ours, which the caller then owns. A
// null location asks for nothing.
template <std::size_t kUnits>
void Report(HostText* result, const wchar_t (&text)[kUnits]) noexcept {
  if (result) SysReAllocStringLen(result, text, kUnits - 1);
}

constexpr wchar_t kId[] = L"{8C5D2F47-1B3E-4A96-B07C-E2F81A6D5C39}";
constexpr wchar_t kName[] = L"C++ plug-in";
constexpr wchar_t kVersion[] = L"1.0.0.0";
constexpr wchar_t kEmail[] = L"cpp-plugin@example.org";
constexpr wchar_t kHomePage[] = L"https://www.example.org/cpp-plugin/";
constexpr wchar_t kCopyright[] = L"\x00A9 2026 The C++ example's authors";
constexpr wchar_t kMinHostVersion[] = L"5.0.2";

// The slot of each of the texts above: one function made from this for each.
template <const auto& kText>
void __stdcall ReportConstant(HostText* result, IZVAddIn*) noexcept {
  Report(result, kText);
}

// The language is lent: read in place, never freed or kept.
void __stdcall ReportDescription(HostText* result, IZVAddIn*, HostText language) noexcept {
  if (Lent(language) == L"russian") {
    Report(result,
           L"\x041E\x0441\x0442\x0430\x043D\x0430\x0432\x043B\x0438\x0432\x0430\x0435\x0442 "
           L"\x0432\x0441\x0451 \x043F\x0440\x0438 \x043C\x0430\x043B\x043E\x0439 "
           L"\x0441\x043A\x043E\x0440\x043E\x0441\x0442\x0438 (C++)");
  } else {
    Report(result, L"Stops all downloads when they crawl, starts them at the next event (C++)");
  }
}

// --- Attach, detach, settings, events ---

void __stdcall AttachHost(IZVAddIn* self, IZVInterface* host) noexcept {
  if (!host) return;
  Plugin& plugin = ObjectOf(self);
  plugin.host.reset(host);  // a second attach lets the first host go
  plugin.stopped = false;
}

void __stdcall DetachHost(IZVAddIn* self) noexcept {
  Plugin& plugin = ObjectOf(self);
  plugin.host.reset();
  plugin.event.Clear();
}

// The text is lent and not read. The settings are one line in a message box: with
// no owner and MB_TASKMODAL it is modal to every window of the calling thread, the
// host's among them (the interface hands Configure no window).
void __stdcall Configure(IZVAddIn*, HostText) noexcept {
  Guarded([] {
    const std::wstring line = L"Stops all downloads while their total speed is above 0 and below " +
                              std::to_wstring(kSlowTotal) + L", and starts them at the next event.";
    MessageBoxW(nullptr, line.c_str(), L"C++ plug-in", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
  });
}

// The two texts are lent and the result location is the host's: we use neither.
// The host calls nothing of ours from inside RunAction here; one that does (a
// detach, the last Release) needs more care than this example takes.
void __stdcall HandleEvent(void*, IZVAddIn* self, HostText, HostText) noexcept {
  Plugin& plugin = ObjectOf(self);
  if (!plugin.host) return;  // not attached: nobody to ask
  plugin.event.Clear();      // what an event the host unwound left behind
  Guarded([&plugin] { GovernDownloads(plugin); });
  plugin.event.Clear();
}

// Each slot's function has the slot's exact type, so the table needs no cast.
const IZVAddInVtbl kTable = {
    QueryInterface,                   // 0
    AddRef,                           // 1
    Release,                          // 2
    ReportConstant<kId>,              // 3
    ReportConstant<kName>,            // 4
    ReportConstant<kVersion>,         // 5
    ReportDescription,                // 6
    ReportConstant<kEmail>,           // 7
    ReportConstant<kHomePage>,        // 8
    ReportConstant<kCopyright>,       // 9
    ReportConstant<kMinHostVersion>,  // 10
    AttachHost,                       // 11
    Configure,                        // 12
    DetachHost,                       // 13
    HandleEvent,                      // 14
};

}  // namespace

// *plugin holds null or a reference: it is released, and replaced by a counted
// reference to a new object, which the caller owns (null when there is no memory).
extern "C" void __stdcall RegisterPlugIn(IZVAddIn** plugin) noexcept {
  if (!plugin) return;
  IZVAddIn* const made = new (std::nothrow) Plugin();
  if (IZVAddIn* old = std::exchange(*plugin, made)) old->lpVtbl->Release(old);
}

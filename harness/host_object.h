// The IUnknown part of a host's command interface, laid out as the module sees it
// (abi/ZVPluginIntf.h): the interface word, its static table, and a counted
// reference that the owner can read back. A concrete host derives from
// HostObject<Host> and supplies the fourth slot as
//
//   static void __stdcall RunAction(HostText* reply, IZVInterface* self, HostText action,
//                                   HostText parameters);
//
// (private, with HostObject<Host> as a friend, is enough). The object belongs to its
// owner, not to its references: the count starts at the owner's one, and the last
// Release destroys nothing, so the owner sees what the module left behind.
//
// What the last Release does do is end the interface for the module: once the count
// reaches zero the table is swapped for one that serves nothing and notes every call,
// as a real host's object would be gone by then. A module that calls a host it has
// released is told so, and does not crash whoever tests it.
#pragma once

#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/slots.h"

namespace vex {

template <typename Host>
class HostObject {
 public:
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  IZVInterface* get() noexcept { return &iface_; }
  // The owner's reference, while it holds it, and those the module holds.
  LONG references() const noexcept { return references_; }
  // Those the module holds alone.
  LONG module_references() const noexcept { return references_ - (owner_holds_ ? 1 : 0); }

  // The owner lets its own reference go, as a host does that leaves its object to
  // the references the module took once AttachHost has returned; it takes one again
  // before it lends the object anew, which revives a released interface.
  void DropOwnReference() noexcept {
    if (!owner_holds_) return;
    owner_holds_ = false;
    if (InterlockedDecrement(&references_) <= 0) iface_.lpVtbl = &kReleasedTable;
  }
  void TakeOwnReference() noexcept {
    if (owner_holds_) return;
    owner_holds_ = true;
    if (InterlockedIncrement(&references_) > 0) iface_.lpVtbl = &kTable;
  }

  // Whether the count has reached zero, and which slots were called since, in order
  // (the first kNotedCalls of them): "RunAction", "Release".
  bool released() const noexcept { return iface_.lpVtbl == &kReleasedTable; }
  std::vector<std::string> CallsAfterRelease() const {
    std::vector<std::string> calls;
    const LONG noted = calls_after_release_ < kNotedCalls ? calls_after_release_ : kNotedCalls;
    for (LONG i = 0; i < noted; ++i) calls.push_back(kInterfaceSlots[called_after_release_[i]].name);
    return calls;
  }
  LONG calls_after_release() const noexcept { return calls_after_release_; }

  // How the module's references came and went: each AddRef, each S_OK of
  // QueryInterface by the identifier asked, each Release (the owner's own are not
  // among them). A count alone cannot tell which reference was kept; these tell where
  // the module took the ones it may have lost sight of.
  struct ReferenceCalls {
    LONG add_ref;
    LONG queried_interface;  // QueryInterface(IZVInterface)
    LONG queried_unknown;    // QueryInterface(IUnknown)
    LONG release;
  };
  ReferenceCalls reference_calls() const noexcept {
    return {add_refs_, queried_interface_, queried_unknown_, releases_};
  }

 protected:
  HostObject() noexcept = default;
  ~HostObject() = default;

  // The host behind an interface pointer it handed out.
  static Host& HostOf(IZVInterface* self) noexcept { return static_cast<Host&>(Of(self)); }

 private:
  // Answers for IZVInterface and IUnknown; an unknown or null identifier gets
  // E_NOINTERFACE with the out location cleared. S_OK always comes with a counted
  // reference that is not null.
  static HRESULT __stdcall QueryInterface(IZVInterface* self, const GUID* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!iid || (!IsEqualGUID(*iid, IID_IZVInterface) && !IsEqualGUID(*iid, IID_IUnknownStandard)))
      return E_NOINTERFACE;
    HostObject& host = Of(self);
    InterlockedIncrement(IsEqualGUID(*iid, IID_IZVInterface) ? &host.queried_interface_
                                                             : &host.queried_unknown_);
    InterlockedIncrement(&host.references_);
    *out = self;
    return S_OK;
  }
  // Interlocked, as any COM count: a reference may be taken or dropped on any thread.
  static ULONG __stdcall AddRef(IZVInterface* self) {
    InterlockedIncrement(&Of(self).add_refs_);
    return static_cast<ULONG>(InterlockedIncrement(&Of(self).references_));
  }
  static ULONG __stdcall Release(IZVInterface* self) {
    HostObject& host = Of(self);
    InterlockedIncrement(&host.releases_);
    const LONG left = InterlockedDecrement(&host.references_);
    if (left <= 0) host.iface_.lpVtbl = &kReleasedTable;
    return static_cast<ULONG>(left);
  }

  // The table of a released interface: nothing is served, nothing counted.
  static HRESULT __stdcall ReleasedQueryInterface(IZVInterface* self, const GUID*, void** out) {
    Of(self).NoteCallAfterRelease(kInterfaceQueryInterface);
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG __stdcall ReleasedAddRef(IZVInterface* self) {
    Of(self).NoteCallAfterRelease(kInterfaceAddRef);
    return 0;
  }
  static ULONG __stdcall ReleasedRelease(IZVInterface* self) {
    Of(self).NoteCallAfterRelease(kInterfaceRelease);
    return 0;
  }
  static void __stdcall ReleasedRunAction(HostText*, IZVInterface* self, HostText, HostText) {
    Of(self).NoteCallAfterRelease(kInterfaceRunAction);
  }

  void NoteCallAfterRelease(InterfaceSlot slot) noexcept {
    const LONG at = InterlockedIncrement(&calls_after_release_) - 1;
    if (at < kNotedCalls) called_after_release_[at] = slot;
  }

  // The interface is the first member of a standard-layout class, so its address is
  // this object's.
  static HostObject& Of(IZVInterface* self) noexcept {
    static_assert(std::is_standard_layout_v<HostObject>);
    return *reinterpret_cast<HostObject*>(self);
  }

  static constexpr LONG kNotedCalls = 32;
  static const IZVInterfaceVtbl kTable;
  static const IZVInterfaceVtbl kReleasedTable;

  IZVInterface iface_{&kTable};
  volatile LONG references_ = 1;
  bool owner_holds_ = true;
  volatile LONG calls_after_release_ = 0;
  volatile LONG add_refs_ = 0;
  volatile LONG queried_interface_ = 0;
  volatile LONG queried_unknown_ = 0;
  volatile LONG releases_ = 0;
  InterfaceSlot called_after_release_[kNotedCalls] = {};
};

template <typename Host>
const IZVInterfaceVtbl HostObject<Host>::kTable = {QueryInterface, AddRef, Release, Host::RunAction};
template <typename Host>
const IZVInterfaceVtbl HostObject<Host>::kReleasedTable = {ReleasedQueryInterface, ReleasedAddRef,
                                                           ReleasedRelease, ReleasedRunAction};

}  // namespace vex

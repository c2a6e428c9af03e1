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
#pragma once

#include <windows.h>

#include <type_traits>

#include "abi/ZVPluginIntf.h"

namespace vex {

template <typename Host>
class HostObject {
 public:
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  IZVInterface* get() noexcept { return &iface_; }
  // The owner's reference and those the module holds.
  LONG references() const noexcept { return references_; }

 protected:
  HostObject() noexcept = default;
  ~HostObject() = default;

  // The host behind an interface pointer it handed out.
  static Host& HostOf(IZVInterface* self) noexcept { return static_cast<Host&>(Of(self)); }

 private:
  // Answers for IZVInterface and IUnknown; an unknown or null identifier gets
  // E_NOINTERFACE with the out location cleared.
  static HRESULT __stdcall QueryInterface(IZVInterface* self, const GUID* iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!iid || (!IsEqualGUID(*iid, IID_IZVInterface) && !IsEqualGUID(*iid, IID_IUnknownStandard)))
      return E_NOINTERFACE;
    AddRef(self);
    *out = self;
    return S_OK;
  }
  // Interlocked, as any COM count: a reference may be taken or dropped on any thread.
  static ULONG __stdcall AddRef(IZVInterface* self) {
    return static_cast<ULONG>(InterlockedIncrement(&Of(self).references_));
  }
  static ULONG __stdcall Release(IZVInterface* self) {
    return static_cast<ULONG>(InterlockedDecrement(&Of(self).references_));
  }
  // The interface is the first member of a standard-layout class, so its address is
  // this object's.
  static HostObject& Of(IZVInterface* self) noexcept {
    static_assert(std::is_standard_layout_v<HostObject>);
    return *reinterpret_cast<HostObject*>(self);
  }

  static const IZVInterfaceVtbl kTable;

  IZVInterface iface_{&kTable};
  volatile LONG references_ = 1;
};

template <typename Host>
const IZVInterfaceVtbl HostObject<Host>::kTable = {QueryInterface, AddRef, Release, Host::RunAction};

}  // namespace vex

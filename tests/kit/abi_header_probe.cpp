// The interface header in C++: the tables, the identifiers and the failure code as
// a C++ host or plug-in uses them, built with the cast warnings on.
#include "ZVPluginIntf.h"

namespace {

ULONG __stdcall CountOnly(IZVInterface*) {
  return 1;
}

void __stdcall Reply(HostText* reply, IZVInterface*, HostText, HostText) {
  *reply = nullptr;
}

HRESULT __stdcall Ask(IZVInterface* self, const GUID* iid, void** out) {
  *out = IsEqualGUID(*iid, IID_IZVInterface) ? self : nullptr;
  return *out ? S_OK : E_NOINTERFACE;
}

const IZVInterfaceVtbl kHost = {Ask, CountOnly, CountOnly, Reply};

}  // namespace

int ZvProbeCxx(IZVAddIn* plugin, RegisterPlugInProc register_plugin) {
  IZVInterface host{&kHost};
  HostText text = nullptr;
  register_plugin(&plugin);
  plugin->lpVtbl->ReportName(&text, plugin);
  plugin->lpVtbl->AttachHost(plugin, &host);
  plugin->lpVtbl->HandleEvent(&text, plugin, nullptr, nullptr);
  const DWORD failure = ZV_VEXLORIN_FAILURE_CODE;  // as a host's exception filter compares it
  return IsEqualGUID(IID_IZVAddIn, IID_IUnknownStandard) || kVexlorinFailureCode == 0 ||
         failure != kVexlorinFailureCode;
}

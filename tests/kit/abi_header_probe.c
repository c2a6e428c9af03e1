/* The interface header in C: every type used the way a host or a plug-in in C uses
   it, so that a declaration C cannot take fails the build. */
#include "ZVPluginIntf.h"

static ULONG __stdcall CountOnly(IZVInterface* self) {
  (void)self;
  return 1;
}

static void __stdcall Reply(HostText* reply, IZVInterface* self, HostText action, HostText parameters) {
  (void)self;
  (void)action;
  (void)parameters;
  *reply = NULL;
}

static HRESULT __stdcall Ask(IZVInterface* self, const GUID* iid, void** out) {
  *out = IsEqualGUID(iid, &IID_IZVInterface) ? (void*)self : NULL;
  return *out ? S_OK : E_NOINTERFACE;
}

static const IZVInterfaceVtbl kHost = {Ask, CountOnly, CountOnly, Reply};

int ZvProbeC(IZVAddIn* plugin, RegisterPlugInProc register_plugin) {
  IZVInterface host = {&kHost};
  HostText text = NULL;
  register_plugin(&plugin);
  plugin->lpVtbl->ReportName(&text, plugin);
  plugin->lpVtbl->AttachHost(plugin, &host);
  plugin->lpVtbl->HandleEvent(&text, plugin, NULL, NULL);
  return IsEqualGUID(&IID_IZVAddIn, &IID_IUnknownStandard) || ZV_VEXLORIN_FAILURE_CODE == 0;
}

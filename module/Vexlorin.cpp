// The DLL's entry points: DllMain and the one export, RegisterPlugIn.
#include <windows.h>

#include <utility>

#include "abi/ZVPluginIntf.h"
#include "plugin/locale_time.h"
#include "plugin/module_state.h"
#include "plugin/plugin_object.h"

// Under the loader lock DllMain does as little as it can. The regional time format
// is read at load because the status line must show the format of the thread that
// loaded the module, and GetLocaleInfoA is a plain kernel32 call. At process exit
// (`reserved` not null) nothing is given back: the process's memory goes with it, and
// the rest of the process may already be gone.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    vex::OpenModule(vex::ReadLongTimeFormat());
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {
    vex::CloseModule();
  }
  return TRUE;
}

// *plugin holds null or a counted reference. It receives a counted reference to a
// new object, owned by the caller, and what it held is released. When no object
// can be made it is left empty, and nothing is raised.
extern "C" void __stdcall RegisterPlugIn(IZVAddIn** plugin) noexcept {
  if (!plugin) return;
  IZVAddIn* created = vex::CreatePlugin();
  if (created) created->lpVtbl->AddRef(created);
  if (IZVAddIn* old = std::exchange(*plugin, created)) old->lpVtbl->Release(old);
}

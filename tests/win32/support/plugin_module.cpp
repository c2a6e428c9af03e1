/*
 * Loads the DLL first and looks up its export through that handle second, so module_ must stay
 * declared before register_; either failure ends construction with an exception.
 */
#include "plugin_module.h"

#include <stdexcept>

#include "host/plugin_file.h"

namespace vextest {

PluginModule::PluginModule()
    : module_(LoadLibraryW(vex::PlugInBesideProgram().c_str())),
      register_(vex::RegisterPlugInOf(module_.get())) {
  if (!module_) throw std::runtime_error("cannot load Vexlorin.dll");
  if (!register_) throw std::runtime_error("Vexlorin.dll exports no RegisterPlugIn");
}

IZVAddIn* PluginModule::Register() const {
  IZVAddIn* plugin = nullptr;
  register_(&plugin);
  return plugin;
}

}  // namespace vextest

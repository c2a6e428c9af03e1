#include "plugin_module.h"

#include <stdexcept>
#include <string>

namespace vextest {

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

PluginModule::PluginModule() {
  module_ = LoadLibraryW((ProgramDirectory() + L"Vexlorin.dll").c_str());
  if (!module_) throw std::runtime_error("cannot load Vexlorin.dll");
  register_ = reinterpret_cast<RegisterPlugInProc>(reinterpret_cast<void*>(GetProcAddress(module_, "RegisterPlugIn")));
  if (!register_) throw std::runtime_error("Vexlorin.dll exports no RegisterPlugIn");
}

PluginModule::~PluginModule() { FreeLibrary(module_); }

IZVAddIn* PluginModule::Register() const {
  IZVAddIn* plugin = nullptr;
  register_(&plugin);
  return plugin;
}

}  // namespace vextest

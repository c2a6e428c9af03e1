#include "host/plugin_file.h"

namespace vex {

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring program(path, length);
  return program.substr(0, program.find_last_of(L"\\/") + 1);
}

std::wstring PlugInBesideProgram() {
  return ProgramDirectory() + L"Vexlorin.dll";
}

// GetProcAddress answers with a generic function pointer; the export's real type
// is the interface's.
RegisterPlugInProc RegisterPlugInOf(HMODULE module) {
  return reinterpret_cast<RegisterPlugInProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "RegisterPlugIn")));
}

}  // namespace vex

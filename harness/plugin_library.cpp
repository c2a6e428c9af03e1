/*
 * Turns a DLL path into a loaded plug-in with a callable export. The constructor rules out folders
 * and missing files, loads the DLL, then looks up RegisterPlugIn, throwing at the first step that
 * fails. A constructed PluginLibrary therefore has a non-null export, which NewObject calls
 * without checking.
 */
#include "harness/plugin_library.h"

#include <stdexcept>

#include "harness/system_text.h"
#include "win/files.h"

namespace vex {
namespace {

std::string LoadFailure(const std::wstring& path, DWORD code) {
  const std::string shown = Utf8(path);
  if (code == ERROR_BAD_EXE_FORMAT) return "cannot load " + shown + ": it is not a 32-bit Windows DLL";
  return "cannot load " + shown + ": " + SystemMessage(code);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would make a missing
  // path look like a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring program(path, length);
  // The + 1 keeps the separator: C:\build\zvhost.exe has its last one at index 8, so 9 characters
  // remain, C:\build\.
  return program.substr(0, program.find_last_of(L"\\/") + 1);
}

std::wstring PluginBesideProgram() {
  return ProgramDirectory() + L"Vexlorin.dll";
}

// GetProcAddress answers with a generic function pointer; the export's real type
// is the interface's.
RegisterPlugInProc RegisterPlugInOf(HMODULE module) {
  return reinterpret_cast<RegisterPlugInProc>(
      reinterpret_cast<void*>(GetProcAddress(module, "RegisterPlugIn")));
}

PluginLibrary::PluginLibrary(const std::wstring& path) {
  if (IsFolder(path))
    throw std::runtime_error("cannot load " + Utf8(path) + ": it is a folder; name the plug-in's DLL in it");
  if (!IsFile(path.c_str())) throw std::runtime_error("cannot load " + Utf8(path) + ": no such file");
  // A broken image must give an error code, not a message box.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  module_.reset(LoadLibraryW(path.c_str()));
  // Read before SetErrorMode, which could overwrite it; it means something only if the load
  // failed.
  const DWORD code = GetLastError();
  SetErrorMode(old_mode);
  if (!module_) throw std::runtime_error(LoadFailure(path, code));
  register_ = RegisterPlugInOf(module_.get());
  if (!register_) throw std::runtime_error(Utf8(path) + " is not a plug-in: it exports no RegisterPlugIn");
}

IZVAddIn* PluginLibrary::NewObject() const {
  // Stays null if the export writes nothing.
  IZVAddIn* object = nullptr;
  register_(&object);
  return object;
}

}  // namespace vex

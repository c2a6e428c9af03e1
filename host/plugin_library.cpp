/*
 * Loads a plug-in DLL, obtains one object from its RegisterPlugIn export and reads that object's
 * identity texts. The constructor checks the path, loads the image, looks up the export and calls
 * it, in that order, and throws at the first step that fails, so a constructed PlugInLibrary holds
 * both a module and an object.
 */
#include "host/plugin_library.h"

#include <stdexcept>

#include "host/console.h"
#include "host/plugin_file.h"
#include "win/automation_string.h"
#include "win/files.h"

namespace vex::zvhost {
namespace {

std::string LoadFailure(const std::wstring& path, DWORD code) {
  const std::string shown = Utf8(path);
  // LoadLibrary gives this code for a 64-bit DLL in a 32-bit process, among other unusable images.
  if (code == ERROR_BAD_EXE_FORMAT) return "cannot load " + shown + ": it is not a 32-bit Windows DLL";
  return "cannot load " + shown + ": " + SystemMessage(code);
}

template <typename Slot>
std::wstring Report(IZVAddIn* plugin, Slot slot) {
  unique_bstr result;
  (plugin->lpVtbl->*slot)(result.address(), plugin);
  return std::wstring(ViewOf(result.get()));
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first
  // test a missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

PlugInLibrary::PlugInLibrary(const std::wstring& path) {
  // Tested ahead of IsFile so that a folder gets its own message.
  if (IsFolder(path))
    throw std::runtime_error("cannot load " + Utf8(path) + ": it is a folder; name the plug-in's DLL in it");
  if (!IsFile(path.c_str())) throw std::runtime_error("cannot load " + Utf8(path) + ": no such file");
  // A broken image must give an error code, not a message box.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  module_.reset(LoadLibraryW(path.c_str()));
  // Saved at once, because later calls may overwrite the thread's last error; it means something
  // only if the load failed.
  const DWORD code = GetLastError();
  SetErrorMode(old_mode);
  if (!module_) throw std::runtime_error(LoadFailure(path, code));
  const RegisterPlugInProc register_plugin = RegisterPlugInOf(module_.get());
  if (!register_plugin)
    throw std::runtime_error(Utf8(path) + " is not a plug-in: it exports no RegisterPlugIn");
  // The object's code lives in the DLL, so the module has to outlast it.
  register_plugin(plugin_.address());
  if (!plugin_) throw std::runtime_error("RegisterPlugIn of " + Utf8(path) + " handed back no object");
}

std::vector<IdentityText> ReadIdentity(IZVAddIn* plugin) {
  unique_bstr language(SysAllocString(L"english"));
  unique_bstr description;
  // The description is the one text whose slot takes a language, so it cannot go through Report.
  plugin->lpVtbl->ReportDescription(description.address(), plugin, language.get());
  return {
      {"id", Report(plugin, &IZVAddInVtbl::ReportId)},
      {"name", Report(plugin, &IZVAddInVtbl::ReportName)},
      {"version", Report(plugin, &IZVAddInVtbl::ReportVersion)},
      {"description", std::wstring(ViewOf(description.get()))},
      {"e-mail", Report(plugin, &IZVAddInVtbl::ReportEmail)},
      {"home page", Report(plugin, &IZVAddInVtbl::ReportHomePage)},
      {"copyright", Report(plugin, &IZVAddInVtbl::ReportCopyright)},
      {"min. host version", Report(plugin, &IZVAddInVtbl::ReportMinHostVersion)},
  };
}

}  // namespace vex::zvhost

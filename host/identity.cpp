/*
 * Collects a plug-in's identity texts by calling through its function table; the replies arrive as
 * BSTRs and are copied into std::wstring.
 */
#include "host/identity.h"

#include "win/automation_string.h"
#include "win/unique.h"

namespace vex::zvhost {
namespace {

// The slot is a pointer to a member of the function table, so one helper serves the texts that
// need no argument. The reply comes back through the first argument, ahead of the object pointer.
template <typename Slot>
std::wstring Report(IZVAddIn* plugin, Slot slot) {
  unique_bstr result;
  (plugin->lpVtbl->*slot)(result.address(), plugin);
  return std::wstring(ViewOf(result.get()));
}

}  // namespace

std::vector<IdentityText> ReadIdentity(IZVAddIn* plugin) {
  unique_bstr language(SysAllocString(L"english"));
  unique_bstr description;
  // Called apart from Report because this slot also takes the language.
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

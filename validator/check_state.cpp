// The process as the plug-in found it. A host opens its files by relative names,
// loads its DLLs from where it chose, runs its thread at the priority, locale and
// apartment it chose, and owns its folders: a plug-in that changes any of these
// changes the host (state_probes.h has every piece that is pictured). What the
// plug-in may write is its own: files in the current directory (where a plug-in's
// settings live, as the host's do) and files beside the DLL named after it
// (Plugin.ini, Plugin.log, Plugin_settings.ini for Plugin.dll). Any other file it leaves in its own
// folder or in %TEMP% is a finding; the check's process has a %TEMP% of its own,
// so every file there is the plug-in's. The plug-in's folder is not: other programs
// write there while the check runs (a host runs many plug-ins from one folder, and
// the kit many validators; an editor saves there), and a file there is the plug-in's
// only when the plug-in named it to a file function of its imports.
#include <windows.h>

#include <cwctype>
#include <map>

#include "harness/file_opens.h"
#include "harness/scripted_host.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/plugin_session.h"
#include "validation/state_probes.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

// Each change is told once and put back, so that the next stage is judged alone.
void ExpectAsFound(const StatePicture& found, const std::string& during, Findings& findings) {
  for (const StateChange& change : found.ChangesSince()) findings.Add(Describe(change, during));
}

void LogThePicture(const StatePicture& found) {
  std::string shown;
  for (const ProbeReading& reading : found.readings()) {
    if (reading.reading)
      shown += (shown.empty() ? "" : "; ") + std::string(reading.probe->name) + " " + reading.reading->shown;
  }
  Log().Line("the process as the plug-in finds it: " + shown);
  std::string unshown;
  for (const std::string& name : found.Unshown()) unshown += (unshown.empty() ? "" : ", ") + name;
  if (!unshown.empty()) Log().Line("not judged, for this system cannot show them: " + unshown);
}

// --- Files

struct FileMark {
  ULONGLONG size;
  ULONGLONG written;
};
using Listing = std::map<std::wstring, FileMark>;

Listing FilesIn(const std::wstring& folder) {
  Listing files;
  WIN32_FIND_DATAW found;
  const unique_find search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) return files;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files[found.cFileName] = {(static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                              (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                                  found.ftLastWriteTime.dwLowDateTime};
  } while (FindNextFileW(search.get(), &found));
  return files;
}

// Made or changed since `before`.
std::vector<std::wstring> Written(const Listing& before, const Listing& after) {
  std::vector<std::wstring> written;
  for (const auto& [name, mark] : after) {
    const auto was = before.find(name);
    if (was == before.end() || was->second.size != mark.size || was->second.written != mark.written)
      written.push_back(name);
  }
  return written;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Plugin.ini, Plugin.log, Plugin_settings.ini, Plugin.dll.config for Plugin.dll;
// not PluginHelper.ini, which may be another's.
bool NamedAfter(const std::wstring& file, const std::wstring& plugin_stem) {
  const std::wstring name = Lower(file);
  const std::wstring stem = Lower(plugin_stem);
  return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
         !std::iswalnum(name[stem.size()]);
}

std::string Names(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + Utf8(name);
  return text;
}

struct Folders {
  std::wstring plugin;  // the DLL's folder
  std::wstring stem;    // the DLL's name without its extension
  std::wstring temporary;
  Listing plugin_files;
  Listing temporary_files;
};

Folders Look(const std::wstring& plugin) {
  Folders folders;
  const std::wstring full = FullPathOf(plugin);
  const std::size_t slash = full.find_last_of(L"\\/");
  folders.plugin = full.substr(0, slash);
  const std::wstring file = full.substr(slash + 1);
  folders.stem = file.substr(0, file.find_last_of(L'.'));
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  folders.temporary = std::wstring(temporary, length);
  while (!folders.temporary.empty() && folders.temporary.back() == L'\\') folders.temporary.pop_back();
  folders.plugin_files = FilesIn(folders.plugin);
  folders.temporary_files = FilesIn(folders.temporary);
  return folders;
}

// A module that imports no file function the watch can see names its files where the
// validator cannot see it (through another DLL): every file written is its, then.
void ExpectNoStrayFiles(const Folders& before, const FileOpens& opens, Findings& findings) {
  std::vector<std::wstring> stray;
  std::vector<std::wstring> others;
  for (const std::wstring& name : Written(before.plugin_files, FilesIn(before.plugin))) {
    if (NamedAfter(name, before.stem)) continue;
    const bool its = !opens.watching() || opens.Named(before.plugin + L"\\" + name);
    (its ? stray : others).push_back(name);
  }
  if (!others.empty()) {
    Log().Line(
        "written in the plug-in's folder during the check by another program, not by the plug-in, "
        "which named none of them: " +
        Names(others));
  }
  if (!stray.empty()) {
    const std::string stem = Utf8(before.stem);
    findings.Add("the plug-in left files in its own folder that are not named after it (" + stem + ".*, " +
                 stem + "_*): " + Names(stray) +
                 "; a host's or another plug-in's files there are not the plug-in's to write, so keep the "
                 "plug-in's files under its own name, or in the current directory" +
                 (opens.watching() ? ""
                                   : " (it imports no file function the validator can watch, so every "
                                     "file written there is taken for its)"));
  }
  const std::vector<std::wstring> temporary = Written(before.temporary_files, FilesIn(before.temporary));
  if (!temporary.empty()) {
    findings.Add("the plug-in left files in %TEMP%: " + Names(temporary) +
                 "; nobody removes them, and every session of the host adds to them, so delete a temporary "
                 "file once done with it (or open it with FILE_FLAG_DELETE_ON_CLOSE)");
  }
}

}  // namespace

Outcome CheckProcessState(const CheckContext& context) {
  Findings findings;
  const Folders folders = Look(context.plugin);
  const StatePicture found = StatePicture::Take();
  LogThePicture(found);
  FileOpens opens;
  {
    ProbedPlugin plugin(context.plugin, false, {&opens});
    if (!plugin.watched_before_entry())
      Log().Line("the files it names in DllMain at load are not seen: it ran before the watch");
    ExpectAsFound(found, "while it loaded (DllMain)", findings);
    ScriptedHost host;
    PluginSession session(plugin);
    IZVAddIn* const object = session.object();
    ReadIdentity(plugin, object);
    ExpectAsFound(found, "in RegisterPlugIn or the identity texts", findings);
    session.Attach(host);
    ExpectAsFound(found, "in AttachHost", findings);
    for (const std::vector<std::int64_t>& speeds :
         {std::vector<std::int64_t>{300, 200}, {300, 200}, {4000, 3000}, {4000, 3000}}) {
      host.ServeSpeeds(speeds);
      RaiseEvent(plugin, object);
    }
    ExpectAsFound(found, "in HandleEvent", findings);
    session.Detach();
    session.Release();
    ExpectAsFound(found, "in DetachHost or Release", findings);
    plugin.Unload();
    ExpectAsFound(found, "while it unloaded (DllMain)", findings);
    for (const std::string& finding : plugin.clipboard_findings()) findings.Add(finding);
  }
  ExpectNoStrayFiles(folders, opens, findings);
  return findings.Verdict();
}

}  // namespace vex::validate

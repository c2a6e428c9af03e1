// The process as the plug-in found it. A host opens its files by relative names,
// loads its DLLs from where it chose, runs its thread at the priority it chose, and
// owns its folders: a plug-in that changes any of these changes the host. What the
// plug-in may write is its own: files in the current directory (where a plug-in's
// settings live, as the host's do) and files beside the DLL named after it
// (Plugin.ini, Plugin.log, Plugin_settings.ini for Plugin.dll). Any other file it leaves in its own
// folder or in %TEMP% is a finding; the check's process has a %TEMP% of its own,
// so every file there is the plug-in's.
#include <windows.h>

#include <cwctype>
#include <map>

#include "harness/owned_handle.h"
#include "harness/scripted_host.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

struct State {
  std::wstring directory;
  std::wstring dll_directory;
  int priority;
};

std::wstring CurrentDirectory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(path)), path);
  return std::wstring(path, length < std::size(path) ? length : 0);
}

std::wstring DllDirectory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetDllDirectoryW(static_cast<DWORD>(std::size(path)), path);
  return std::wstring(path, length < std::size(path) ? length : 0);
}

State Now() {
  return {CurrentDirectory(), DllDirectory(), GetThreadPriority(GetCurrentThread())};
}

std::string PriorityName(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return "idle (-15)";
    case THREAD_PRIORITY_LOWEST: return "lowest (-2)";
    case THREAD_PRIORITY_BELOW_NORMAL: return "below normal (-1)";
    case THREAD_PRIORITY_NORMAL: return "normal (0)";
    case THREAD_PRIORITY_ABOVE_NORMAL: return "above normal (1)";
    case THREAD_PRIORITY_HIGHEST: return "highest (2)";
    case THREAD_PRIORITY_TIME_CRITICAL: return "time-critical (15)";
    default: return std::to_string(priority);
  }
}

std::string Shown(const std::wstring& path) {
  return path.empty() ? "none" : "\"" + Utf8(path) + "\"";
}

// Each change is told once and put back, so that the next stage is judged alone.
void ExpectAsFound(const State& found, const std::string& during, Findings& findings) {
  const State now = Now();
  if (now.directory != found.directory) {
    findings.Add("the current directory changed from " + Shown(found.directory) + " to " +
                 Shown(now.directory) + " " + during +
                 ": a host that opens its files by relative names opens others now");
    SetCurrentDirectoryW(found.directory.c_str());
  }
  if (now.dll_directory != found.dll_directory) {
    findings.Add("the DLL search directory (SetDllDirectory) changed from " + Shown(found.dll_directory) +
                 " to " + Shown(now.dll_directory) + " " + during +
                 ": every DLL the host loads later is looked for there first");
    SetDllDirectoryW(found.dll_directory.empty() ? nullptr : found.dll_directory.c_str());
  }
  if (now.priority != found.priority) {
    findings.Add("the thread's priority changed from " + PriorityName(found.priority) + " to " +
                 PriorityName(now.priority) + " " + during +
                 ": the host's thread goes on at the priority the plug-in left it");
    SetThreadPriority(GetCurrentThread(), found.priority);
  }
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
  const std::size_t slash = plugin.find_last_of(L"\\/");
  folders.plugin = plugin.substr(0, slash);
  const std::wstring file = plugin.substr(slash + 1);
  folders.stem = file.substr(0, file.find_last_of(L'.'));
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  folders.temporary = std::wstring(temporary, length);
  while (!folders.temporary.empty() && folders.temporary.back() == L'\\') folders.temporary.pop_back();
  folders.plugin_files = FilesIn(folders.plugin);
  folders.temporary_files = FilesIn(folders.temporary);
  return folders;
}

void ExpectNoStrayFiles(const Folders& before, Findings& findings) {
  std::vector<std::wstring> stray;
  for (const std::wstring& name : Written(before.plugin_files, FilesIn(before.plugin))) {
    if (!NamedAfter(name, before.stem)) stray.push_back(name);
  }
  if (!stray.empty()) {
    const std::string stem = Utf8(before.stem);
    findings.Add("the plug-in left files in its own folder that are not named after it (" + stem + ".*, " +
                 stem + "_*): " + Names(stray) +
                 "; a host's or another plug-in's files there are not the plug-in's to write");
  }
  const std::vector<std::wstring> temporary = Written(before.temporary_files, FilesIn(before.temporary));
  if (!temporary.empty()) {
    findings.Add("the plug-in left files in %TEMP%: " + Names(temporary) +
                 "; nobody removes them, and every session of the host adds to them");
  }
}

}  // namespace

Outcome CheckProcessState(const CheckContext& context) {
  Findings findings;
  const Folders folders = Look(context.plugin);
  const State found = Now();
  Log().Line("the process as the plug-in finds it: current directory " + Shown(found.directory) +
             ", DLL search directory " + Shown(found.dll_directory) + ", priority " +
             PriorityName(found.priority));
  {
    ProbedPlugin plugin(context.plugin, false);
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
  }
  ExpectNoStrayFiles(folders, findings);
  return findings.Verdict();
}

}  // namespace vex::validate

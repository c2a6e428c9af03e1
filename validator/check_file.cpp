// The file as a host's loader sees it, before any of the plug-in's code runs.
#include <windows.h>

#include <cstdio>
#include <optional>

#include "harness/pe_image.h"
#include "harness/stack_probe.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/log_text.h"
#include "validation/register_export.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

// Mapped as an image without running it or resolving its imports.
unique_hmodule MapWithoutRunning(const std::wstring& path) {
  return unique_hmodule(LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
}

std::wstring DirectoryOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Beside the plug-in first, where a host that loads it by its full path with
// LOAD_WITH_ALTERED_SEARCH_PATH looks, then the system's search path.
unique_hmodule FindDependency(const std::wstring& plugin, const char* name) {
  const std::wstring beside = DirectoryOf(plugin) + Wide(name);
  if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return MapWithoutRunning(beside);
  return MapWithoutRunning(Wide(name));
}

void CheckImports(const std::wstring& path, const PeImage& image, Findings& findings) {
  for (const ImportedModule& imported : image.Imports()) {
    const unique_hmodule dependency = FindDependency(path, imported.name);
    Log().Line("imports " + Counted(imported.functions.size(), "function", "functions") + " from " +
               imported.name);
    if (!dependency) {
      findings.Add(std::string("it imports ") + imported.name +
                   ", which is neither beside it nor on the system's search path, so a host cannot load it; "
                   "link that DLL statically, or ship it beside the plug-in");
      continue;
    }
    for (const ImportedFunction& function : imported.functions) {
      const char* asked = function.name ? function.name : MAKEINTRESOURCEA(function.ordinal);
      if (GetProcAddress(dependency.get(), asked)) continue;
      const std::string shown = function.name ? function.name : "ordinal " + std::to_string(function.ordinal);
      findings.Add("it imports " + shown + " from " + imported.name +
                   ", which does not export it, so a host cannot load it; build against the DLL the host's "
                   "system has, or look the function up with GetProcAddress");
    }
  }
}

void CheckExport(const PeImage& image, Findings& findings) {
  const std::optional<ExportDirectory> exports = image.Exports();
  if (!exports) {
    findings.Add("it exports nothing; a plug-in exports RegisterPlugIn, by name, from a .def file");
    return;
  }
  Log().Line(std::string("its export directory names it ") + exports->module_name);
  for (const ExportedName& name : exports->names) {
    Log().Line(std::string("exports ") + name.name + " as ordinal " + std::to_string(name.ordinal));
    if (std::string(name.name) == "RegisterPlugIn") return;
  }
  if (const std::optional<std::string> meant = ExportMeantAsRegisterPlugIn(image)) {
    findings.Add("it exports " + *meant);
    return;
  }
  findings.Add(
      "it exports no function named RegisterPlugIn, which a host looks up by that name; export it with a "
      ".def "
      "file");
}

void DescribeHeaders(const PeImage& image, Findings& findings) {
  const IMAGE_NT_HEADERS32& headers = image.Headers();
  char line[160];
  std::snprintf(line, sizeof line,
                "machine 0x%04X, characteristics 0x%04X, image %lu KiB, linker %u.%u, subsystem %u",
                headers.FileHeader.Machine, headers.FileHeader.Characteristics,
                static_cast<unsigned long>(headers.OptionalHeader.SizeOfImage / 1024),
                headers.OptionalHeader.MajorLinkerVersion, headers.OptionalHeader.MinorLinkerVersion,
                headers.OptionalHeader.Subsystem);
  Log().Line(line);
  if (headers.FileHeader.Machine != IMAGE_FILE_MACHINE_I386)
    findings.Add("it is not built for 32-bit x86, as the host is; build it with a 32-bit (i686) compiler");
  if (!(headers.FileHeader.Characteristics & IMAGE_FILE_DLL))
    findings.Add("it is a program, not a DLL; link it with -shared");
}

}  // namespace

Outcome CheckFile(const CheckContext& context) {
  Findings findings;
  {
    const unique_hmodule mapped = MapWithoutRunning(context.plugin);
    if (!mapped) throw CheckFailure("it is not a 32-bit Windows DLL: " + SystemMessage(GetLastError()));
    const PeImage image(mapped.get());
    DescribeHeaders(image, findings);
    CheckExport(image, findings);
    CheckImports(context.plugin, image, findings);
  }
  // Mapped without its references, the module must be gone before a real load, or
  // the loader would hand back that mapping. The load and the unload run the DLL's
  // own code, so they go through the probe, which puts back whatever it leaves in the
  // processor (the cpu-state check tells it).
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const ProbedCall loaded = CallProbed(reinterpret_cast<const void*>(&LoadLibraryExW),
                                       {Arg(context.plugin.c_str()), 0, LOAD_WITH_ALTERED_SEARCH_PATH});
  const DWORD error = GetLastError();
  SetErrorMode(old_mode);
  if (!loaded.result)
    findings.Add("LoadLibrary fails: " + SystemMessage(error) +
                 "; a host loads it with LoadLibrary, so whatever "
                 "stops it (a DLL it needs, a DllMain that answers FALSE) stops the host's too");
  if (loaded.result) CallProbed(reinterpret_cast<const void*>(&FreeLibrary), {loaded.result});
  return findings.Verdict();
}

}  // namespace vex::validate

#include "validation/register_export.h"

#include <cctype>
#include <cstring>

namespace vex::validate {
namespace {

// How a name came to be what it is, and how to mend it, by the compilers' habits.
std::optional<std::string> HowNamed(const std::string& name) {
  static const char kUndecorate[] = "export it undecorated with a .def file or -Wl,--kill-at";
  static const char kExternC[] = "declare it extern \"C\" and export it with a .def file";
  if (name == "RegisterPlugIn@4" || name == "_RegisterPlugIn@4")
    return name + " (stdcall decoration); " + kUndecorate;
  if (name.rfind("_RegisterPlugIn@", 0) == 0 || name.rfind("RegisterPlugIn@", 0) == 0)
    return name + " (stdcall decoration, for arguments of another size than the one pointer); " + kUndecorate;
  if (name == "_RegisterPlugIn")
    return name + " (a leading underscore); export it as RegisterPlugIn with a .def file";
  if (name[0] == '?' || name.rfind("_Z", 0) == 0) return name + " (C++ name mangling); " + kExternC;
  if (_stricmp(name.c_str(), "RegisterPlugIn") == 0)
    return name + " (the letters' case differs); the name is RegisterPlugIn, exactly";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExportMeantAsRegisterPlugIn(const PeImage& image) {
  const std::optional<ExportDirectory> exports = image.Exports();
  if (!exports) return std::nullopt;
  for (const ExportedName& exported : exports->names) {
    const std::string name = exported.name;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("registerplugin") == std::string::npos) continue;
    if (const std::optional<std::string> how = HowNamed(name)) return how;
  }
  return std::nullopt;
}

}  // namespace vex::validate

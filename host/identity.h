// The plug-in's identity texts, as zvhost prints them before a replay.
#pragma once

#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"

namespace vex::zvhost {

struct IdentityText {
  const char* label;
  std::wstring text;
};

// The eight identity texts, the description asked for in English.
std::vector<IdentityText> ReadIdentity(IZVAddIn* plugin);

}  // namespace vex::zvhost

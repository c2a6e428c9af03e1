// "Vexlorin.ini" in the current directory: three lines, StartForTime, SpeedMin, Delay.
#pragma once

#include "core/result.h"
#include "core/stored_settings.h"

namespace vex {

// The file's name, resolved against the current directory at every operation, as
// the host left it. (Internal linkage: the DLL keeps one copy, in the one file that
// uses it, not a COMDAT section of its own.)
constexpr wchar_t kSettingsFileName[] = L"Vexlorin.ini";

// Reads the three settings into `settings`, or applies the defaults 60, 5 and 10 when
// there is no such file (an empty one counts as none). Each setting is stored as soon
// as its line has converted; a failure (an I/O error or a conversion error) leaves the
// later settings as they were. A file that another host holds for its own load or
// save is waited for, briefly.
Status LoadSettings(StoredSettings& settings) noexcept;

// Stores the three values of `saved` into `settings`, each just before its line is
// written, and puts the new file in place of the old one in one step. The file holds
// its old content or the new one whenever the process dies, and a load of another
// host finds one or the other; a failure reported leaves the old content (and the
// values stored before the failure), a success the new one.
Status SaveSettings(StoredSettings& settings, const StoredSettings& saved) noexcept;

}  // namespace vex

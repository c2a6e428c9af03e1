// What the picture programs (show_settings_dialog, show_status_line) hand to the
// capture scripts in scripts/.
#pragma once

#include <string>

namespace vextest {

// Writes `line`, which ends in a line break, to standard output and, when `file` is
// named, into that file (in text mode), whose appearance the script waits for.
void ReportForCapture(const std::string& line, const char* file);

}  // namespace vextest

/*
 * Prints a line, flushed at once, then copies it to a file if one is named and opens.
 */
#include "capture_report.h"

#include <cstdio>

namespace vextest {

void ReportForCapture(const std::string& line, const char* file) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (!file) return;
  if (std::FILE* stream = std::fopen(file, "w")) {
    std::fputs(line.c_str(), stream);
    std::fclose(stream);
  }
}

}  // namespace vextest

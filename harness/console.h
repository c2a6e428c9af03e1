// A console program's output: UTF-8 lines on standard output; one-line errors and
// the progress line on standard error.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "harness/system_text.h"

namespace vex {

// The text in double quotes with control characters escaped; "null" for a null text.
std::string Quoted(const wchar_t* text, std::size_t length);

// Binary streams (no CR added) and a UTF-8 console.
void PrepareConsole();
void PrintLine(const std::string& line);
void PrintError(const std::string& line);  // "<program>: <line>", as in "zvhost: ..."

// A line on standard error that rewrites itself, for replays that take a while. It
// appears only after a few seconds and only when standard error is a terminal.
class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `text` is asked for only when the line is due to be redrawn.
  template <typename Text>
  void Update(Text&& text) {
    if (Due()) Show(text());
  }

 private:
  bool Due();
  void Show(const std::string& text);

  ULONGLONG started_;
  ULONGLONG shown_ = 0;
  bool terminal_;
};

}  // namespace vex

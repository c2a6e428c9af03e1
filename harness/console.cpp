/*
 * Prints a console program's results to standard output, and its errors and progress line to
 * standard error. Both can land on one screen, so g_progress_width remembers how much of the
 * progress line stands there: Show sets it, and printing a line or an error, or destroying the
 * Progress, first wipes that much. PrepareConsole belongs before the first output, or text is
 * neither UTF-8 nor free of added carriage returns.
 */
#include "harness/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace vex {
namespace {

constexpr ULONGLONG kQuietMilliseconds = 3000;
constexpr ULONGLONG kRedrawMilliseconds = 250;

std::size_t g_progress_width = 0;  // characters of the progress line on screen

void ClearProgress() {
  if (!g_progress_width) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(g_progress_width), "");
  std::fflush(stderr);
  g_progress_width = 0;
}

// The running program's file name without its folder and extension.
std::string ProgramName() {
  wchar_t path[MAX_PATH];
  const std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, the start of the name.
  const std::size_t begin = program.find_last_of(L"\\/") + 1;
  const std::size_t dot = program.find_last_of(L'.');
  return Utf8(
      program.substr(begin, dot == std::wstring::npos || dot < begin ? std::wstring::npos : dot - begin));
}

}  // namespace

std::string Quoted(const wchar_t* text, std::size_t length) {
  if (!text) return "null";
  std::wstring shown;
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = text[i];
    if (c < 32 || c == 127) {
      wchar_t escape[8];
      swprintf(escape, 8, L"\\x%02X", static_cast<unsigned>(c));
      shown += escape;
    } else {
      if (c == L'"' || c == L'\\') shown += L'\\';
      shown += c;
    }
  }
  return "\"" + Utf8(shown) + "\"";
}

void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

void PrintLine(const std::string& line) {
  ClearProgress();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintError(const std::string& line) {
  ClearProgress();
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), line.c_str());
  std::fflush(stderr);
}

Progress::Progress()
    : started_(GetTickCount64()), terminal_(GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR) {}

Progress::~Progress() {
  ClearProgress();
}

bool Progress::Due() {
  if (!terminal_) return false;
  const ULONGLONG now = GetTickCount64();
  // shown_ starts at zero, so the first drawing waits for the quiet period alone.
  if (now - started_ < kQuietMilliseconds || now - shown_ < kRedrawMilliseconds) return false;
  shown_ = now;
  return true;
}

// Standard output goes first, so that the line stays below everything printed.
void Progress::Show(const std::string& text) {
  std::fflush(stdout);
  const std::size_t width = text.size();
  // Spaces cover what a longer text left behind: after 10 characters, a text of 7 gets 3 of them.
  std::fprintf(stderr, "\r%s%*s", text.c_str(),
               static_cast<int>(g_progress_width > width ? g_progress_width - width : 0), "");
  std::fflush(stderr);
  g_progress_width = std::max(width, g_progress_width);
}

}  // namespace vex

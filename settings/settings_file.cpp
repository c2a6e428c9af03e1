#include "settings/settings_file.h"

#include <windows.h>

#include <string>

#include "core/failure.h"
#include "core/governor.h"
#include "core/settings_lines.h"
#include "core/text.h"
#include "win/files.h"
#include "win/unique.h"

namespace vex {
namespace {

// Resolved against the current directory at every operation, as the host left it.
constexpr wchar_t kFileName[] = L"Vexlorin.ini";

[[noreturn]] void ThrowLastError() {
  throw IoError(GetLastError());
}

// Others may read the file while we hold it, but nobody may write it; an open fails
// while someone else holds it for writing.
unique_hfile OpenShared(DWORD access, DWORD disposition) {
  unique_hfile file(
      CreateFileW(kFileName, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) ThrowLastError();
  return file;
}

// Closing checks for an error; the owner closes anyway on every other path.
void Close(unique_hfile& file) {
  if (!CloseHandle(file.release())) ThrowLastError();
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(HANDLE file) : file_(file) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    DWORD got = 0;
    if (!ReadFile(file_, buffer, static_cast<DWORD>(capacity), &got, nullptr)) ThrowLastError();
    return got;
  }

 private:
  HANDLE file_;
};

std::string ReadAll(HANDLE file) {
  FileSource source(file);
  std::string content;
  char chunk[4096];
  while (std::size_t got = source.Read(chunk, sizeof chunk)) content.append(chunk, got);
  return content;
}

void WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) ThrowLastError();
  if (written != bytes.size()) throw IoError(ERROR_DISK_FULL);
}

void Rewind(HANDLE file) {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) ThrowLastError();
}

void CutHere(HANDLE file) {
  if (!SetEndOfFile(file)) ThrowLastError();
}

// Puts the earlier content back when a save fails part-way, so that a full disk
// never costs the user the file: a file the save created is removed again, an
// existing one gets its old bytes back. Best effort; the save's own error is the
// one reported.
class SaveRollback {
 public:
  SaveRollback(unique_hfile& file, bool existed) : file_(file), existed_(existed), armed_(!existed) {}
  ~SaveRollback() {
    if (armed_) Restore();
  }
  SaveRollback(const SaveRollback&) = delete;
  SaveRollback& operator=(const SaveRollback&) = delete;

  void Keep(std::string previous) {
    previous_ = std::move(previous);
    armed_ = true;
  }
  void Dismiss() noexcept { armed_ = false; }

 private:
  void Restore() noexcept {
    if (!existed_) {
      file_.reset();
      DeleteFileW(kFileName);
      return;
    }
    // The close itself may have failed: then the file is opened anew.
    if (!file_)
      file_.reset(CreateFileW(kFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file_) return;
    DWORD written = 0;
    if (SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        WriteFile(file_.get(), previous_.data(), static_cast<DWORD>(previous_.size()), &written, nullptr)) {
      SetEndOfFile(file_.get());
      FlushFileBuffers(file_.get());
    }
    file_.reset();
  }

  unique_hfile& file_;
  bool existed_;
  bool armed_;
  std::string previous_;
};

void WriteSettings(HANDLE file, GovernorSettings& settings, std::int32_t start_for_time,
                   std::int32_t speed_min, std::int32_t delay) {
  Rewind(file);
  // Each value is stored before its line is written, so a failure part-way leaves
  // the earlier values in force.
  settings.StartForTime = start_for_time;
  WriteAll(file, SettingsLine(start_for_time));
  settings.SpeedMin = speed_min;
  WriteAll(file, SettingsLine(speed_min));
  settings.Delay = delay;
  WriteAll(file, SettingsLine(delay));
  CutHere(file);
  if (!FlushFileBuffers(file)) ThrowLastError();
}

}  // namespace

void LoadSettings(GovernorSettings& settings) {
  // Only a file counts; a directory of that name is as good as none. Whatever its
  // timestamp, a file the user wrote is read.
  if (!IsFile(kFileName)) {
    settings.SpeedMin = kDefaultSpeedMin;
    settings.StartForTime = kDefaultStartForTime;
    settings.Delay = kDefaultDelay;
    return;
  }
  unique_hfile file = OpenShared(GENERIC_READ, OPEN_EXISTING);
  FileSource source(file.get());
  LineReader lines(source);
  settings.StartForTime = TextToInteger(lines.ReadLine());
  settings.SpeedMin = TextToInteger(lines.ReadLine());
  settings.Delay = TextToInteger(lines.ReadLine());
  Close(file);
}

// The file is opened without truncation and its old content kept in memory, so a
// failed write, flush or close can put it back. A failed open (a read-only file, a
// directory of that name, another writer) changes nothing.
void SaveSettings(GovernorSettings& settings, std::int32_t start_for_time, std::int32_t speed_min,
                  std::int32_t delay) {
  unique_hfile file = OpenShared(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  SaveRollback rollback(file, GetLastError() == ERROR_ALREADY_EXISTS);
  rollback.Keep(ReadAll(file.get()));
  WriteSettings(file.get(), settings, start_for_time, speed_min, delay);
  Close(file);
  rollback.Dismiss();
}

}  // namespace vex

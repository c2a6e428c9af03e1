#include "settings/settings_file.h"

#include <windows.h>

#include "core/buffer.h"
#include "core/settings_lines.h"
#include "core/text.h"
#include "win/files.h"
#include "win/unique.h"

namespace vex {
namespace {

// Resolved against the current directory at every operation, as the host left it.
constexpr wchar_t kFileName[] = L"Vexlorin.ini";

Failure LastIoError() noexcept {
  return Failure::Io(GetLastError());
}

// Others may read the file while we hold it, but nobody may write it; an open fails
// while someone else holds it for writing.
Result<unique_hfile> OpenShared(DWORD access, DWORD disposition) noexcept {
  unique_hfile file(CreateFileW(kFileName, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) return LastIoError();
  return file;
}

// Closing checks for an error; the owner closes anyway on every other path.
Status Close(unique_hfile& file) noexcept {
  if (!CloseHandle(file.release())) return LastIoError();
  return Ok();
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(HANDLE file) noexcept : file_(file) {}
  Result<std::size_t> Read(char* buffer, std::size_t capacity) noexcept override {
    DWORD got = 0;
    if (!ReadFile(file_, buffer, static_cast<DWORD>(capacity), &got, nullptr)) return LastIoError();
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE file_;
};

Status ReadAll(HANDLE file, Text& content) noexcept {
  FileSource source(file);
  char chunk[4096];
  for (;;) {
    Result<std::size_t> got = source.Read(chunk, sizeof chunk);
    if (!got) return got.TakeFailure();
    if (*got == 0) return Ok();
    if (!content.Append(chunk, *got)) return Failure::OutOfMemory();
  }
}

Status WriteAll(HANDLE file, std::string_view bytes) noexcept {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return LastIoError();
  if (written != bytes.size()) return Failure::Io(ERROR_DISK_FULL);
  return Ok();
}

Status Rewind(HANDLE file) noexcept {
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return LastIoError();
  return Ok();
}

Status CutHere(HANDLE file) noexcept {
  if (!SetEndOfFile(file)) return LastIoError();
  return Ok();
}

Status Flush(HANDLE file) noexcept {
  if (!FlushFileBuffers(file)) return LastIoError();
  return Ok();
}

// Puts the earlier content back when a save fails part-way, so that a full disk
// never costs the user the file: a file the save created is removed again, an
// existing one gets its old bytes back. Best effort; the save's own error is the
// one reported.
class SaveRollback {
 public:
  SaveRollback(unique_hfile& file, bool existed) noexcept : file_(file), existed_(existed), armed_(!existed) {}
  ~SaveRollback() {
    if (armed_) Restore();
  }
  SaveRollback(const SaveRollback&) = delete;
  SaveRollback& operator=(const SaveRollback&) = delete;

  Status Keep() noexcept {
    VEX_TRY(ReadAll(file_.get(), previous_));
    armed_ = true;
    return Ok();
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
    if (!file_) file_.reset(CreateFileW(kFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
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
  Text previous_;
};

Status WriteSettings(HANDLE file, GovernorSettings& settings, std::int32_t start_for_time, std::int32_t speed_min,
                     std::int32_t delay) noexcept {
  VEX_TRY(Rewind(file));
  // Each value is stored before its line is written, so a failure part-way leaves
  // the earlier values in force.
  settings.StartForTime = start_for_time;
  VEX_TRY(WriteAll(file, SettingsLine(start_for_time).view()));
  settings.SpeedMin = speed_min;
  VEX_TRY(WriteAll(file, SettingsLine(speed_min).view()));
  settings.Delay = delay;
  VEX_TRY(WriteAll(file, SettingsLine(delay).view()));
  VEX_TRY(CutHere(file));
  return Flush(file);
}

// Stores the line's value once it has converted.
Status ReadSetting(LineReader& lines, Text& line, std::int32_t& setting) noexcept {
  VEX_TRY(lines.ReadLine(line));
  Result<std::int32_t> value = TextToInteger(line.view());
  if (!value) return value.TakeFailure();
  setting = *value;
  return Ok();
}

}  // namespace

Status LoadSettings(GovernorSettings& settings) noexcept {
  // Only a file counts; a directory of that name is as good as none. Whatever its
  // timestamp, a file the user wrote is read.
  if (!IsFile(kFileName)) {
    settings.SpeedMin = kDefaultSpeedMin;
    settings.StartForTime = kDefaultStartForTime;
    settings.Delay = kDefaultDelay;
    return Ok();
  }
  Result<unique_hfile> file = OpenShared(GENERIC_READ, OPEN_EXISTING);
  if (!file) return file.TakeFailure();
  FileSource source(file->get());
  LineReader lines(source);
  Text line;
  VEX_TRY(ReadSetting(lines, line, settings.StartForTime));
  VEX_TRY(ReadSetting(lines, line, settings.SpeedMin));
  VEX_TRY(ReadSetting(lines, line, settings.Delay));
  return Close(*file);
}

// The file is opened without truncation and its old content kept in memory, so a
// failed write, flush or close can put it back. A failed open (a read-only file, a
// directory of that name, another writer) changes nothing.
Status SaveSettings(GovernorSettings& settings, std::int32_t start_for_time, std::int32_t speed_min,
                    std::int32_t delay) noexcept {
  Result<unique_hfile> file = OpenShared(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!file) return file.TakeFailure();
  SaveRollback rollback(*file, GetLastError() == ERROR_ALREADY_EXISTS);
  VEX_TRY(rollback.Keep());
  VEX_TRY(WriteSettings(file->get(), settings, start_for_time, speed_min, delay));
  VEX_TRY(Close(*file));
  rollback.Dismiss();
  return Ok();
}

}  // namespace vex

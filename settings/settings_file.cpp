#include "settings/settings_file.h"

#include <windows.h>

#include <utility>

#include "core/buffer.h"
#include "core/settings_lines.h"
#include "core/text.h"
#include "win/files.h"
#include "win/unique.h"

namespace vex {
namespace {

Failure LastIoError() noexcept {
  return Failure::Io(GetLastError());
}

// Others may read the file while we hold it, but nobody may write it; an open fails
// while someone else holds it for writing.
unique_hfile OpenShared(const wchar_t* name, DWORD access) noexcept {
  return unique_hfile(
      CreateFileW(name, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

Status WriteAll(HANDLE file, std::string_view bytes) noexcept {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return LastIoError();
  if (written != bytes.size()) return Failure::Io(ERROR_DISK_FULL);
  return Ok();
}

// A save writes its lines into this file beside the settings file and then puts it in
// the settings file's place in one step, so that the settings file holds either its
// old content or the new one, whenever the process dies and whatever call fails.
//
// Wine's ReplaceFileW fails with ERROR_DIRECTORY for a name without a folder, so the
// save names the current directory; it is the same place as kSettingsFileName's.
constexpr wchar_t kSavedName[] = L".\\Vexlorin.ini";
constexpr wchar_t kNewName[] = L".\\Vexlorin.ini.tmp";

// Holds the settings file while a save prepares its replacement, with the sharing rule
// of every open: others may read it but not write it. An invalid handle: there is no
// such file. A file that cannot be opened for writing (read-only, a directory of that
// name, held by another writer) fails the save here, before anything has changed.
Result<unique_hfile> HoldTheOldFile() noexcept {
  unique_hfile file = OpenShared(kSavedName, GENERIC_WRITE);
  if (!file && GetLastError() != ERROR_FILE_NOT_FOUND) return LastIoError();
  return file;
}

// The new content on its way into place. Until it is there, the file is removed
// again when its owner ends: a save that fails leaves nothing behind but the old file.
// A file left by a process that died during a save is emptied and reused by the next.
class NewFile {
 public:
  static Result<NewFile> Create() noexcept {
    unique_hfile file(
        CreateFileW(kNewName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastIoError();
    return NewFile(std::move(file));
  }
  NewFile(NewFile&& other) noexcept
      : file_(std::move(other.file_)), pending_(std::exchange(other.pending_, false)) {}
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (!pending_) return;
    file_.reset();
    DeleteFileW(kNewName);
  }

  HANDLE handle() const noexcept { return file_.get(); }

  // On the disk and closed: a replace must never put in place bytes that are still
  // only in a cache, nor a file that is still open.
  Status Complete() noexcept {
    if (!FlushFileBuffers(file_.get())) return LastIoError();
    return Close(file_);
  }

  // Puts the new file in place of the settings file. ReplaceFileW keeps what the old
  // file carries besides its bytes (its attributes, its security); where there is
  // nothing to replace, the new file is renamed. On Windows a replace that fails with
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT has already removed the old file: then the new
  // one is renamed into its place, so that the settings file is never missing.
  Status PutInPlace(bool replacing) noexcept {
    if (replacing) {
      if (ReplaceFileW(kSavedName, kNewName, nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
        return Placed();
      }
      const DWORD error = GetLastError();
      if (IsFile(kSavedName)) return Failure::Io(error);
    }
    if (!MoveFileExW(kNewName, kSavedName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return LastIoError();
    return Placed();
  }

 private:
  explicit NewFile(unique_hfile file) noexcept : file_(std::move(file)) {}
  Status Placed() noexcept {
    pending_ = false;
    return Ok();
  }

  unique_hfile file_;
  bool pending_ = true;  // made by this save and not yet in place
};

Status WriteSettings(HANDLE file, StoredSettings& settings, const StoredSettings& saved) noexcept {
  // Each value is stored before its line is written, so a failure part-way leaves
  // the earlier values in force.
  settings.StartForTime = saved.StartForTime;
  VEX_TRY(WriteAll(file, SettingsLine(saved.StartForTime).view()));
  settings.SpeedMin = saved.SpeedMin;
  VEX_TRY(WriteAll(file, SettingsLine(saved.SpeedMin).view()));
  settings.Delay = saved.Delay;
  return WriteAll(file, SettingsLine(saved.Delay).view());
}

// Stores the line's value once it has converted.
Status ReadSetting(LineReader& lines, Text& line, std::int32_t& setting) noexcept {
  VEX_TRY(lines.ReadLine(line));
  setting = VEX_TRY(TextToInteger(line.view()));
  return Ok();
}

}  // namespace

Status LoadSettings(StoredSettings& settings) noexcept {
  // Only a file counts; a directory of that name is as good as none. Whatever its
  // timestamp, a file the user wrote is read.
  if (!IsFile(kSettingsFileName)) {
    settings = kDefaultSettings;
    return Ok();
  }
  unique_hfile file = OpenShared(kSettingsFileName, GENERIC_READ);
  if (!file) return LastIoError();
  FileSource source(file.get());
  LineReader lines(source);
  Text line;
  VEX_TRY(ReadSetting(lines, line, settings.StartForTime));
  VEX_TRY(ReadSetting(lines, line, settings.SpeedMin));
  VEX_TRY(ReadSetting(lines, line, settings.Delay));
  return Close(file);
}

// The old file is held, not written, while the new one is made; the replace is the
// save's last step that can fail, so a save that reports success has put the new
// content in place, and one that reports a failure has left the old content.
Status SaveSettings(StoredSettings& settings, const StoredSettings& saved) noexcept {
  unique_hfile old_file = VEX_TRY(HoldTheOldFile());
  NewFile new_file = VEX_TRY(NewFile::Create());
  VEX_TRY(WriteSettings(new_file.handle(), settings, saved));
  VEX_TRY(new_file.Complete());
  const bool replacing = static_cast<bool>(old_file);
  // A replace, on Windows, needs the old file open nowhere, not even here.
  old_file.reset();
  return new_file.PutInPlace(replacing);
}

}  // namespace vex

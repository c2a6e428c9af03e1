#include "settings/settings_file.h"

#include <windows.h>

#include <optional>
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
unique_hfile OpenShared(const wchar_t* name, DWORD access, DWORD disposition = OPEN_EXISTING) noexcept {
  return unique_hfile(
      CreateFileW(name, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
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

// What CreateFileW gives a file it makes: the attributes of a settings file that a
// save makes where there was none.
constexpr DWORD kNewFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
// The attributes SetFileAttributesW can give back; the others (compressed, encrypted,
// sparse) belong to the file system and stay as it keeps them.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The settings file as a save finds it, held with the sharing rule of every open
// (others may read it, nobody may write it) until the save is done with it.
struct OldFile {
  bool exists = false;
  bool replaceable = false;  // a replace could remove it when the save began
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  unique_hfile held;  // let go before a replace
};

// A replace must delete the old file, which Windows refuses while another program has
// it open without FILE_SHARE_DELETE (the C runtime's fopen, most viewers and editors)
// or where the file's security allows writing but not deleting. An open for delete
// access alone, sharing everything, asks just that. It cannot be the hold itself:
// held with delete access, the file could not be opened by a reader that shares
// reading only.
bool CanBeReplaced() noexcept {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const unique_hfile probe(
      CreateFileW(kSavedName, DELETE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(probe);
}

// Holds the settings file. A file that cannot be opened for writing (read-only, a
// directory of that name, held by another writer, read by one that lets nobody
// write) fails the save here, as a save in place would, before anything has changed.
Result<OldFile> HoldTheOldFile() noexcept {
  OldFile old;
  old.replaceable = CanBeReplaced();
  old.held = OpenShared(kSavedName, GENERIC_WRITE);
  if (!old.held) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return OldFile{};
    return LastIoError();
  }
  old.exists = true;
  old.attributes = GetFileAttributesW(kSavedName);
  return old;
}

// The settings that the new file holds where it is complete; a save that died while
// writing it, or was never made, leaves none.
std::optional<StoredSettings> ReadTheNewFile() noexcept {
  unique_hfile file = OpenShared(kNewName, GENERIC_READ);
  if (!file) return std::nullopt;
  constexpr std::size_t kWidestFile = decltype(SettingsFileText({}))::capacity();
  char bytes[kWidestFile + 1];  // one more: a longer file is no copy
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr)) return std::nullopt;
  return SettingsAsWritten(std::string_view(bytes, got));
}

// On Windows a replace that fails with ERROR_UNABLE_TO_MOVE_REPLACEMENT has already
// removed the old file; where the new one then cannot be renamed either, the new
// file, complete, is the settings' only copy. The load reads it, and a save puts it in
// place before it makes a new file of that name. True: a copy was put in place.
Result<bool> PutBackAStrandedCopy() noexcept {
  if (!ReadTheNewFile()) return false;
  if (!MoveFileExW(kNewName, kSavedName, MOVEFILE_WRITE_THROUGH)) return LastIoError();
  return true;
}

Result<OldFile> FindTheOldFile() noexcept {
  OldFile old = VEX_TRY(HoldTheOldFile());
  if (old.exists || !VEX_TRY(PutBackAStrandedCopy())) return old;
  return HoldTheOldFile();
}

// Without the \\?\ form Windows refuses a path of MAX_PATH characters or more. In a
// current directory of 243 to 246 characters the settings file's path still fits but
// the new file's does not: there the save writes in place.
bool NewNameFits() noexcept {
  const DWORD needed = GetFullPathNameW(kNewName, 0, nullptr, nullptr);  // with its terminating zero
  return needed != 0 && needed <= MAX_PATH;
}

// Gives the settings file the attributes it had, or a new file's. Windows' replace
// carries them over itself; Wine's gives the file those of the new one, which a
// hidden or read-only leftover passes on. A file whose attributes cannot be set is
// saved all the same: its content is what matters, and it is in place.
void SetAttributes(DWORD attributes) noexcept {
  const DWORD kept = attributes & kKeptAttributes;
  SetFileAttributesW(kSavedName, kept ? kept : FILE_ATTRIBUTE_NORMAL);
}

// The new content on its way into place. Until it is there, the file is removed
// again when its owner ends: a save that fails leaves nothing behind but the old file.
// A file left by a process that died during a save is emptied and reused by the next.
class NewFile {
 public:
  // Nothing where the file cannot be made (a folder that refuses new files, a
  // directory or a read-only or hidden file of that name): the save writes in place.
  static std::optional<NewFile> Create() noexcept {
    unique_hfile file(
        CreateFileW(kNewName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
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

  // Puts the new file in place of the settings file: true once it is there; false
  // where the old file is still in place, whole, and cannot be replaced (another
  // program opened it without delete sharing meanwhile, or its security cannot be
  // carried over), so that the save writes it in place. Without REPLACEFILE_IGNORE_ACL_
  // ERRORS, which Windows before Vista does not know, a replace never drops the old
  // file's security; a save in place keeps it too. Where there is nothing to replace,
  // the new file is renamed.
  Result<bool> PutInPlace(const OldFile& old) noexcept {
    if (old.exists) {
      if (ReplaceFileW(kSavedName, kNewName, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return Placed(old.attributes);
      if (IsFile(kSavedName)) return false;
      // Windows removed the old file before it failed: the rename below puts the
      // new one where it was.
    }
    if (!MoveFileExW(kNewName, kSavedName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      // The new file is now the only copy of the settings: it stays for the load.
      if (old.exists) pending_ = false;
      return LastIoError();
    }
    return Placed(old.exists ? old.attributes : kNewFileAttributes);
  }

 private:
  explicit NewFile(unique_hfile file) noexcept : file_(std::move(file)) {}
  bool Placed(DWORD attributes) noexcept {
    pending_ = false;
    if (attributes != INVALID_FILE_ATTRIBUTES) SetAttributes(attributes);
    return true;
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

// The atomic save: true once the new file is in place, false where it cannot be
// made or put in place and the old file is still whole, for a save in place.
Result<bool> SaveBeside(OldFile& old, StoredSettings& settings, const StoredSettings& saved) noexcept {
  if (!NewNameFits()) return false;
  std::optional<NewFile> new_file = NewFile::Create();
  if (!new_file) return false;
  VEX_TRY(WriteSettings(new_file->handle(), settings, saved));
  VEX_TRY(new_file->Complete());
  // A replace, on Windows, needs the old file open nowhere, not even here.
  old.held.reset();
  return new_file->PutInPlace(old);
}

Status WriteInPlace(unique_hfile& file, StoredSettings& settings, const StoredSettings& saved) noexcept {
  settings = saved;
  VEX_TRY(WriteAll(file.get(), SettingsFileText(saved).view()));
  if (!SetEndOfFile(file.get())) return LastIoError();
  if (!FlushFileBuffers(file.get())) return LastIoError();
  return Close(file);
}

// The save in place, through the old file's handle where the save still holds it.
// The three lines go in one write over the old ones from the first byte, and only
// then is the file cut to their length: whenever the process dies, the three lines
// a load reads are all old or all new (what an old, longer file leaves after them
// lies past the third line, which a load never reads). A file this save made is
// removed again when it fails; only a death between making it and the write leaves
// it empty.
Status SaveInPlace(unique_hfile file, StoredSettings& settings, const StoredSettings& saved) noexcept {
  bool made = false;
  if (!file) {
    file = OpenShared(kSavedName, GENERIC_WRITE, OPEN_ALWAYS);
    if (!file) return LastIoError();
    made = GetLastError() != ERROR_ALREADY_EXISTS;
  }
  Status written = WriteInPlace(file, settings, saved);
  if (!written.ok() && made) {
    file.reset();
    DeleteFileW(kSavedName);
  }
  return written;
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
    settings = ReadTheNewFile().value_or(kDefaultSettings);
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

// The old file is held, not written, while the new one is made beside it; the
// replace is the save's last step that can fail. Where that way is closed, the save
// writes in place, as a plain save would, so that it never fails where a plain save
// succeeds.
Status SaveSettings(StoredSettings& settings, const StoredSettings& saved) noexcept {
  OldFile old = VEX_TRY(FindTheOldFile());
  if (!old.exists || old.replaceable) {
    if (VEX_TRY(SaveBeside(old, settings, saved))) return Ok();
  }
  return SaveInPlace(std::move(old.held), settings, saved);
}

}  // namespace vex

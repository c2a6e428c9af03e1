#include "settings/settings_file.h"

#include <windows.h>

#include <cstdint>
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

// Another host in the same folder holds the settings file for the few milliseconds of
// its own load or save. An open that such a hold refuses is tried again for a while
// before the refusal counts. The wait is bounded, in all, for one load or one save: a
// load runs on the host's thread, a save in the dialog's.
class Patience {
 public:
  // True after a short pause, until the time allowed has run out.
  bool PauseAgain() noexcept {
    const DWORD now = GetTickCount();
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    if (now - start_ >= kAllowedMs) return false;
    Sleep(kPauseMs);
    return true;
  }

 private:
  static constexpr DWORD kAllowedMs = 50;
  static constexpr DWORD kPauseMs = 5;
  bool started_ = false;
  DWORD start_ = 0;
};

// Others may read the file while we hold it, but nobody may write it; an open fails,
// once patience has run out, while someone else holds it for writing. GetLastError
// tells why an open failed.
unique_hfile OpenShared(const wchar_t* name, DWORD access, DWORD disposition, Patience& patience) noexcept {
  for (;;) {
    unique_hfile file(
        CreateFileW(name, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || !patience.PauseAgain()) {
      SetLastError(error);
      return file;
    }
  }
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

// A volume or a quota without room for one more cluster may still take the same bytes
// over the old file's own: a save in place needs no new space.
bool IsOutOfSpace(const Failure& failure) noexcept {
  constexpr std::uint32_t kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in mingw's headers
  if (failure.kind() != FailureKind::Io) return false;
  const std::uint32_t code = failure.code();
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded;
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

// Windows' ReplaceFileW renames the new file over the old one in one step and keeps
// the old file's security, streams and attributes. Wine's moves the old file away to
// a file of its own making (rfXXXX.tmp), deletes it, and only then renames the new
// one: a reader in between finds neither file, and a refused move leaves the empty
// rfXXXX.tmp behind. Wine keeps no security of a file's own to carry over, so there
// the save renames over the old file instead, which Wine does in one step.
bool ReplaceIsOneStep() noexcept {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return !ntdll || !GetProcAddress(ntdll, "wine_get_version");
}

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
Result<OldFile> HoldTheOldFile(Patience& patience) noexcept {
  OldFile old;
  old.replaceable = CanBeReplaced();
  old.held = OpenShared(kSavedName, GENERIC_WRITE, OPEN_EXISTING, patience);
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
std::optional<StoredSettings> ReadTheNewFile(Patience& patience) noexcept {
  unique_hfile file = OpenShared(kNewName, GENERIC_READ, OPEN_EXISTING, patience);
  if (!file) return std::nullopt;
  constexpr std::size_t kWidestFile = decltype(SettingsFileText({}))::capacity();
  char bytes[kWidestFile + 1];  // one more: a longer file is no copy
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr)) return std::nullopt;
  return SettingsAsWritten(std::string_view(bytes, got));
}

// Beside a settings file, a new file is what a save that died left, older than the
// settings file or never finished. It goes, so that it is never read in the settings
// file's place once that is gone. One that is still being written is open without
// sharing, and stays.
void RemoveALeftover() noexcept {
  DeleteFileW(kNewName);
}

// On Windows a replace that fails with ERROR_UNABLE_TO_MOVE_REPLACEMENT has already
// removed the old file; where the new one then cannot be renamed either, the new
// file, complete, is the settings' only copy. The load reads it, and a save puts it in
// place before it makes a new file of that name. True: a copy was put in place.
Result<bool> PutBackAStrandedCopy(Patience& patience) noexcept {
  if (!ReadTheNewFile(patience)) return false;
  if (!MoveFileExW(kNewName, kSavedName, MOVEFILE_WRITE_THROUGH)) return LastIoError();
  return true;
}

Result<OldFile> FindTheOldFile(Patience& patience) noexcept {
  OldFile old = VEX_TRY(HoldTheOldFile(patience));
  if (old.exists || !VEX_TRY(PutBackAStrandedCopy(patience))) return old;
  return HoldTheOldFile(patience);
}

// Without the \\?\ form Windows refuses a path of MAX_PATH characters or more. In a
// current directory of 243 to 246 characters the settings file's path still fits but
// the new file's does not: there the save writes in place.
bool NewNameFits() noexcept {
  const DWORD needed = GetFullPathNameW(kNewName, 0, nullptr, nullptr);  // with its terminating zero
  return needed != 0 && needed <= MAX_PATH;
}

// Gives the settings file the attributes it had, or a new file's. Windows' replace
// carries them over itself; a rename, Wine's replace among them, gives the file those
// of the new one, which a hidden or read-only leftover passes on. A file whose
// attributes cannot be set is saved all the same: its content is what matters, and it
// is in place.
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
  // where it is not and the settings file is as the save found it, or missing as it
  // was, so that the save writes in place (another program opened the old file
  // without delete sharing meanwhile, its security cannot be carried over, another
  // host's load removed the new file). Without REPLACEFILE_IGNORE_ACL_ERRORS, which
  // Windows before Vista does not know, a replace never drops the old file's
  // security; a save in place keeps it too. Where there is nothing to replace, or the
  // replace is not one step, the new file is renamed over the old.
  Result<bool> PutInPlace(const OldFile& old) noexcept {
    if (old.exists && ReplaceIsOneStep()) {
      if (ReplaceFileW(kSavedName, kNewName, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return Placed(old.attributes);
      if (IsFile(kSavedName)) return false;
      // Windows removed the old file before it failed: the rename below puts the
      // new one where it was.
    }
    if (MoveFileExW(kNewName, kSavedName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Placed(old.exists ? old.attributes : kNewFileAttributes);
    Failure refused = LastIoError();
    if (!old.exists || IsFile(kSavedName)) return false;
    // The new file is now the only copy of the settings: it stays for the load.
    pending_ = false;
    return refused;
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

Status WriteTheNewFile(NewFile& file, StoredSettings& settings, const StoredSettings& saved) noexcept {
  VEX_TRY(WriteSettings(file.handle(), settings, saved));
  return file.Complete();
}

// The atomic save: true once the new file is in place, false where it cannot be
// made, filled or put in place and the old file is still whole, for a save in place.
Result<bool> SaveBeside(OldFile& old, StoredSettings& settings, const StoredSettings& saved) noexcept {
  if (!NewNameFits()) return false;
  std::optional<NewFile> new_file = NewFile::Create();
  if (!new_file) return false;
  Status written = WriteTheNewFile(*new_file, settings, saved);
  if (!written.ok()) {
    if (IsOutOfSpace(written.failure())) return false;
    return written.TakeFailure();
  }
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
// it empty, which a load takes for no file.
Status SaveInPlace(unique_hfile file, StoredSettings& settings, const StoredSettings& saved,
                   Patience& patience) noexcept {
  bool made = false;
  if (!file) {
    file = OpenShared(kSavedName, GENERIC_WRITE, OPEN_ALWAYS, patience);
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

Status ReadSettings(HANDLE file, StoredSettings& settings) noexcept {
  FileSource source(file);
  LineReader lines(source);
  Text line;
  VEX_TRY(ReadSetting(lines, line, settings.StartForTime));
  VEX_TRY(ReadSetting(lines, line, settings.SpeedMin));
  return ReadSetting(lines, line, settings.Delay);
}

enum class Found { kSettings, kNoFile };

// Reads the settings file where there is one. Only a file counts, and one that holds
// something: a directory of that name is as good as none, and so is a file that was
// renamed away before it could be opened, or an empty one, which only a first save
// cut short by a crash leaves. Whatever its timestamp, a file the user wrote is read.
Result<Found> ReadTheSettingsFile(StoredSettings& settings, Patience& patience) noexcept {
  if (!IsFile(kSettingsFileName)) return Found::kNoFile;
  unique_hfile file = OpenShared(kSettingsFileName, GENERIC_READ, OPEN_EXISTING, patience);
  if (!file) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Found::kNoFile;
    return LastIoError();
  }
  DWORD size_high = 0;
  if (GetFileSize(file.get(), &size_high) == 0 && size_high == 0) return Found::kNoFile;
  RemoveALeftover();
  VEX_TRY(ReadSettings(file.get(), settings));
  VEX_TRY(Close(file));
  return Found::kSettings;
}

}  // namespace

// Another host's save may put its new file in place between the two looks, at the
// settings file and at the new file: a load that finds neither looks once more. A new
// file alone is read only where it is complete: every load or save that finds a
// settings file removes a leftover beside it, and every save puts a lone one in place
// first, so a lone new file was written by the last save in this folder.
Status LoadSettings(StoredSettings& settings) noexcept {
  Patience patience;
  for (int look = 0; look < 2; ++look) {
    if (VEX_TRY(ReadTheSettingsFile(settings, patience)) == Found::kSettings) return Ok();
    if (const std::optional<StoredSettings> copy = ReadTheNewFile(patience)) {
      settings = *copy;
      return Ok();
    }
  }
  settings = kDefaultSettings;
  return Ok();
}

// The old file is held, not written, while the new one is made beside it; the
// replace is the save's last step that can fail. Where that way is closed, the save
// writes in place, as a plain save would, so that it never fails where a plain save
// succeeds.
Status SaveSettings(StoredSettings& settings, const StoredSettings& saved) noexcept {
  Patience patience;
  OldFile old = VEX_TRY(FindTheOldFile(patience));
  if (old.exists) RemoveALeftover();
  if ((!old.exists || old.replaceable) && VEX_TRY(SaveBeside(old, settings, saved))) return Ok();
  const bool leftover_removed = old.exists;
  VEX_TRY(SaveInPlace(std::move(old.held), settings, saved, patience));
  if (!leftover_removed) RemoveALeftover();
  return Ok();
}

}  // namespace vex

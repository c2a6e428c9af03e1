/*
 * Replaces a module's file functions in its import table with versions that count calls and fail
 * one chosen occurrence of one function. The constructor resets a process-wide record and installs
 * the patches; from then on each replacement asks Fails, then either sets the planned error or
 * calls the system. Calls that go on are made directly, not through what the module's entry held
 * before. The accessors read that record, so they describe the FileFaults built last.
 */
#include "file_faults.h"

#include <array>
#include <set>

namespace vextest {
namespace {

// Global because the replacements are called as plain system functions and have no argument to
// carry state.
struct Record {
  // Occurrence 0 matches no call, since counting starts at 1.
  FileFault fault{FileCall::CreateFileW, 0, 0};
  std::array<int, kFileCallCount> calls{};
  bool injected = false;
  int opened = 0;
  std::set<HANDLE> open;
};

Record g_record;

// Counts the call; true when it is the one planned to fail.
bool Fails(FileCall call) {
  // Each function has its own count. With WriteFile and occurrence 2, the calls CreateFileW,
  // WriteFile, WriteFile fail at the second write, though it is the third call in all.
  const int made = ++g_record.calls[static_cast<std::size_t>(call)];
  if (call != g_record.fault.call || made != g_record.fault.occurrence) return false;
  g_record.injected = true;
  return true;
}

// Last, so that nothing between here and the module's GetLastError can overwrite it.
template <typename Result>
Result FailWith(Result result) {
  SetLastError(g_record.fault.error);
  return result;
}

DWORD WINAPI FaultyGetFileAttributesW(LPCWSTR name) {
  if (Fails(FileCall::GetFileAttributesW)) return FailWith(INVALID_FILE_ATTRIBUTES);
  return GetFileAttributesW(name);
}

HANDLE WINAPI FaultyCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templ) {
  if (Fails(FileCall::CreateFileW)) return FailWith(INVALID_HANDLE_VALUE);
  HANDLE file = CreateFileW(name, access, share, security, disposition, flags, templ);
  if (file != INVALID_HANDLE_VALUE) {
    // The insert below may allocate and so change the last error; it is saved first and put back
    // afterwards.
    const DWORD error = GetLastError();  // ERROR_ALREADY_EXISTS tells OPEN_ALWAYS's caller what it found
    ++g_record.opened;
    g_record.open.insert(file);
    SetLastError(error);
  }
  return file;
}

BOOL WINAPI FaultyReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  if (Fails(FileCall::ReadFile)) {
    // Reports that nothing was moved, and does so before FailWith sets the error. The pointer may
    // be null.
    if (got) *got = 0;
    return FailWith(FALSE);
  }
  return ReadFile(file, buffer, size, got, overlapped);
}

BOOL WINAPI FaultyWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  if (Fails(FileCall::WriteFile)) {
    if (written) *written = 0;
    return FailWith(FALSE);
  }
  return WriteFile(file, buffer, size, written, overlapped);
}

DWORD WINAPI FaultySetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
  // This value can also be part of a valid position, so the planned error must not be 0 or the
  // caller may take the failure for success.
  if (Fails(FileCall::SetFilePointer)) return FailWith(INVALID_SET_FILE_POINTER);
  return SetFilePointer(file, distance, high, method);
}

BOOL WINAPI FaultySetEndOfFile(HANDLE file) {
  if (Fails(FileCall::SetEndOfFile)) return FailWith(FALSE);
  return SetEndOfFile(file);
}

BOOL WINAPI FaultyFlushFileBuffers(HANDLE file) {
  if (Fails(FileCall::FlushFileBuffers)) return FailWith(FALSE);
  return FlushFileBuffers(file);
}

// A handle whose CloseHandle fails is gone all the same, and nobody may close it
// again; the fake closes it for real, so that the test's own counts stay true.
BOOL WINAPI FaultyCloseHandle(HANDLE object) {
  // Decided first but reported last: the real close in between could overwrite the planned error.
  const bool fails = Fails(FileCall::CloseHandle);
  const BOOL closed = CloseHandle(object);
  // A handle that CreateFileW did not supply is not in the set, and erasing it does nothing.
  if (closed) g_record.open.erase(object);
  if (fails) return FailWith(FALSE);
  return closed;
}

BOOL WINAPI FaultyDeleteFileW(LPCWSTR name) {
  if (Fails(FileCall::DeleteFileW)) return FailWith(FALSE);
  return DeleteFileW(name);
}

// The row carries its own FileCall, so the table's order does not matter; a new function also
// needs a case in NameOf.
struct Fake {
  FileCall call;
  const void* replacement;
};

const Fake kFakes[] = {
    {FileCall::GetFileAttributesW, reinterpret_cast<const void*>(FaultyGetFileAttributesW)},
    {FileCall::CreateFileW, reinterpret_cast<const void*>(FaultyCreateFileW)},
    {FileCall::ReadFile, reinterpret_cast<const void*>(FaultyReadFile)},
    {FileCall::WriteFile, reinterpret_cast<const void*>(FaultyWriteFile)},
    {FileCall::SetFilePointer, reinterpret_cast<const void*>(FaultySetFilePointer)},
    {FileCall::SetEndOfFile, reinterpret_cast<const void*>(FaultySetEndOfFile)},
    {FileCall::FlushFileBuffers, reinterpret_cast<const void*>(FaultyFlushFileBuffers)},
    {FileCall::CloseHandle, reinterpret_cast<const void*>(FaultyCloseHandle)},
    {FileCall::DeleteFileW, reinterpret_cast<const void*>(FaultyDeleteFileW)},
};
static_assert(sizeof kFakes / sizeof kFakes[0] == kFileCallCount);

}  // namespace

// The names must be spelled as the module imports them, because the constructor searches the
// import table with them.
const char* NameOf(FileCall call) {
  switch (call) {
    case FileCall::GetFileAttributesW: return "GetFileAttributesW";
    case FileCall::CreateFileW: return "CreateFileW";
    case FileCall::ReadFile: return "ReadFile";
    case FileCall::WriteFile: return "WriteFile";
    case FileCall::SetFilePointer: return "SetFilePointer";
    case FileCall::SetEndOfFile: return "SetEndOfFile";
    case FileCall::FlushFileBuffers: return "FlushFileBuffers";
    case FileCall::CloseHandle: return "CloseHandle";
    case FileCall::DeleteFileW: return "DeleteFileW";
  }
  // Reached only with a value that is none of the enumerators.
  return "?";
}

// The planned function must be imported (ImportPatch throws otherwise); the others
// are counted where the module imports them.
FileFaults::FileFaults(HMODULE module, FileFault fault) {
  // Cleared before any patch goes in, so that counts and handles of an earlier FileFaults do not
  // carry over.
  g_record = Record{};
  g_record.fault = fault;
  for (const Fake& fake : kFakes) {
    const char* name = NameOf(fake.call);
    // The planned function is patched without asking, so a test cannot run on with a fault that
    // could never occur. This holds for occurrence 0 too: its function must still be imported.
    if (fake.call == fault.call || vex::ImportsFunction(module, name)) {
      patches_.push_back(std::make_unique<vex::ImportPatch>(module, name, fake.replacement));
    }
  }
}

// The patches go, but the record keeps its counts until the next constructor.
FileFaults::~FileFaults() = default;

bool FileFaults::injected() const {
  return g_record.injected;
}
// Stays 0 for a function the module does not import.
int FileFaults::calls(FileCall call) const {
  return g_record.calls[static_cast<std::size_t>(call)];
}
int FileFaults::files_opened() const {
  return g_record.opened;
}
int FileFaults::files_left_open() const {
  return static_cast<int>(g_record.open.size());
}

}  // namespace vextest

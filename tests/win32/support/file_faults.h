// Makes one of the module's file calls fail, through its import table, and counts
// all of them. Every call that is not the planned one runs for real; so does a
// failing CloseHandle, which closes the handle before it reports the failure, so
// that a test leaks nothing of its own. One FileFaults at a time per process.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "host/import_patch.h"

namespace vextest {

enum class FileCall {
  GetFileAttributesW,
  CreateFileW,
  ReadFile,
  WriteFile,
  SetFilePointer,
  SetEndOfFile,
  FlushFileBuffers,
  CloseHandle,
  DeleteFileW,
};
inline constexpr int kFileCallCount = 9;

const char* NameOf(FileCall call);

struct FileFault {
  FileCall call;
  int occurrence;  // which call of that function fails, counting from 1; 0: none
  DWORD error;     // what GetLastError reports after it
};

class FileFaults {
 public:
  FileFaults(HMODULE module, FileFault fault);
  ~FileFaults();
  FileFaults(const FileFaults&) = delete;
  FileFaults& operator=(const FileFaults&) = delete;

  bool injected() const;           // the planned call came and failed
  int calls(FileCall call) const;  // made by the module, the failed one included
  int files_opened() const;        // handles CreateFileW gave the module
  int files_left_open() const;     // of those, not closed through CloseHandle

 private:
  std::vector<std::unique_ptr<vex::ImportPatch>> patches_;
};

}  // namespace vextest

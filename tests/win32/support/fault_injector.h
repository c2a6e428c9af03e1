// Stands in for a module's calls of system functions, through its import table, as a
// hostile world would: counts them, makes one of them fail or every one from some
// call on, or ends the process at one of them, before or after passing it on, as a
// crash would. A call that is not faulted is passed on to what the module's entry
// held before: the system, or the stand-in of a watcher patched in earlier (a
// StringLedger keeps its books through the injector). One injector at a time per
// process; the module's calls come from one thread at a time.
#pragma once

#include <windows.h>

#include <bitset>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "harness/import_patch.h"

namespace vextest {

// Every function the injector can stand in for, by the name the module imports.
enum class Call {
  GetFileAttributesW,
  CreateFileW,
  ReadFile,
  WriteFile,
  SetFilePointer,
  SetEndOfFile,
  FlushFileBuffers,
  CloseHandle,
  DeleteFileW,
  MoveFileExW,
  ReplaceFileW,
  SetFileAttributesW,
  HeapAlloc,
  HeapReAlloc,
  malloc,
  calloc,
  realloc,
  SysAllocString,
  SysAllocStringLen,
  SysAllocStringByteLen,
  SysReAllocString,
  SysReAllocStringLen,
};
inline constexpr std::size_t kCallCount = 22;

const char* NameOf(Call call);

class CallSet {
 public:
  CallSet(std::initializer_list<Call> calls);
  bool Has(Call call) const { return bits_.test(static_cast<std::size_t>(call)); }

 private:
  std::bitset<kCallCount> bits_;
};

// What a save or a load calls on the file system.
extern const CallSet kFileCalls;
// Every allocator: the C runtime's, the process heap's, the automation strings'.
extern const CallSet kAllocations;

enum class Fault {
  None,            // count only
  FailOnce,        // the planned call fails; the others are passed on
  FailFromThenOn,  // the planned call and every later call of the set fail
  KillBefore,      // the process ends at the planned call, which is not made
  KillAfter,       // the process ends right after the planned call was made
};

struct FaultPlan {
  CallSet calls;  // the calls counted, in the order the module makes them
  int at = 0;     // the planned call: the at-th of the set, from 1; 0 plans none
  Fault fault = Fault::None;
  DWORD error = 0;  // what GetLastError reports after a failed call
};

// The exit code of a process that a kill ended.
inline constexpr UINT kKilledExitCode = 0xDEAD;

class FaultInjector {
 public:
  FaultInjector(HMODULE module, const FaultPlan& plan);
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  bool injected() const;                  // a call failed as planned
  const std::vector<Call>& made() const;  // the set's calls, in order, the failed ones too
  int calls(Call call) const;             // any function stood in for, the failed calls too
  int files_opened() const;               // handles CreateFileW gave the module
  int files_left_open() const;            // of those, not closed through CloseHandle

 private:
  std::vector<std::unique_ptr<vex::ImportPatch>> patches_;
};

// Among a save's calls, the one that puts the new content in place, counted from 1:
// the replace or the rename, or in place the one write (the last WriteFile). What a
// failure or a kill after it leaves is the new content.
int PlacingCall(const std::vector<Call>& calls);

// "CreateFileW WriteFile ...": the calls, for a message.
std::string Describe(const std::vector<Call>& calls);

}  // namespace vextest

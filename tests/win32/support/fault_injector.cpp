#include "fault_injector.h"

#include <oleauto.h>

#include <array>
#include <cstdlib>
#include <set>

namespace vextest {
namespace {

struct Record {
  FaultPlan plan{{}, 0, Fault::None, 0};
  std::array<const void*, kCallCount> next{};  // what each stand-in passes its calls on to
  // Counts every function stood in for, in the plan's set or not; `made` below holds only the
  // calls of the set.
  std::array<int, kCallCount> calls{};
  std::vector<Call> made;
  bool injected = false;
  int opened = 0;
  // Keyed by handle value: the system may give a closed handle's value out again, so a close has
  // to erase it before a later open inserts it.
  std::set<HANDLE> open;
};

Record g_record;

// The enumerator's value is the index into `next`, `calls`, the bits of a CallSet and the rows of
// kStandIns, so all of them depend on the order of Call.
std::size_t IndexOf(Call call) {
  return static_cast<std::size_t>(call);
}

// The second parameter is never called; it only lends its type. Passing &CreateFileW makes the
// stored untyped pointer callable with that function's signature and calling convention.
template <typename Function>
Function Next(Call call, Function) {
  return reinterpret_cast<Function>(const_cast<void*>(g_record.next[IndexOf(call)]));
}

// TerminateProcess runs no destructors, exit handlers or DLL detach code, so nothing gets to tidy
// up the files the module was working on.
[[noreturn]] void Kill() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  std::abort();  // not reached: a process cannot outlive its own termination
}

// With `at` 3, FailFromThenOn matches calls 3, 4, 5 and so on; the other faults match call 3
// alone.
bool IsPlanned(const FaultPlan& plan, int number) {
  // Without this, FailFromThenOn with `at` 0 would match from the first call on, since any number
  // is at least 0.
  if (plan.at == 0) return false;
  return plan.fault == Fault::FailFromThenOn ? number >= plan.at : number == plan.at;
}

// Counts the call; ends the process here for a kill before it; true when it fails.
bool Fails(Call call) {
  ++g_record.calls[IndexOf(call)];
  const FaultPlan& plan = g_record.plan;
  if (!plan.calls.Has(call)) return false;
  // Recorded before the comparison, so the first call of the set is number 1. With `at` 2,
  // CreateFileW then WriteFile makes the write the planned call; a call outside the set in between
  // has returned already and takes no number.
  g_record.made.push_back(call);
  if (!IsPlanned(plan, static_cast<int>(g_record.made.size()))) return false;
  switch (plan.fault) {
    // Kill does not return, so this case cannot run on into the next one.
    case Fault::KillBefore: Kill();
    case Fault::FailOnce:
    case Fault::FailFromThenOn: g_record.injected = true; return true;
    case Fault::None:
    // The call still has to be made, so it is reported as not failing; Passed ends the process
    // afterwards. A kill never sets `injected`.
    case Fault::KillAfter: return false;
  }
  return false;
}

// After a call was passed on: a kill planned for after it ends the process now.
void Passed(Call call) {
  const FaultPlan& plan = g_record.plan;
  // The size of `made` is still this call's own number, because Fails has just added it. The test
  // for the set matters when `at` is 0: before any counted call the size is 0 too, and a call
  // outside the set would match.
  if (plan.fault == Fault::KillAfter && plan.calls.Has(call) &&
      static_cast<int>(g_record.made.size()) == plan.at) {
    Kill();
  }
}

// Last, so that nothing between here and the module's GetLastError can overwrite it.
template <typename Result>
Result FailWith(Result result) {
  SetLastError(g_record.plan.error);
  return result;
}

// A call that fails with `failed` when planned and is passed on otherwise.
template <typename Result, typename PassOn>
Result Stand(Call call, Result failed, PassOn pass_on) {
  // `pass_on` runs only when the call is not to fail, so a planned failure has no effect on the
  // system. On the other path nothing after the real call sets the last error, and the module sees
  // the one that call left.
  if (Fails(call)) return FailWith(failed);
  Result result = pass_on();
  Passed(call);
  return result;
}

// --- The file system

DWORD WINAPI StandInGetFileAttributesW(LPCWSTR name) {
  return Stand(Call::GetFileAttributesW, INVALID_FILE_ATTRIBUTES,
               [&] { return Next(Call::GetFileAttributesW, &GetFileAttributesW)(name); });
}

HANDLE WINAPI StandInCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
  return Stand(Call::CreateFileW, INVALID_HANDLE_VALUE, [&] {
    HANDLE file =
        Next(Call::CreateFileW, &CreateFileW)(name, access, share, security, disposition, flags, model);
    if (file != INVALID_HANDLE_VALUE) {
      // The insert below allocates memory, which may change the last error, so it is set aside
      // here and restored after it.
      const DWORD error = GetLastError();  // ERROR_ALREADY_EXISTS tells OPEN_ALWAYS's caller what it found
      ++g_record.opened;
      g_record.open.insert(file);
      SetLastError(error);
    }
    return file;
  });
}

// A failed transfer reports that it moved nothing.
template <typename Count>
BOOL FailedTransfer(Count* count) {
  // The count may be null, as it may for an overlapped transfer. This runs while the argument of
  // FailWith is evaluated, hence before the last error is set.
  if (count) *count = 0;
  return FALSE;
}

// Written out instead of using Stand, whose failure value is evaluated before the call is judged:
// the count would then be cleared on calls that are passed on as well.
BOOL WINAPI StandInReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  if (Fails(Call::ReadFile)) return FailWith(FailedTransfer(got));
  const BOOL result = Next(Call::ReadFile, &ReadFile)(file, buffer, size, got, overlapped);
  Passed(Call::ReadFile);
  return result;
}

BOOL WINAPI StandInWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped) {
  if (Fails(Call::WriteFile)) return FailWith(FailedTransfer(written));
  const BOOL result = Next(Call::WriteFile, &WriteFile)(file, buffer, size, written, overlapped);
  Passed(Call::WriteFile);
  return result;
}

// INVALID_SET_FILE_POINTER can also be the low half of a valid position, and callers tell the two
// apart by GetLastError. A plan that fails this call therefore needs an error other than 0.
DWORD WINAPI StandInSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
  return Stand(Call::SetFilePointer, INVALID_SET_FILE_POINTER,
               [&] { return Next(Call::SetFilePointer, &SetFilePointer)(file, distance, high, method); });
}

BOOL WINAPI StandInSetEndOfFile(HANDLE file) {
  return Stand(Call::SetEndOfFile, FALSE, [&] { return Next(Call::SetEndOfFile, &SetEndOfFile)(file); });
}

BOOL WINAPI StandInFlushFileBuffers(HANDLE file) {
  return Stand(Call::FlushFileBuffers, FALSE,
               [&] { return Next(Call::FlushFileBuffers, &FlushFileBuffers)(file); });
}

// A handle whose CloseHandle fails is gone all the same, and nobody may close it
// again; the stand-in closes it for real, so that the test's own counts stay true.
BOOL WINAPI StandInCloseHandle(HANDLE object) {
  // Asked before the close, so that KillBefore ends the process with the handle still open; the
  // answer is held back until the handle is closed.
  const bool fails = Fails(Call::CloseHandle);
  const BOOL closed = Next(Call::CloseHandle, &CloseHandle)(object);
  // The module may close handles that did not come from CreateFileW; erasing one of those changes
  // nothing.
  if (closed) g_record.open.erase(object);
  if (fails) return FailWith(FALSE);
  Passed(Call::CloseHandle);
  return closed;
}

BOOL WINAPI StandInDeleteFileW(LPCWSTR name) {
  return Stand(Call::DeleteFileW, FALSE, [&] { return Next(Call::DeleteFileW, &DeleteFileW)(name); });
}

BOOL WINAPI StandInMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return Stand(Call::MoveFileExW, FALSE,
               [&] { return Next(Call::MoveFileExW, &MoveFileExW)(from, to, flags); });
}

// A planned failure leaves both files untouched, whichever error the plan names.
BOOL WINAPI StandInReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                LPVOID exclude, LPVOID reserved) {
  return Stand(Call::ReplaceFileW, FALSE, [&] {
    return Next(Call::ReplaceFileW, &ReplaceFileW)(replaced, replacement, backup, flags, exclude, reserved);
  });
}

BOOL WINAPI StandInSetFileAttributesW(LPCWSTR name, DWORD attributes) {
  return Stand(Call::SetFileAttributesW, FALSE,
               [&] { return Next(Call::SetFileAttributesW, &SetFileAttributesW)(name, attributes); });
}

// --- Memory. A failed re-allocation leaves the old block or text as it was.

LPVOID WINAPI StandInHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return Stand(Call::HeapAlloc, LPVOID{},
               [&] { return Next(Call::HeapAlloc, &HeapAlloc)(heap, flags, bytes); });
}

LPVOID WINAPI StandInHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
  return Stand(Call::HeapReAlloc, LPVOID{},
               [&] { return Next(Call::HeapReAlloc, &HeapReAlloc)(heap, flags, block, bytes); });
}

void* __cdecl StandInMalloc(size_t bytes) {
  return Stand(Call::malloc, static_cast<void*>(nullptr), [&] { return Next(Call::malloc, &malloc)(bytes); });
}

void* __cdecl StandInCalloc(size_t count, size_t size) {
  return Stand(Call::calloc, static_cast<void*>(nullptr),
               [&] { return Next(Call::calloc, &calloc)(count, size); });
}

void* __cdecl StandInRealloc(void* block, size_t bytes) {
  return Stand(Call::realloc, static_cast<void*>(nullptr),
               [&] { return Next(Call::realloc, &realloc)(block, bytes); });
}

BSTR WINAPI StandInSysAllocString(const OLECHAR* text) {
  return Stand(Call::SysAllocString, BSTR{},
               [&] { return Next(Call::SysAllocString, &SysAllocString)(text); });
}

BSTR WINAPI StandInSysAllocStringLen(const OLECHAR* text, UINT length) {
  return Stand(Call::SysAllocStringLen, BSTR{},
               [&] { return Next(Call::SysAllocStringLen, &SysAllocStringLen)(text, length); });
}

BSTR WINAPI StandInSysAllocStringByteLen(LPCSTR text, UINT length) {
  return Stand(Call::SysAllocStringByteLen, BSTR{},
               [&] { return Next(Call::SysAllocStringByteLen, &SysAllocStringByteLen)(text, length); });
}

INT WINAPI StandInSysReAllocString(BSTR* location, const OLECHAR* text) {
  return Stand(Call::SysReAllocString, INT{FALSE},
               [&] { return Next(Call::SysReAllocString, &SysReAllocString)(location, text); });
}

INT WINAPI StandInSysReAllocStringLen(BSTR* location, const OLECHAR* text, UINT length) {
  return Stand(Call::SysReAllocStringLen, INT{FALSE},
               [&] { return Next(Call::SysReAllocStringLen, &SysReAllocStringLen)(location, text, length); });
}

// One row per function: the name finds the module's import entry, and the function is what goes
// into it.
struct StandIn {
  Call call;
  const char* name;
  const void* function;
};

// Drops the signature so that functions of different types fit one table; the import table needs
// only the address.
template <typename Function>
constexpr StandIn Row(Call call, const char* name, Function function) {
  return {call, name, reinterpret_cast<const void*>(function)};
}

// clang-format off
const StandIn kStandIns[] = {
    Row(Call::GetFileAttributesW,    "GetFileAttributesW",    StandInGetFileAttributesW),
    Row(Call::CreateFileW,           "CreateFileW",           StandInCreateFileW),
    Row(Call::ReadFile,              "ReadFile",              StandInReadFile),
    Row(Call::WriteFile,             "WriteFile",             StandInWriteFile),
    Row(Call::SetFilePointer,        "SetFilePointer",        StandInSetFilePointer),
    Row(Call::SetEndOfFile,          "SetEndOfFile",          StandInSetEndOfFile),
    Row(Call::FlushFileBuffers,      "FlushFileBuffers",      StandInFlushFileBuffers),
    Row(Call::CloseHandle,           "CloseHandle",           StandInCloseHandle),
    Row(Call::DeleteFileW,           "DeleteFileW",           StandInDeleteFileW),
    Row(Call::MoveFileExW,           "MoveFileExW",           StandInMoveFileExW),
    Row(Call::ReplaceFileW,          "ReplaceFileW",          StandInReplaceFileW),
    Row(Call::SetFileAttributesW,    "SetFileAttributesW",    StandInSetFileAttributesW),
    Row(Call::HeapAlloc,             "HeapAlloc",             StandInHeapAlloc),
    Row(Call::HeapReAlloc,           "HeapReAlloc",           StandInHeapReAlloc),
    Row(Call::malloc,                "malloc",                StandInMalloc),
    Row(Call::calloc,                "calloc",                StandInCalloc),
    Row(Call::realloc,               "realloc",               StandInRealloc),
    Row(Call::SysAllocString,        "SysAllocString",        StandInSysAllocString),
    Row(Call::SysAllocStringLen,     "SysAllocStringLen",     StandInSysAllocStringLen),
    Row(Call::SysAllocStringByteLen, "SysAllocStringByteLen", StandInSysAllocStringByteLen),
    Row(Call::SysReAllocString,      "SysReAllocString",      StandInSysReAllocString),
    Row(Call::SysReAllocStringLen,   "SysReAllocStringLen",   StandInSysReAllocStringLen),
};
// clang-format on
static_assert(sizeof kStandIns / sizeof kStandIns[0] == kCallCount);

}  // namespace

// Looks up by position, so the rows of kStandIns must stay in the order of Call. The static_assert
// checks their number, not their order.
const char* NameOf(Call call) {
  return kStandIns[IndexOf(call)].name;
}

// A call listed twice sets the same bit and counts once.
CallSet::CallSet(std::initializer_list<Call> calls) {
  for (Call call : calls) bits_.set(IndexOf(call));
}

// Both sets are built by a constructor that runs during static initialisation, so a static object
// in another source file must not copy them.
const CallSet kFileCalls = {Call::GetFileAttributesW, Call::CreateFileW,    Call::ReadFile,
                            Call::WriteFile,          Call::SetFilePointer, Call::SetEndOfFile,
                            Call::FlushFileBuffers,   Call::CloseHandle,    Call::DeleteFileW,
                            Call::MoveFileExW,        Call::ReplaceFileW,   Call::SetFileAttributesW};
const CallSet kAllocations = {Call::HeapAlloc,
                              Call::HeapReAlloc,
                              Call::malloc,
                              Call::calloc,
                              Call::realloc,
                              Call::SysAllocString,
                              Call::SysAllocStringLen,
                              Call::SysAllocStringByteLen,
                              Call::SysReAllocString,
                              Call::SysReAllocStringLen};

// Every function the module imports is stood in for, so that every call is counted;
// the plan says which of them count towards its planned call.
FaultInjector::FaultInjector(HMODULE module, const FaultPlan& plan) {
  // The record is reset and the plan set before the first patch goes in, so no call is judged by
  // an earlier injector's plan.
  g_record = Record{};
  g_record.plan = plan;
  for (const StandIn& stand_in : kStandIns) {
    // A function the module does not import is skipped, and its count stays 0. A plan whose set
    // holds only such functions never takes effect, which injected() shows for the failing faults.
    if (!vex::ImportsFunction(module, stand_in.name)) continue;
    patches_.push_back(std::make_unique<vex::ImportPatch>(module, stand_in.name, stand_in.function));
    g_record.next[IndexOf(stand_in.call)] = patches_.back()->original();
  }
}

// Destroys the patches and leaves the record alone; the next constructor is what clears it.
FaultInjector::~FaultInjector() = default;

bool FaultInjector::injected() const {
  return g_record.injected;
}
// Refers into the shared record: building another injector empties it, so copy the list to use it
// in planning a second run.
const std::vector<Call>& FaultInjector::made() const {
  return g_record.made;
}
int FaultInjector::calls(Call call) const {
  return g_record.calls[IndexOf(call)];
}
int FaultInjector::files_opened() const {
  return g_record.opened;
}
int FaultInjector::files_left_open() const {
  return static_cast<int>(g_record.open.size());
}

// The result can serve as `at` of a plan over the same set. CreateFileW, WriteFile, CloseHandle,
// MoveFileExW gives 4; CreateFileW, WriteFile, WriteFile, CloseHandle gives 3. With none of the
// three functions present it is 0, which plans nothing.
int PlacingCall(const std::vector<Call>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == Call::ReplaceFileW || calls[i] == Call::MoveFileExW) return static_cast<int>(i) + 1;
  // The index is unsigned, so it is compared before it is decremented: the body sees the last
  // index down to 0, and an empty list ends at once.
  for (std::size_t i = calls.size(); i-- > 0;)
    if (calls[i] == Call::WriteFile) return static_cast<int>(i) + 1;
  return 0;
}

// A blank goes before each name except the first; an empty list gives an empty text.
std::string Describe(const std::vector<Call>& calls) {
  std::string text;
  for (Call call : calls) text += (text.empty() ? "" : " ") + std::string(NameOf(call));
  return text;
}

}  // namespace vextest

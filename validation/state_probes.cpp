/*
 * Reads the parts of the host's thread and process that a plug-in can disturb, finds what changed
 * later, and puts it back where Windows allows. Each probe joins a read function, an optional
 * comparison, a put-back function and the harm to report; a Reading holds a value to compare and
 * parse and a text to show. StatePicture::Take stores the readings, and ChangesSince reads again,
 * restores what differs and returns the changes that Describe words. Many probes ask about the
 * calling thread, so Take and ChangesSince must run on the same one.
 */
#include "validation/state_probes.h"

#include <windows.h>

#include <objbase.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <utility>

#include "harness/process_calls.h"
#include "harness/system_text.h"
#include "harness/thread_block.h"
#include "validation/log_text.h"

namespace vex::validate {
namespace {

// Functions of newer Windows than the lowest the validator runs on, looked up where
// they are: a probe without its function reads nothing and says so.
template <typename Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  // GetModuleHandleW finds only a DLL that is already loaded, so asking never adds one to the
  // process. A missing DLL and a missing function both give null, which callers must test.
  const HMODULE module = GetModuleHandleW(dll);
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Makes a reading whose value is the decimal text of a number, which ValueOf can parse back.
// Without a text to show, the digits are shown.
Reading Number(long long value, std::string shown = "") {
  return {std::to_wstring(value), shown.empty() ? std::to_string(value) : std::move(shown)};
}

// Only for readings made by Number: std::stoll throws on a text that does not begin with a number.
long long ValueOf(const Reading& reading) {
  return std::stoll(reading.value);
}

// Masks are unsigned and are read back with std::stoull, since the highest bit of a 64-bit mask
// would not fit the long long of Number.
Reading Mask(DWORD_PTR mask) {
  return {std::to_wstring(mask), Hex(static_cast<std::uintptr_t>(mask))};
}

Reading Path(std::wstring path) {
  // The shown text is built first, because the next line moves the path away.
  std::string shown = path.empty() ? "none" : "\"" + Utf8(path) + "\"";
  return {std::move(path), std::move(shown)};
}

// --- The thread

std::string PriorityName(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return "idle (-15)";
    case THREAD_PRIORITY_LOWEST: return "lowest (-2)";
    case THREAD_PRIORITY_BELOW_NORMAL: return "below normal (-1)";
    case THREAD_PRIORITY_NORMAL: return "normal (0)";
    case THREAD_PRIORITY_ABOVE_NORMAL: return "above normal (1)";
    case THREAD_PRIORITY_HIGHEST: return "highest (2)";
    case THREAD_PRIORITY_TIME_CRITICAL: return "time-critical (15)";
    // Threads of a realtime process can have priorities between the named ones, such as -7 or 6,
    // and these are shown as digits.
    default: return std::to_string(priority);
  }
}

std::optional<Reading> ThreadPriority() {
  const int priority = GetThreadPriority(GetCurrentThread());
  return Number(priority, PriorityName(priority));
}
bool PutBackThreadPriority(const Reading& before) {
  return SetThreadPriority(GetCurrentThread(), static_cast<int>(ValueOf(before)));
}

// Windows has no call that reads a thread's affinity; setting it answers the old one.
// The value is the thread's mask and its process's: a process's new mask becomes every
// thread's, which the process's own probe tells.
std::optional<Reading> ThreadAffinity() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return std::nullopt;
  // A thread's mask must lie within its process's, so the process's own mask can be set for a
  // moment. The call answers the former mask, or 0 on failure, when nothing has changed and
  // nothing needs undoing.
  const DWORD_PTR mask = SetThreadAffinityMask(GetCurrentThread(), process);
  if (!mask) return std::nullopt;
  // Ends the moment's change, so that reading leaves the thread as it was.
  SetThreadAffinityMask(GetCurrentThread(), mask);
  // The value holds both masks in decimal, thread first: a thread on processors 0 and 1 of a
  // process on 0 to 3 gives "3 15". Only the thread's mask is shown.
  return Reading{std::to_wstring(mask) + L" " + std::to_wstring(process),
                 Hex(static_cast<std::uintptr_t>(mask))};
}
// Takes apart the text ThreadAffinity makes; a number that cannot be read stays 0.
std::pair<unsigned long long, unsigned long long> ThreadAndProcessMasks(const Reading& reading) {
  unsigned long long thread = 0, process = 0;
  std::swscanf(reading.value.c_str(), L"%llu %llu", &thread, &process);
  return {thread, process};
}
bool ThreadAffinityUnharmed(const Reading& before, const Reading& after) {
  const auto [thread0, process0] = ThreadAndProcessMasks(before);
  const auto [thread1, process1] = ThreadAndProcessMasks(after);
  // From "15 15" to "3 3" the thread only followed its process, so this probe stays quiet and the
  // process's probe reports it. From "15 15" to "3 15" the thread alone was narrowed, and that
  // counts.
  return thread0 == thread1 || (thread0 == process0 && thread1 == process1);
}
bool PutBackThreadAffinity(const Reading& before) {
  const DWORD_PTR mask = static_cast<DWORD_PTR>(ThreadAndProcessMasks(before).first);
  return SetThreadAffinityMask(GetCurrentThread(), mask) != 0;
}

std::string LocaleName(LCID locale) {
  // Starts empty, so a missing or failing LCIDToLocaleName leaves just the number to show.
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = L"";
  using Converter = int(WINAPI*)(LCID, LPWSTR, int, DWORD);
  if (const auto convert = SystemFunction<Converter>(L"kernel32.dll", "LCIDToLocaleName"))
    convert(locale, name, LOCALE_NAME_MAX_LENGTH, 0);
  return Hex(static_cast<std::uintptr_t>(locale)) + (*name ? " (" + Utf8(name) + ")" : "");
}

std::optional<Reading> ThreadLocale() {
  const LCID locale = GetThreadLocale();
  return Number(locale, LocaleName(locale));
}
bool PutBackThreadLocale(const Reading& before) {
  return SetThreadLocale(static_cast<LCID>(ValueOf(before)));
}

using GetLanguage = LANGID(WINAPI*)();
using SetLanguage = LANGID(WINAPI*)(LANGID);

std::optional<Reading> ThreadUiLanguage() {
  const auto get = SystemFunction<GetLanguage>(L"kernel32.dll", "GetThreadUILanguage");
  if (!get) return std::nullopt;
  const LANGID language = get();
  // A language identifier with the default sort order forms a locale identifier, which lets
  // LocaleName name it: 0x0409 shows as en-US.
  return Number(language, LocaleName(MAKELCID(language, SORT_DEFAULT)));
}
bool PutBackThreadUiLanguage(const Reading& before) {
  const auto set = SystemFunction<SetLanguage>(L"kernel32.dll", "SetThreadUILanguage");
  return set && set(static_cast<LANGID>(ValueOf(before))) != 0;
}

// Names the set bits, so 0x8001 reads "SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX". The
// number itself is what readings compare; this text is only for the message.
std::string ErrorModeName(UINT mode) {
  std::string names;
  for (const auto& [flag, name] :
       {std::pair<UINT, const char*>{SEM_FAILCRITICALERRORS, "SEM_FAILCRITICALERRORS"},
        {SEM_NOGPFAULTERRORBOX, "SEM_NOGPFAULTERRORBOX"},
        {SEM_NOALIGNMENTFAULTEXCEPT, "SEM_NOALIGNMENTFAULTEXCEPT"},
        {SEM_NOOPENFILEERRORBOX, "SEM_NOOPENFILEERRORBOX"}}) {
    if (mode & flag) names += (names.empty() ? "" : " | ") + std::string(name);
  }
  return names.empty() ? "0" : names;
}

using GetThreadMode = DWORD(WINAPI*)();
using SetThreadMode = BOOL(WINAPI*)(DWORD, DWORD*);

std::optional<Reading> ThreadErrorMode() {
  const auto get = SystemFunction<GetThreadMode>(L"kernel32.dll", "GetThreadErrorMode");
  if (!get) return std::nullopt;
  const DWORD mode = get();
  return Number(mode, ErrorModeName(mode));
}
bool PutBackThreadErrorMode(const Reading& before) {
  const auto set = SystemFunction<SetThreadMode>(L"kernel32.dll", "SetThreadErrorMode");
  // The null says that the mode being replaced is not wanted back.
  return set && set(static_cast<DWORD>(ValueOf(before)), nullptr);
}

// What CoInitializeEx would answer the host now: S_OK where the thread has no
// apartment, S_FALSE in a single-threaded one, RPC_E_CHANGED_MODE in the
// multithreaded one. The question itself is balanced at once.
enum class Apartment { kNone = 0, kSingleThreaded = 1, kMultithreaded = 2 };

Apartment ApartmentNow() {
  const HRESULT answer = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The refused call added nothing to the thread's count, so it must not be balanced. S_OK and
  // S_FALSE both did, and each needs one CoUninitialize.
  if (answer == RPC_E_CHANGED_MODE) return Apartment::kMultithreaded;
  if (SUCCEEDED(answer)) CoUninitialize();
  return answer == S_OK ? Apartment::kNone : Apartment::kSingleThreaded;
}

std::optional<Reading> ComApartment() {
  // Indexed by the value of Apartment, so the order here must follow the enumeration's.
  static const char* const kNames[] = {"none (CoInitializeEx answers S_OK)",
                                       "single-threaded (CoInitializeEx answers S_FALSE)",
                                       "multithreaded (CoInitializeEx answers RPC_E_CHANGED_MODE)"};
  const Apartment apartment = ApartmentNow();
  return Number(static_cast<int>(apartment), kNames[static_cast<int>(apartment)]);
}
// An apartment the plug-in entered and never left is left once for it; one it left
// that the host had entered cannot be given back as the host had it.
bool PutBackComApartment(const Reading& before) {
  // Only a thread that had no apartment can be helped; for the others no call is made.
  if (ValueOf(before) != static_cast<int>(Apartment::kNone)) return false;
  CoUninitialize();
  // One CoUninitialize undoes one CoInitializeEx. If the plug-in entered twice, the thread is
  // still in an apartment after it, and this second question answers false.
  return ApartmentNow() == Apartment::kNone;
}

// The thread's information block: the head of its chain of exception handler
// records, and the stack's bounds.
NT_TIB* ThreadBlock() {
  return CurrentThreadBlock();
}

std::optional<Reading> HandlerChainAndStack() {
  const NT_TIB* block = ThreadBlock();
  const auto head = reinterpret_cast<std::uintptr_t>(block->ExceptionList);
  const auto base = reinterpret_cast<std::uintptr_t>(block->StackBase);
  const auto limit = reinterpret_cast<std::uintptr_t>(block->StackLimit);
  // The value keeps head, base and limit in the order the two functions below parse them. The
  // shown range runs from limit to base because the stack grows downwards.
  return Reading{std::to_wstring(head) + L" " + std::to_wstring(base) + L" " + std::to_wstring(limit),
                 "handler records from " + Hex(head) + ", stack " + Hex(limit) + " to " + Hex(base)};
}
// The stack's limit falls as the thread's stack is committed further; nothing else
// may move.
bool HandlerChainAndStackUnharmed(const Reading& before, const Reading& after) {
  unsigned long long head0 = 0, base0 = 0, limit0 = 0, head1 = 0, base1 = 0, limit1 = 0;
  std::swscanf(before.value.c_str(), L"%llu %llu %llu", &head0, &base0, &limit0);
  std::swscanf(after.value.c_str(), L"%llu %llu %llu", &head1, &base1, &limit1);
  // A limit falling from 0x1F0000 to 0x1E0000 is plain stack growth and passes; one that rose, or
  // another head or base, counts as a change.
  return head0 == head1 && base0 == base1 && limit1 <= limit0;
}
bool PutBackHandlerChainAndStack(const Reading& before) {
  unsigned long long head = 0, base = 0, limit = 0;
  std::swscanf(before.value.c_str(), L"%llu %llu %llu", &head, &base, &limit);
  // Writes straight into the calling thread's block. The limit is left as it stands, since pages
  // committed in the meantime really belong to the stack now, and putting back the old figure
  // would deny them.
  NT_TIB* block = ThreadBlock();
  block->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(static_cast<std::uintptr_t>(head));
  block->StackBase = reinterpret_cast<void*>(static_cast<std::uintptr_t>(base));
  return true;
}

using DpiContext = HANDLE;
using GetDpiContext = DpiContext(WINAPI*)();
using SetDpiContext = DpiContext(WINAPI*)(DpiContext);
using AwarenessOf = int(WINAPI*)(DpiContext);

std::string AwarenessName(DpiContext context) {
  static const char* const kNames[] = {"unaware", "system aware", "per-monitor aware"};
  const auto awareness = SystemFunction<AwarenessOf>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  // Without the function the value is -1, which is also what Windows answers for an invalid
  // context. Either way the raw handle is shown instead of reading outside kNames.
  const int value = awareness ? awareness(context) : -1;
  return value >= 0 && value <= 2 ? kNames[value] : Hex(context);
}

std::optional<Reading> ThreadDpiAwareness() {
  const auto get = SystemFunction<GetDpiContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
  if (!get) return std::nullopt;
  const DpiContext context = get();
  // The context handle is the value, as the set function needs it back; the awareness derived from
  // it is for the message only.
  return Reading{std::to_wstring(reinterpret_cast<std::uintptr_t>(context)), AwarenessName(context)};
}
bool PutBackThreadDpiAwareness(const Reading& before) {
  const auto set = SystemFunction<SetDpiContext>(L"user32.dll", "SetThreadDpiAwarenessContext");
  // SetThreadDpiAwarenessContext answers the former context, and null when it refuses.
  return set &&
         set(reinterpret_cast<DpiContext>(static_cast<std::uintptr_t>(std::stoull(before.value)))) != nullptr;
}

// --- The process

std::string PriorityClassName(DWORD priority_class) {
  switch (priority_class) {
    case IDLE_PRIORITY_CLASS: return "idle";
    case BELOW_NORMAL_PRIORITY_CLASS: return "below normal";
    case NORMAL_PRIORITY_CLASS: return "normal";
    case ABOVE_NORMAL_PRIORITY_CLASS: return "above normal";
    case HIGH_PRIORITY_CLASS: return "high";
    case REALTIME_PRIORITY_CLASS: return "realtime";
    default: return Hex(static_cast<std::uintptr_t>(priority_class));
  }
}

std::optional<Reading> PriorityClass() {
  const DWORD priority_class = GetPriorityClass(GetCurrentProcess());
  // Zero is GetPriorityClass's failure and no class of its own.
  if (!priority_class) return std::nullopt;
  return Number(priority_class, PriorityClassName(priority_class));
}
bool PutBackPriorityClass(const Reading& before) {
  return SetPriorityClass(GetCurrentProcess(), static_cast<DWORD>(ValueOf(before)));
}

std::optional<Reading> ProcessAffinity() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return std::nullopt;
  return Mask(process);
}
bool PutBackProcessAffinity(const Reading& before) {
  // Windows applies a new process mask to the process's threads as well, so this also widens
  // threads that were narrowed along with it.
  return SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(std::stoull(before.value)));
}

// The block as "NAME=value" lines in the system's order; variables whose names
// begin with '=' (a drive's current directory) are the shell's and are left out.
std::map<std::wstring, std::wstring> Variables(const std::wstring& block) {
  std::map<std::wstring, std::wstring> variables;
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t end = block.find(L'\n', at);
    // With no further line break end is npos, and substr then stops at the end of the text by
    // itself.
    const std::wstring line = block.substr(at, end - at);
    at = end == std::wstring::npos ? block.size() : end + 1;
    // The search starts at the second character, so a leading '=' is never taken for the
    // separator. The first one found splits the line: "A=b=c" gives A the value "b=c", while
    // "=C:=C:\dir" is passed over by the next line.
    const std::size_t equals = line.find(L'=', 1);
    if (line.empty() || line[0] == L'=' || equals == std::wstring::npos) continue;
    variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

std::optional<Reading> Environment() {
  wchar_t* strings = GetEnvironmentStringsW();
  if (!strings) return std::nullopt;
  std::wstring block;
  // The block is a row of null-terminated strings closed by an empty one, which ends the loop.
  // Each entry becomes a line, so that the block fits into one text.
  for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1)
    block += std::wstring(entry) + L"\n";
  FreeEnvironmentStringsW(strings);
  // The value keeps the whole block, but only the number of variables is shown; EnvironmentChanges
  // names the ones that differ.
  return Reading{block, std::to_string(Variables(block).size()) + " variables"};
}
bool PutBackEnvironment(const Reading& before) {
  const std::map<std::wstring, std::wstring> wanted = Variables(before.value);
  const std::optional<Reading> now = Environment();
  if (!now) return false;
  bool all = true;
  // Added variables are removed before the wanted ones are set. Windows ignores case in names
  // while the map does not, so if PATH had become Path, removing it last would delete the PATH
  // just restored.
  for (const auto& [name, value] : Variables(now->value)) {
    // A null value deletes the variable. The &= runs each call even after one has failed, so one
    // refusal does not stop the rest.
    if (!wanted.count(name)) all &= SetEnvironmentVariableW(name.c_str(), nullptr) != 0;
  }
  for (const auto& [name, value] : wanted) all &= SetEnvironmentVariableW(name.c_str(), value.c_str()) != 0;
  return all;
}
// Which variables differ, for the finding: "PATH changed, FOO added".
std::string EnvironmentChanges(const Reading& before, const Reading& after) {
  const auto was = Variables(before.value), is = Variables(after.value);
  std::string changes;
  auto note = [&](const std::wstring& name, const char* what) {
    changes += (changes.empty() ? "" : ", ") + Utf8(name) + " " + what;
  };
  // This pass over the new variables finds those added and changed; the removed ones are missing
  // from it and need the second pass over the old ones.
  for (const auto& [name, value] : is) {
    const auto old = was.find(name);
    if (old == was.end())
      note(name, "added");
    else if (old->second != value)
      note(name, "changed");
  }
  for (const auto& [name, value] : was)
    if (!is.count(name)) note(name, "removed");
  return changes;
}

std::optional<Reading> CurrentDirectory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(path)), path);
  // Zero is failure, and a length of at least the buffer's size is the room needed, with no usable
  // path written.
  if (!length || length >= std::size(path)) return std::nullopt;
  return Path(std::wstring(path, length));
}
bool PutBackCurrentDirectory(const Reading& before) {
  return SetCurrentDirectoryW(before.value.c_str());
}

std::optional<Reading> DllDirectory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetDllDirectoryW(static_cast<DWORD>(std::size(path)), path);
  // Unlike the current directory, a length of 0 is a valid answer here: no directory is set, and
  // Path shows it as "none".
  if (length >= std::size(path)) return std::nullopt;
  return Path(std::wstring(path, length));
}
bool PutBackDllDirectory(const Reading& before) {
  // A null pointer gives the process its standard search order back, which fits a reading that
  // found no directory.
  return SetDllDirectoryW(before.value.empty() ? nullptr : before.value.c_str());
}

// Windows has no call that reads the default DLL directories, nor one that gives
// the process its old search order back: what the plug-in's own calls set is what
// the import watch saw.
std::optional<Reading> DefaultDllDirectories() {
  const std::optional<DWORD> flags = ProcessCallWatch::DefaultDllDirectories();
  // A value without digits cannot equal any set of flags, so the plug-in's first
  // SetDefaultDllDirectories shows up as a change even if it passes 0.
  if (!flags) return Reading{L"", "the process's own search order"};
  return Reading{std::to_wstring(*flags), DllSearchFlagsText(*flags)};
}

// The cookie tells apart two additions of the same path. The closing line break makes a key match
// a whole line, so the directory "C:\a" is not found inside "C:\ab".
std::wstring KeyOf(const AddedDllDirectory& directory) {
  return std::to_wstring(reinterpret_cast<std::uintptr_t>(directory.cookie)) + L" " + directory.path + L"\n";
}

std::optional<Reading> AddedDllDirectories() {
  Reading reading;
  for (const AddedDllDirectory& directory : ProcessCallWatch::AddedDllDirectories()) {
    reading.value += KeyOf(directory);
    reading.shown += (reading.shown.empty() ? "" : ", ") + Path(directory.path).shown;
  }
  if (reading.shown.empty()) reading.shown = "none";
  return reading;
}
bool PutBackAddedDllDirectories(const Reading& before) {
  bool all = true;
  for (const AddedDllDirectory& directory : ProcessCallWatch::AddedDllDirectories()) {
    // A directory whose line is missing from the earlier reading was added since and is removed by
    // its cookie; those already there stay.
    if (before.value.find(KeyOf(directory)) == std::wstring::npos)
      all = ProcessCallWatch::RemoveAddedDllDirectory(directory.cookie) && all;
  }
  return all;
}

// Reading, its labels and putting back all go by this order, so a change here must be made in
// those places too.
constexpr DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

std::optional<Reading> StandardHandles() {
  Reading reading;
  const char* names[] = {"input ", ", output ", ", error "};
  for (std::size_t i = 0; i < std::size(kStandardHandles); ++i) {
    const auto handle = reinterpret_cast<std::uintptr_t>(GetStdHandle(kStandardHandles[i]));
    // The space keeps the three numbers apart for the swscanf in PutBackStandardHandles.
    reading.value += std::to_wstring(handle) + L" ";
    reading.shown += names[i] + Hex(handle);
  }
  return reading;
}
bool PutBackStandardHandles(const Reading& before) {
  unsigned long long handles[3] = {};
  std::swscanf(before.value.c_str(), L"%llu %llu %llu", &handles[0], &handles[1], &handles[2]);
  bool all = true;
  for (std::size_t i = 0; i < std::size(kStandardHandles); ++i)
    all &= SetStdHandle(kStandardHandles[i],
                        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handles[i]))) != 0;
  return all;
}

std::optional<Reading> ProcessErrorMode() {
  const UINT mode = GetErrorMode();
  return Number(mode, ErrorModeName(mode));
}
bool PutBackProcessErrorMode(const Reading& before) {
  // SetErrorMode answers the former mode and not success, so there is nothing to test.
  SetErrorMode(static_cast<UINT>(ValueOf(before)));
  return true;
}

// The host's C runtime is msvcrt, the system's: its locale decides how every
// printf and strtod of the host reads and writes numbers.
using SetLocale = char*(__cdecl*)(int, const char*);

std::optional<Reading> RuntimeLocale() {
  const auto set_locale = SystemFunction<SetLocale>(L"msvcrt.dll", "setlocale");
  // A null locale only asks for the present setting and changes nothing.
  const char* locale = set_locale ? set_locale(LC_ALL, nullptr) : nullptr;
  if (!locale) return std::nullopt;
  // Both texts are copies, which matters because a later setlocale may overwrite the string the
  // runtime returned.
  return Reading{std::wstring(locale, locale + std::strlen(locale)), "\"" + std::string(locale) + "\""};
}
bool PutBackRuntimeLocale(const Reading& before) {
  const auto set_locale = SystemFunction<SetLocale>(L"msvcrt.dll", "setlocale");
  const std::string locale = Utf8(before.value);
  // setlocale answers null when it does not accept the name, and the change is then reported as
  // not put back.
  return set_locale && set_locale(LC_ALL, locale.c_str()) != nullptr;
}

using ProcessDpiContext = DpiContext(WINAPI*)(HANDLE);
using SetProcessDpiContext = BOOL(WINAPI*)(DpiContext);

using ProcessAwareness = BOOL(WINAPI*)(HANDLE, int*);

// Windows 10 tells the process's awareness as a context; Windows 8.1 and Wine as a
// number of the same meaning.
std::optional<Reading> ProcessDpiAwareness() {
  // Which branch is taken depends only on the system's exports, so the earlier and the later
  // reading of one run have the same form and can be compared.
  if (const auto get = SystemFunction<ProcessDpiContext>(L"user32.dll", "GetDpiAwarenessContextForProcess")) {
    const DpiContext context = get(GetCurrentProcess());
    return Reading{std::to_wstring(reinterpret_cast<std::uintptr_t>(context)), AwarenessName(context)};
  }
  static const char* const kNames[] = {"unaware", "system aware", "per-monitor aware"};
  const auto get = SystemFunction<ProcessAwareness>(L"user32.dll", "GetProcessDpiAwarenessInternal");
  // Stays -1 if the call writes nothing, so the range test refuses it before it can index kNames.
  int awareness = -1;
  if (!get || !get(GetCurrentProcess(), &awareness) || awareness < 0 || awareness > 2) return std::nullopt;
  return Number(awareness, kNames[awareness]);
}
// A process's awareness can be set once only: what a plug-in set stays.
bool CannotPutBack(const Reading&) {
  // The false is the whole answer: the change is still reported, with the remark that it could not
  // be put back.
  return false;
}

// --- USER

// The procedure of every window of the thread and of their children: a window whose
// procedure a plug-in replaced (subclassed) calls into the plug-in with every
// message, and into nothing once it is unloaded.
BOOL CALLBACK NoteProcedure(HWND window, LPARAM into) {
  // The LPARAM carries the map that WindowProcedures owns. It lives long enough because the
  // enumeration is over before that function returns.
  auto& procedures = *reinterpret_cast<std::map<std::uintptr_t, std::uintptr_t>*>(into);
  procedures[reinterpret_cast<std::uintptr_t>(window)] =
      static_cast<std::uintptr_t>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  // FALSE would end the enumeration at this window.
  return TRUE;
}
BOOL CALLBACK NoteWindowAndChildren(HWND window, LPARAM into) {
  NoteProcedure(window, into);
  // EnumChildWindows also visits the children of children, so no recursion is needed here.
  EnumChildWindows(window, NoteProcedure, into);
  return TRUE;
}

std::map<std::uintptr_t, std::uintptr_t> WindowProcedures() {
  std::map<std::uintptr_t, std::uintptr_t> procedures;
  // EnumThreadWindows gives the thread's windows that are not children, hence the callback that
  // goes down to those as well.
  EnumThreadWindows(GetCurrentThreadId(), NoteWindowAndChildren, reinterpret_cast<LPARAM>(&procedures));
  return procedures;
}

std::optional<Reading> WindowProceduresReading() {
  Reading reading;
  // The map is ordered by window handle, so the text does not depend on the order of the
  // enumeration.
  for (const auto& [window, procedure] : WindowProcedures()) {
    reading.value += std::to_wstring(window) + L" " + std::to_wstring(procedure) + L"\n";
    reading.shown += (reading.shown.empty() ? "" : ", ") + Hex(window) + " " +
                     WhereIs(reinterpret_cast<const void*>(procedure));
  }
  if (reading.shown.empty()) reading.shown = "no window";
  return reading;
}
// The windows and procedures a reading holds, one "window procedure" line each.
std::map<unsigned long long, unsigned long long> ProceduresOf(const Reading& reading) {
  std::map<unsigned long long, unsigned long long> procedures;
  for (std::size_t at = 0; at < reading.value.size();) {
    // Each line WindowProceduresReading writes ends in a line break, so one is found as long as
    // text is left.
    const std::size_t end = reading.value.find(L'\n', at);
    unsigned long long window = 0, procedure = 0;
    std::swscanf(reading.value.substr(at, end - at).c_str(), L"%llu %llu", &window, &procedure);
    procedures[window] = procedure;
    at = end + 1;
  }
  return procedures;
}

// A window made or destroyed is not a subclass: only a procedure changed counts.
bool ProceduresUnharmed(const Reading& before, const Reading& after) {
  const auto was = ProceduresOf(before);
  for (const auto& [window, procedure] : ProceduresOf(after)) {
    const auto old = was.find(window);
    // Only windows found in both readings are compared. If window 100 went from procedure 5000 to
    // 7000 this answers false; if it is gone or new, it is passed over.
    if (old != was.end() && old->second != procedure) return false;
  }
  return true;
}
bool PutBackProcedures(const Reading& before) {
  for (const auto& [window, procedure] : ProceduresOf(before)) {
    const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    // A window destroyed since has nothing to restore. The others are all written, and for one
    // that did not change this sets the procedure it already has.
    if (IsWindow(handle)) SetWindowLongPtrW(handle, GWLP_WNDPROC, static_cast<LONG_PTR>(procedure));
  }
  return true;
}

}  // namespace

// Each entry gives the name, the harm, then the functions to read, compare and put back. A null
// comparison means the values must be equal. A probe with a comparison of its own allows for
// changes that do no harm, such as a stack that grew.
const std::vector<StateProbe>& StateProbes() {
  // Built once and never changed, so pointers to its elements stay good; StatePicture and
  // StateChange keep such pointers.
  static const std::vector<StateProbe> probes = {
      {"the thread's priority", "the host's thread goes on at the priority the plug-in left it",
       ThreadPriority, nullptr, PutBackThreadPriority},
      {"the thread's affinity", "the host's thread runs only on the processors the plug-in chose",
       ThreadAffinity, ThreadAffinityUnharmed, PutBackThreadAffinity},
      {"the thread's locale", "the host formats and sorts its texts by the plug-in's locale", ThreadLocale,
       nullptr, PutBackThreadLocale},
      {"the thread's UI language", "the host's resources and system messages come in the plug-in's language",
       ThreadUiLanguage, nullptr, PutBackThreadUiLanguage},
      {"the thread's error mode", "the host's failures no longer show the boxes the host asked for",
       ThreadErrorMode, nullptr, PutBackThreadErrorMode},
      {"the thread's COM apartment",
       "the host's own CoInitializeEx gets an answer it did not cause, and its COM objects a wrong apartment",
       ComApartment, nullptr, PutBackComApartment},
      {"the thread's exception handler chain and stack bounds",
       "the host's next exception is dispatched to a handler record of a frame that is gone",
       HandlerChainAndStack, HandlerChainAndStackUnharmed, PutBackHandlerChainAndStack},
      {"the thread's DPI awareness", "the host's windows are drawn at a scale it did not choose",
       ThreadDpiAwareness, nullptr, PutBackThreadDpiAwareness},
      {"the process's priority class", "every thread of the host runs at the plug-in's priority",
       PriorityClass, nullptr, PutBackPriorityClass},
      {"the process's affinity", "every thread of the host runs only on the processors the plug-in chose",
       ProcessAffinity, nullptr, PutBackProcessAffinity},
      {"the environment", "the host and every program it starts see the plug-in's variables", Environment,
       nullptr, PutBackEnvironment},
      {"the current directory", "a host that opens its files by relative names opens others now",
       CurrentDirectory, nullptr, PutBackCurrentDirectory},
      {"the DLL search directory (SetDllDirectory)",
       "every DLL the host loads later is looked for there first", DllDirectory, nullptr,
       PutBackDllDirectory},
      {"the default DLL directories (SetDefaultDllDirectories)",
       "every DLL the host loads by name from then on is looked for in those directories alone, and Windows "
       "has no call that gives the process its search order back; a plug-in passes LOAD_LIBRARY_SEARCH_* "
       "flags to its own LoadLibraryExW instead",
       DefaultDllDirectories, nullptr, CannotPutBack},
      {"the DLL directories added (AddDllDirectory)",
       "every DLL the host loads with LOAD_LIBRARY_SEARCH_USER_DIRS, or after SetDefaultDllDirectories, is "
       "looked for there too; AddDllDirectory's cookie goes to RemoveDllDirectory once the plug-in's DLL is "
       "loaded",
       AddedDllDirectories, nullptr, PutBackAddedDllDirectories},
      {"the standard handles", "the host's output goes where the plug-in pointed it", StandardHandles,
       nullptr, PutBackStandardHandles},
      {"the process's error mode", "the host's failures no longer show the boxes the host asked for",
       ProcessErrorMode, nullptr, PutBackProcessErrorMode},
      {"the C runtime's locale (msvcrt)",
       "the host's printf and strtod write and read numbers in the plug-in's locale", RuntimeLocale, nullptr,
       PutBackRuntimeLocale},
      {"the process's DPI awareness", "the host's windows are drawn at a scale it did not choose, for good",
       ProcessDpiAwareness, nullptr, CannotPutBack},
      {"the procedures of the thread's windows",
       "a window the plug-in subclassed calls into it with every message, and into nothing after unload",
       WindowProceduresReading, ProceduresUnharmed, PutBackProcedures},
  };
  return probes;
}

StatePicture StatePicture::Take() {
  StatePicture picture;
  // A failed read is stored too, as an empty reading, so that Unshown can name it.
  for (const StateProbe& probe : StateProbes()) picture.readings_.push_back({&probe, probe.read()});
  return picture;
}

// Although const, this acts on the process: each harmful change is put back as it is found. A
// second call with the same picture therefore reports only what could not be restored or has
// changed anew.
std::vector<StateChange> StatePicture::ChangesSince() const {
  std::vector<StateChange> changes;
  for (const ProbeReading& was : readings_) {
    // With no earlier value there is nothing to compare or put back, and with no present one
    // below, no change can be shown.
    if (!was.reading) continue;
    const std::optional<Reading> now = was.probe->read();
    if (!now) continue;
    // The probe's own comparison decides if it has one; otherwise any difference in value counts,
    // even where the shown texts are alike.
    const bool unharmed =
        was.probe->unharmed ? was.probe->unharmed(*was.reading, *now) : now->value == was.reading->value;
    if (unharmed) continue;
    // The present reading was taken before put_back runs, so the change tells what the plug-in
    // left and not the restored state.
    changes.push_back({was.probe, *was.reading, *now, was.probe->put_back(*was.reading)});
  }
  return changes;
}

// Names the probes that gave no reading when the picture was taken, whose state ChangesSince
// passes over.
std::vector<std::string> StatePicture::Unshown() const {
  std::vector<std::string> names;
  for (const ProbeReading& reading : readings_)
    if (!reading.reading) names.push_back(reading.probe->name);
  return names;
}

std::string Describe(const StateChange& change, const std::string& during) {
  // The environment is recognised by its read function, because its shown text is only a count:
  // one changed value would read "from 40 variables to 40 variables". Its differences are listed
  // by name instead.
  const std::string what = change.probe->read == Environment
                               ? "(" + EnvironmentChanges(change.before, change.after) + ")"
                               : "from " + change.before.shown + " to " + change.after.shown;
  // The host's thread and process are the host's: what a plug-in needs changed for
  // its own work it changes back before it returns, or does on a thread of its own.
  return std::string(change.probe->name) + " changed " + what + " " + during + ": " + change.probe->harm +
         (change.put_back ? "" : "; it could not be put back") +
         "; a plug-in leaves the host's thread and process as it found them, so put back what its own work "
         "needs changed before the call returns, or do that work on a thread of its own";
}

}  // namespace vex::validate

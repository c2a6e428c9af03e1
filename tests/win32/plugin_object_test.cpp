// The module and its object as a host sees them: export, imports, slot layout,
// reference counts, identity texts, result locations and the failure hand-over.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "harness/failure_catcher.h"
#include "harness/pe_image.h"
#include "harness/plugin_library.h"
#include "harness/prepared_host.h"
#include "harness/scripted_host.h"
#include "harness/shifted_stack.h"
#include "harness/slots.h"
#include "harness/stack_probe.h"
#include "harness/string_ledger.h"
#include "temp_dir.h"
#include "win/automation_string.h"
#include "win/unique.h"

#include "vexlorin_version.h"

namespace vextest {
namespace {

using vex::Arg;
using vex::ArgumentBytesRemoved;
using vex::FailureCatcher;
using vex::StringLedger;

// The file as written on disk, mapped as an image without running it.
class MappedImage {
 public:
  // DONT_RESOLVE_DLL_REFERENCES maps the sections without calling DllMain and without loading the
  // DLLs the file imports, so the tables can be read with no load effects. When the load fails the
  // handle is null, so test get() before reading any table.
  MappedImage()
      : module_(LoadLibraryExW(vex::PluginBesideProgram().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)) {}
  HMODULE get() const { return module_.get(); }
  // The reader is given the handle that module_ holds, so use it only while this MappedImage
  // lives.
  vex::PeImage pe() const { return vex::PeImage(module_.get()); }

 private:
  vex::unique_hmodule module_;
};

// Import names keep whatever case the linker wrote, while the tables here are in lower case, so
// names go through this before a comparison. The lambda takes unsigned char because std::tolower
// is undefined for negative values, which a plain char above 127 would give.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(ModuleFile, ExportsRegisterPlugInByNameAsOrdinalOne) {
  MappedImage image;
  ASSERT_TRUE(image.get());
  // The result is empty when no directory is found, so the ASSERT below has to come before the
  // first use of exports->.
  const std::optional<vex::ExportDirectory> exports = image.pe().Exports();
  ASSERT_TRUE(exports);
  EXPECT_STREQ(exports->module_name, "Vexlorin.dll");
  // lld starts the table at ordinal 0 and leaves that entry empty; one function all the same.
  ASSERT_EQ(exports->functions.size(), 1u);
  EXPECT_EQ(exports->functions[0].ordinal, 1u);
  // A PE file keeps names in a table apart from the functions, and a function can be exported by
  // ordinal alone. Both sizes are therefore checked: one function, and one name that leads to it.
  ASSERT_EQ(exports->names.size(), 1u);
  EXPECT_STREQ(exports->names[0].name, "RegisterPlugIn");
  EXPECT_EQ(exports->names[0].ordinal, 1u) << "ordinal";
}

TEST(ModuleFile, ImportsWindowsSystemDllsOnly) {
  MappedImage image;
  // This list is wider than kAllowedImports: advapi32.dll and ntdll.dll pass here but have no
  // function entry there, so a first import from either still fails the function test below.
  const std::vector<std::string> allowed = {"kernel32.dll", "user32.dll", "gdi32.dll",    "oleaut32.dll",
                                            "comctl32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll"};
  std::vector<std::string> imported;
  for (const vex::ImportedModule& module : image.pe().Imports()) imported.push_back(Lower(module.name));
  // An empty list would let the loop below pass without checking a single name.
  EXPECT_FALSE(imported.empty());
  for (const std::string& name : imported) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
  }
}

// Both texts are copies, so a list of these stays usable after the mapped image is gone.
struct ImportedFunction {
  std::string dll;
  std::string name;  // empty for an import by ordinal
};

// Flattens the two levels, modules and their functions, into one list with the DLL name repeated
// for each function. A null name, which marks an import by ordinal, becomes the empty string so
// that later comparisons need no null check.
std::vector<ImportedFunction> ImportedFunctions(const vex::PeImage& image) {
  std::vector<ImportedFunction> functions;
  for (const vex::ImportedModule& module : image.Imports()) {
    for (const vex::ImportedFunction& function : module.functions)
      functions.push_back({module.name, function.name ? function.name : ""});
  }
  return functions;
}

// The second text completes the failure message, as in "the DLL imports CreateThread, which starts
// a thread", so a new row needs a verb phrase there.
struct ForbiddenImport {
  const char* function;
  const char* why;
};

// The module runs in the host's threads only, and a TLS slot taken at load is a slot
// the host's process may never get back: the host can run out of them after enough
// reloads. These come in with a statically linked thread runtime.
TEST(ModuleFile, ImportsNoThreadCreationThreadContextOrTlsAllocation) {
  const ForbiddenImport forbidden[] = {
      {"CreateThread", "starts a thread"},
      {"CreateRemoteThread", "starts a thread"},
      {"CreateRemoteThreadEx", "starts a thread"},
      {"_beginthread", "starts a thread"},
      {"_beginthreadex", "starts a thread"},
      {"QueueUserWorkItem", "runs code on a pool thread"},
      {"SuspendThread", "stops a thread to read or change its context"},
      {"ResumeThread", "restarts a stopped thread"},
      {"GetThreadContext", "reads a thread's registers"},
      {"SetThreadContext", "changes a thread's registers"},
      {"Wow64GetThreadContext", "reads a thread's registers"},
      {"Wow64SetThreadContext", "changes a thread's registers"},
      {"TlsAlloc", "takes a TLS slot of the host's process"},
      {"FlsAlloc", "takes a fiber-local slot of the host's process"},
  };
  MappedImage image;
  ASSERT_TRUE(image.get());
  const std::vector<ImportedFunction> imported = ImportedFunctions(image.pe());
  ASSERT_FALSE(imported.empty());
  for (const ForbiddenImport& f : forbidden) {
    // The search goes by function name alone, whichever DLL provides it, and the case must match.
    // An import by ordinal has an empty name and matches no row here; the table test below is the
    // one that reports it.
    const auto found = std::find_if(imported.begin(), imported.end(),
                                    [&](const ImportedFunction& i) { return i.name == f.function; });
    // Comparing the DLL name with "" instead of testing the iterator makes a failure print which
    // DLL the forbidden function came from.
    EXPECT_EQ(found == imported.end() ? "" : found->dll, "")
        << "the DLL imports " << f.function << ", which " << f.why;
  }
}

// The oldest Windows the DLL runs on is the newest that one of its imports needs.
enum class Windows { k2000, kXp, kVista, k7, k8, k10 };

// The enumerator's value is the index, so the names must keep the order and number of the Windows
// enumerators: kVista is 2 and gives "Windows Vista". An enumerator added without its name would
// read past the array.
const char* NameOf(Windows version) {
  static const char* const kNames[] = {"Windows 2000", "Windows XP", "Windows Vista",
                                       "Windows 7",    "Windows 8",  "Windows 10"};
  return kNames[static_cast<int>(version)];
}

// The README tells users the DLL runs on this and later.
constexpr Windows kLowestWindows = Windows::k2000;

// The DLL name must be written in lower case, because the test lowers only the imported name
// before it compares. The function name is compared as it stands, so its case has to be exact.
struct AllowedImport {
  const char* dll;
  const char* function;
  Windows since;  // the first Windows that has it, as its reference page says
};

// Every function the DLL may import. A new import joins this table with the first
// Windows that has it; one newer than kLowestWindows moves the README's promise.
// (CP_THREAD_ACP, which the conversions pass, is of Windows 2000 as well.)
constexpr AllowedImport kAllowedImports[] = {
    {"comctl32.dll", "InitCommonControlsEx", Windows::k2000},
    {"gdi32.dll", "CreateFontW", Windows::k2000},
    {"gdi32.dll", "DeleteObject", Windows::k2000},
    {"gdi32.dll", "GetStockObject", Windows::k2000},
    {"gdi32.dll", "GetTextExtentPoint32W", Windows::k2000},
    {"gdi32.dll", "SelectObject", Windows::k2000},
    {"gdi32.dll", "TextOutA", Windows::k2000},
    {"kernel32.dll", "CloseHandle", Windows::k2000},
    {"kernel32.dll", "CreateFileW", Windows::k2000},
    {"kernel32.dll", "DeleteFileW", Windows::k2000},
    {"kernel32.dll", "DisableThreadLibraryCalls", Windows::k2000},
    {"kernel32.dll", "FlushFileBuffers", Windows::k2000},
    {"kernel32.dll", "GetCurrentThreadId", Windows::k2000},
    {"kernel32.dll", "GetFileAttributesW", Windows::k2000},
    {"kernel32.dll", "GetFileSize", Windows::k2000},
    {"kernel32.dll", "GetFullPathNameW", Windows::k2000},
    {"kernel32.dll", "GetLastError", Windows::k2000},
    {"kernel32.dll", "GetLocalTime", Windows::k2000},
    {"kernel32.dll", "GetLocaleInfoA", Windows::k2000},
    {"kernel32.dll", "GetModuleHandleW", Windows::k2000},
    {"kernel32.dll", "GetProcAddress", Windows::k2000},
    {"kernel32.dll", "GetProcessHeap", Windows::k2000},
    {"kernel32.dll", "GetThreadLocale", Windows::k2000},
    {"kernel32.dll", "GetTickCount", Windows::k2000},
    {"kernel32.dll", "HeapAlloc", Windows::k2000},
    {"kernel32.dll", "HeapFree", Windows::k2000},
    {"kernel32.dll", "HeapReAlloc", Windows::k2000},
    {"kernel32.dll", "MoveFileExW", Windows::k2000},
    {"kernel32.dll", "MultiByteToWideChar", Windows::k2000},
    {"kernel32.dll", "RaiseException", Windows::k2000},
    {"kernel32.dll", "ReadFile", Windows::k2000},
    {"kernel32.dll", "ReplaceFileW", Windows::k2000},
    {"kernel32.dll", "SetEndOfFile", Windows::k2000},
    {"kernel32.dll", "SetFileAttributesW", Windows::k2000},
    {"kernel32.dll", "SetFilePointer", Windows::k2000},
    {"kernel32.dll", "SetLastError", Windows::k2000},
    {"kernel32.dll", "Sleep", Windows::k2000},
    {"kernel32.dll", "WideCharToMultiByte", Windows::k2000},
    {"kernel32.dll", "WriteFile", Windows::k2000},
    {"msvcrt.dll", "memchr", Windows::k2000},
    {"msvcrt.dll", "memcmp", Windows::k2000},
    {"msvcrt.dll", "memcpy", Windows::k2000},
    {"msvcrt.dll", "memmove", Windows::k2000},
    {"msvcrt.dll", "memset", Windows::k2000},
    {"msvcrt.dll", "strlen", Windows::k2000},
    {"msvcrt.dll", "wcslen", Windows::k2000},
    {"oleaut32.dll", "SysFreeString", Windows::k2000},
    {"oleaut32.dll", "SysReAllocStringLen", Windows::k2000},
    {"user32.dll", "AdjustWindowRectEx", Windows::k2000},
    {"user32.dll", "CreateWindowExW", Windows::k2000},
    {"user32.dll", "DefWindowProcW", Windows::k2000},
    {"user32.dll", "DeleteMenu", Windows::k2000},
    {"user32.dll", "DestroyWindow", Windows::k2000},
    {"user32.dll", "DispatchMessageW", Windows::k2000},
    {"user32.dll", "EnableWindow", Windows::k2000},
    {"user32.dll", "EnumThreadWindows", Windows::k2000},
    {"user32.dll", "GetDC", Windows::k2000},
    {"user32.dll", "GetFocus", Windows::k2000},
    {"user32.dll", "GetMessageW", Windows::k2000},
    {"user32.dll", "GetSystemMenu", Windows::k2000},
    {"user32.dll", "GetSystemMetrics", Windows::k2000},
    {"user32.dll", "GetWindowLongW", Windows::k2000},
    {"user32.dll", "GetWindowRect", Windows::k2000},
    {"user32.dll", "IsChild", Windows::k2000},
    {"user32.dll", "IsDialogMessageW", Windows::k2000},
    {"user32.dll", "IsWindow", Windows::k2000},
    {"user32.dll", "IsWindowEnabled", Windows::k2000},
    {"user32.dll", "IsWindowVisible", Windows::k2000},
    {"user32.dll", "LoadCursorW", Windows::k2000},
    {"user32.dll", "MessageBoxW", Windows::k2000},
    {"user32.dll", "PostMessageW", Windows::k2000},
    {"user32.dll", "PostQuitMessage", Windows::k2000},
    {"user32.dll", "RegisterClassExW", Windows::k2000},
    {"user32.dll", "ReleaseDC", Windows::k2000},
    {"user32.dll", "SendMessageW", Windows::k2000},
    {"user32.dll", "SetFocus", Windows::k2000},
    {"user32.dll", "SetWindowLongW", Windows::k2000},
    {"user32.dll", "SetWindowPos", Windows::k2000},
    {"user32.dll", "SetWindowTextW", Windows::k2000},
    {"user32.dll", "ShowWindow", Windows::k2000},
    {"user32.dll", "TranslateMessage", Windows::k2000},
    {"user32.dll", "UnregisterClassW", Windows::k2000},
};

// The walk goes over the imports and not over the table: an import without a row fails, while a
// row whose function is no longer imported goes unnoticed.
TEST(ModuleFile, ImportsOnlyFunctionsOfTheLowestWindowsItPromises) {
  MappedImage image;
  ASSERT_TRUE(image.get());
  const std::vector<ImportedFunction> imported = ImportedFunctions(image.pe());
  ASSERT_FALSE(imported.empty());
  for (const ImportedFunction& function : imported) {
    const auto allowed =
        std::find_if(std::begin(kAllowedImports), std::end(kAllowedImports), [&](const AllowedImport& entry) {
          // An import by ordinal has an empty function name, matches no row, and so ends in the
          // failure branch below.
          return Lower(function.dll) == entry.dll && function.name == entry.function;
        });
    if (allowed == std::end(kAllowedImports)) {
      ADD_FAILURE() << "the DLL imports " << function.dll << "!" << function.name
                    << ", which is not in the table: add it with the first Windows that has it";
    } else {
      // The comparison by number relies on the enumerators running from oldest to newest. With
      // kLowestWindows at k2000, which is 0, a row marked kXp, which is 1, would fail until the
      // constant is raised.
      EXPECT_LE(static_cast<int>(allowed->since), static_cast<int>(kLowestWindows))
          << function.name << " needs " << NameOf(allowed->since) << ", newer than the promised "
          << NameOf(kLowestWindows);
    }
  }
}

// An event that a host unwinds through ends by the module's frame handler
// (win/exception_chain.h), and Wine calls any handler. Windows calls a handler of an
// image only while the image does not say it has none, and, once it carries a table
// of its handlers (in a load configuration), only one the table lists.
TEST(ModuleFile, LetsWindowsCallItsFrameHandler) {
  MappedImage image;
  ASSERT_TRUE(image.get());
  EXPECT_EQ(image.pe().Headers().OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH, 0)
      << "marked as having no frame handlers";
  // A size of zero means that the directory entry is empty, so there is no load configuration that
  // could carry a list of permitted handlers.
  EXPECT_EQ(image.pe().Directory(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG).Size, 0u)
      << "a load configuration, whose handler table would have to list FrameFlag's";
}

TEST(ModuleFile, CarriesItsVersionForTheFileProperties) {
  const std::wstring path = vex::PluginBesideProgram();
  DWORD ignored = 0;
  // The size call returns 0 when the file has no version resource. The buffer is then empty and
  // the ASSERT stops the test before the resource is read.
  std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  // VerQueryValueW hands back pointers into the info buffer, not copies, so info must stay alive
  // and unchanged while fixed and description are in use.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  // MAKELONG takes the low word first, hence minor before major: version 1.2 would be MAKELONG(2,
  // 1), or 0x00010002. The second half follows the same pattern, with the tweak below the patch.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(VEXLORIN_VERSION_MINOR, VEXLORIN_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(VEXLORIN_VERSION_TWEAK, VEXLORIN_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(VEXLORIN_VERSION_MINOR, VEXLORIN_VERSION_MAJOR));
  wchar_t* description = nullptr;
  // The path names the string table of one language and code page, so a resource compiled under
  // another pair fails this lookup even when its description is right.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&description), &size));
  EXPECT_NE(std::wstring(description).find(L"speed governor"), std::wstring::npos);
}

// Runs a slot under the stack probe; the table is the byte count of each slot.
TEST(Slots, RemoveExactlyTheirArgumentBytes) {
  TempDirectory directory;  // attach looks for the settings file here: there is none
  vex::PluginLibrary library;
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  const IZVAddInVtbl* v = plugin->lpVtbl;
  BSTR text = nullptr;
  GUID iid = IID_IZVAddIn;
  // Two rows get the address of this variable. QueryInterface stores a counted reference in it;
  // HandleEvent takes it as its result location and must leave it alone, because the release after
  // the loop still needs the pointer.
  void* out = nullptr;
  // The byte counts are the header's (harness/slots.h); the rows say how to call.
  struct Row {
    // This is also the index into vex::kAddInSlots, from which the loop takes the expected byte
    // count and the name for the message.
    int slot;
    const void* function;
    // The 32-bit words of the call from left to right. In the Report slots and HandleEvent the
    // result location comes before the object, so the order differs from that of the other slots.
    std::initializer_list<std::uint32_t> arguments;
  };
  // These are real calls on one object, so the order of the rows matters. The count goes from 1 to
  // 2 with QueryInterface, to 3 with AddRef and back to 2 with Release, and the host is attached
  // before the event and detached after it. Moving Release to the front would destroy the object
  // under the later rows.
  const Row rows[] = {
      {vex::kQueryInterface,
       reinterpret_cast<const void*>(v->QueryInterface),
       {Arg(plugin), Arg(&iid), Arg(&out)}},
      {vex::kAddRef, reinterpret_cast<const void*>(v->AddRef), {Arg(plugin)}},
      {vex::kRelease, reinterpret_cast<const void*>(v->Release), {Arg(plugin)}},
      {vex::kReportId, reinterpret_cast<const void*>(v->ReportId), {Arg(&text), Arg(plugin)}},
      {vex::kReportName, reinterpret_cast<const void*>(v->ReportName), {Arg(&text), Arg(plugin)}},
      {vex::kReportVersion, reinterpret_cast<const void*>(v->ReportVersion), {Arg(&text), Arg(plugin)}},
      {vex::kReportDescription,
       reinterpret_cast<const void*>(v->ReportDescription),
       {Arg(&text), Arg(plugin), 0}},
      {vex::kReportEmail, reinterpret_cast<const void*>(v->ReportEmail), {Arg(&text), Arg(plugin)}},
      {vex::kReportHomePage, reinterpret_cast<const void*>(v->ReportHomePage), {Arg(&text), Arg(plugin)}},
      {vex::kReportCopyright, reinterpret_cast<const void*>(v->ReportCopyright), {Arg(&text), Arg(plugin)}},
      {vex::kReportMinHostVersion,
       reinterpret_cast<const void*>(v->ReportMinHostVersion),
       {Arg(&text), Arg(plugin)}},
      {vex::kAttachHost, reinterpret_cast<const void*>(v->AttachHost), {Arg(plugin), Arg(host.get())}},
      {vex::kHandleEvent, reinterpret_cast<const void*>(v->HandleEvent), {Arg(&out), Arg(plugin), 0, 0}},
      {vex::kDetachHost, reinterpret_cast<const void*>(v->DetachHost), {Arg(plugin)}},
  };
  // The called function takes its own arguments off the stack, so a wrong parameter count would
  // leave the caller's stack pointer displaced after the call. One 32-bit argument makes 4 bytes
  // and three make 12.
  for (const Row& row : rows)
    EXPECT_EQ(ArgumentBytesRemoved(row.function, row.arguments), vex::kAddInSlots[row.slot].bytes)
        << vex::kAddInSlots[row.slot].name;
  IZVAddIn* variable = nullptr;
  EXPECT_EQ(ArgumentBytesRemoved(reinterpret_cast<const void*>(library.register_plugin()), {Arg(&variable)}),
            ZV_REGISTER_PLUGIN_BYTES)
      << "RegisterPlugIn";
  variable->lpVtbl->Release(variable);
  // One free is enough for all the Report rows, since each slot releases the text it finds in the
  // location before storing its own.
  SysFreeString(text);
  // Gives back the reference from the QueryInterface row, which takes the count from 2 to 1; the
  // release of plugin below takes it to 0.
  static_cast<IZVAddIn*>(out)->lpVtbl->Release(static_cast<IZVAddIn*>(out));
  plugin->lpVtbl->Release(plugin);
}

TEST(QueryInterface, AnswersForItsTwoInterfacesOnly) {
  vex::PluginLibrary library;
  IZVAddIn* plugin = library.NewObject();
  const GUID unknown_id = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Row {
    const char* name;
    GUID iid;
    HRESULT result;
  };
  const Row rows[] = {{"IZVAddIn", IID_IZVAddIn, S_OK},
                      {"IUnknown", IID_IUnknownStandard, S_OK},
                      {"IZVInterface", IID_IZVInterface, E_NOINTERFACE},
                      {"unknown", unknown_id, E_NOINTERFACE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* out = reinterpret_cast<void*>(0x1234);  // a sentinel that must be cleared
    EXPECT_EQ(plugin->lpVtbl->QueryInterface(plugin, &row.iid, &out), row.result);
    if (row.result == S_OK) {
      EXPECT_EQ(out, plugin) << "the same object";
      // Giving the reference back at once returns the count to 1, so every row starts from the
      // same state and the last Release of the test can expect exactly 0.
      EXPECT_EQ(plugin->lpVtbl->Release(plugin), 1u) << "the count was raised by one";
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // With no place to store the pointer, the call must not raise the count either. The 0 from the
  // Release below would be 1 if it had.
  EXPECT_EQ(plugin->lpVtbl->QueryInterface(plugin, &IID_IZVAddIn, nullptr), E_POINTER);
  EXPECT_EQ(plugin->lpVtbl->Release(plugin), 0u);
}

TEST(References, CountAndTheLastReleaseDropsTheHostOnce) {
  TempDirectory directory;
  vex::PluginLibrary library;
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  EXPECT_EQ(plugin->lpVtbl->AddRef(plugin), 2u);
  EXPECT_EQ(plugin->lpVtbl->Release(plugin), 1u);
  plugin->lpVtbl->AttachHost(plugin, host.get());
  // The 2 is the test's own reference plus the one the plug-in holds. The host starts at 1, the
  // value it must return to once the plug-in lets go.
  EXPECT_EQ(host.references(), 2) << "attach keeps a counted reference";
  plugin->lpVtbl->AttachHost(plugin, host.get());
  EXPECT_EQ(host.references(), 2) << "a second attach replaces the reference";
  // No DetachHost comes before this, so the destruction itself has to let go of the host. Two
  // attaches were made, yet only one reference is due back.
  EXPECT_EQ(plugin->lpVtbl->Release(plugin), 0u);
  EXPECT_EQ(host.references(), 1) << "destroyed while attached: released exactly once";
}

TEST(References, DetachReleasesTheHostAndASecondDetachDoesNothing) {
  TempDirectory directory;
  vex::PluginLibrary library;
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  plugin->lpVtbl->AttachHost(plugin, host.get());
  plugin->lpVtbl->DetachHost(plugin);
  EXPECT_EQ(host.references(), 1);
  // A second release here would take the test's own reference, and the host's count would show 0
  // instead of 1.
  plugin->lpVtbl->DetachHost(plugin);
  EXPECT_EQ(host.references(), 1);
  plugin->lpVtbl->Release(plugin);
  EXPECT_EQ(host.references(), 1);
}

// The host's allocator and copy store to the stack under RunAction just before they
// write the reply, and where the reply shares that place in a page (the low twelve
// bits of its addresses), each of the module's readings of it waits on those stores.
// From the second event on, wherever the host's stack stands, the stack under its
// RunAction and the reply meet nowhere in their pages. The host gives every reply the
// block its last one had; the events run at eight depths an eighth of a page apart,
// so without the module's care some of them meet.
TEST(Events, KeepTheStackUnderTheHostsCallsAwayFromTheReplysPlaceInAPage) {
  constexpr std::uintptr_t kPage = 4096;
  // The stack that the host's calls under RunAction store to, and the reply's bytes
  // that a reading loads (from the aligned block that holds its first unit on).
  constexpr std::uintptr_t kUnderRunAction = 0x200, kReplyRead = 0x100, kBlock = 16;
  TempDirectory directory;
  vex::PluginLibrary library;
  std::vector<vex::PreparedDownload> downloads;
  for (const wchar_t* id : {L"101", L"102", L"103"})
    downloads.push_back({id, std::wstring(L"<info><id>") + id + L"</id><speed>5000</speed></info>"});
  vex::PreparedHost host(L"101 102 103 ", std::move(downloads));
  IZVAddIn* plugin = library.NewObject();
  plugin->lpVtbl->AttachHost(plugin, host.get());
  host.SetMode(vex::PreparedHost::Mode::noted);
  int unused = 0;
  // The shifts are 0, 512, 1024 and so on up to 3584, which makes eight depths that together cover
  // one page.
  for (std::size_t shift = 0; shift < kPage; shift += kPage / 8) {
    // The rule holds only from the second event on, so every depth gets two, and the check after
    // the loop is made once both have run.
    for (int event = 0; event < 2; ++event) {
      host.ClearCounts();
      vex::WithStackShifted(shift, [&] { plugin->lpVtbl->HandleEvent(&unused, plugin, nullptr, nullptr); });
    }
    const auto frame = reinterpret_cast<std::uintptr_t>(host.first_info_frame());
    const auto reply = reinterpret_cast<std::uintptr_t>(host.first_info_reply());
    ASSERT_NE(reply, 0u) << "at a stack " << shift << " bytes deeper, the event asked for no info";
    // Let d be the frame minus the reply, modulo the page. The stores fill the 0x200 bytes under
    // the frame and the reading loads up to 0x100 bytes from the reply, so d must be at least
    // 0x300; the added block also rejects a reply up to 16 bytes above the frame. The limit is
    // 0x310: d = 0x300 gives 0x310 and passes, 0x2FF gives 0x30F and fails, 0xFF8 wraps to 8 and
    // fails. Unsigned subtraction keeps the remainder right when the reply lies above the frame.
    EXPECT_GE((frame - reply + kBlock) % kPage, kUnderRunAction + kReplyRead + kBlock)
        << "at a stack " << shift << " bytes deeper, the reply at " << std::hex << reply % kPage
        << " in its page lies " << (frame - reply) % kPage << " bytes under the host's frame at "
        << frame % kPage;
  }
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->Release(plugin);
}

TEST(RegisterPlugIn, ReplacesWhatTheVariableHeldAndMakesANewObjectEachTime) {
  vex::PluginLibrary library;
  IZVAddIn* first = library.NewObject();
  IZVAddIn* keep = first;
  // The count is now 2, one for variable and one for keep. The register call releases the first
  // and the Release on keep brings it to 0. Because this reference keeps the old object alive, the
  // new one cannot be given the same address, which makes the comparison of the two pointers
  // meaningful.
  first->lpVtbl->AddRef(first);  // our own reference, to watch the count
  IZVAddIn* variable = first;
  library.register_plugin()(&variable);
  ASSERT_NE(variable, nullptr);
  EXPECT_NE(variable, keep) << "two calls give two objects";
  EXPECT_EQ(keep->lpVtbl->Release(keep), 0u) << "the variable's old reference was released";
  EXPECT_EQ(variable->lpVtbl->Release(variable), 0u) << "the new object has exactly one reference";
  library.register_plugin()(nullptr);  // no variable: nothing happens
}

// Calls any slot of this shape through a pointer to a member of the function table. The location
// starts null, so there is no old text to release. The answer belongs to the caller, so it is
// copied into the result before it is freed.
std::wstring Report(IZVAddIn* plugin, void (__stdcall* IZVAddInVtbl::*slot)(HostText*, IZVAddIn*)) {
  BSTR text = nullptr;
  (plugin->lpVtbl->*slot)(&text, plugin);
  std::wstring result(vex::ViewOf(text));
  SysFreeString(text);
  return result;
}

// ReportDescription is absent here because its extra language argument does not fit the slot type
// that Report takes; the next test covers it.
TEST(Identity, AnswersItsConstantTexts) {
  vex::PluginLibrary library;
  IZVAddIn* plugin = library.NewObject();
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportId), L"{7A3C91E2-4B6D-4F08-9E15-C2D84A6F0B37}");
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportName), L"Zentravo Vornis fake");
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportVersion), VEXLORIN_VERSION_WIDE);
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportMinHostVersion), L"5.0.2");
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportEmail), L"vexlorin@example.org");
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportHomePage), L"https://www.example.org/vexlorin/");
  EXPECT_EQ(Report(plugin, &IZVAddInVtbl::ReportCopyright), L"\u00A9 2026 Vexlorin");
  plugin->lpVtbl->Release(plugin);
}

TEST(Identity, DescribesItselfInRussianForThreeLanguagesOnly) {
  vex::PluginLibrary library;
  IZVAddIn* plugin = library.NewObject();
  const std::wstring russian =
      L"Плагин который останавливает закачку если скорость падает ниже установленной и стартует заново через "
      L"установленный интервал времени";
  const std::wstring english = L"Plug-in for fake vornis-service for ZV";
  // Guards the literal itself. A Cyrillic letter is two bytes in UTF-8, so a source file read
  // under a single-byte code page would give a longer text, and the rows below would then fail for
  // a misleading reason.
  ASSERT_EQ(russian.size(), 131u);
  struct Row {
    const wchar_t* language;  // nullptr: the empty text as the null pointer
    // A reference to one of the two strings above, so the rows must not outlive them.
    const std::wstring& expected;
  };
  // The match is exact: a capital letter, or a space before or after the word, is enough to get
  // the English text.
  const Row rows[] = {{L"russian", russian}, {L"ukrainian", russian}, {L"belarusian", russian},
                      {L"Russian", english}, {L" russian", english},  {L"russian ", english},
                      {L"english", english}, {L"", english},          {nullptr, english}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language ? row.language : L"(null)");
    // SysAllocString(L"") gives a real string of length zero, so the last two rows pass both forms
    // of an empty text, the allocated one and the null pointer.
    BSTR language = row.language ? SysAllocString(row.language) : nullptr;
    BSTR text = nullptr;
    plugin->lpVtbl->ReportDescription(&text, plugin, language);
    EXPECT_EQ(std::wstring(vex::ViewOf(text)), row.expected);
    // The plug-in may neither change nor free the language text. It is read again after the call,
    // and the test frees it itself.
    EXPECT_EQ(std::wstring(language ? language : L""), row.language ? row.language : L"")
        << "the argument is lent";
    SysFreeString(text);
    SysFreeString(language);
  }
  plugin->lpVtbl->Release(plugin);
}

TEST(ResultLocations, TheOldTextIsReleasedAndTheNewOneBelongsToTheCaller) {
  vex::PluginLibrary library;
  StringLedger ledger(library.module());
  IZVAddIn* plugin = library.NewObject();
  // Allocated through the ledger so that the plug-in's release of it is counted.
  BSTR text = StringLedger::Allocate(L"old", 3);
  plugin->lpVtbl->ReportName(&text, plugin);
  EXPECT_EQ(std::wstring(text), L"Zentravo Vornis fake");
  // One text is live before the call and one after it: the old one goes and the new one comes. A
  // count of 2 would mean that the old text was leaked.
  EXPECT_EQ(ledger.live(), 1u) << "the old text was released, the new one is live";
  EXPECT_EQ(ledger.bad_frees(), 0u);
  StringLedger::Free(text);
  EXPECT_EQ(ledger.live(), 0u);
  EXPECT_EQ(ledger.bad_frees(), 0u) << "the caller's free was the only one";
  plugin->lpVtbl->ReportId(nullptr, plugin);  // no location: nothing happens
  plugin->lpVtbl->Release(plugin);
}

TEST(ResultLocations, HandleEventNeverWritesItsResult) {
  TempDirectory directory;
  vex::PluginLibrary library;
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  const std::uintptr_t sentinel = 0xC0FFEE;
  // The value is not a valid pointer. Were the slot to treat its location as the Report slots do,
  // by releasing what it finds there, it would act on this number as if it were a text.
  std::uintptr_t result = sentinel;
  plugin->lpVtbl->HandleEvent(&result, plugin, nullptr, nullptr);  // not attached yet
  EXPECT_TRUE(host.requests().empty()) << "no host: nothing is sent";
  plugin->lpVtbl->AttachHost(plugin, host.get());
  BSTR first = SysAllocString(L"kind");
  plugin->lpVtbl->HandleEvent(&result, plugin, first, nullptr);
  EXPECT_EQ(result, sentinel);
  // The event before the attach sent nothing, so this single request comes from the second one.
  EXPECT_EQ(host.Actions(), std::vector<std::wstring>{L"GetDownloadIDsList:3"});
  SysFreeString(first);
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->Release(plugin);
}

// Calls a host should never make get a safe answer, never a crash.
TEST(BadCalls, GetTheSafeForm) {
  TempDirectory directory;
  vex::PluginLibrary library;
  FailureCatcher catcher;
  vex::ScriptedHost host;
  IZVAddIn* plugin = library.NewObject();
  void* out = reinterpret_cast<void*>(0x1234);
  // The output is cleared even though the call fails on the identifier, so a caller that ignores
  // the result does not go on to use the old value.
  EXPECT_EQ(plugin->lpVtbl->QueryInterface(plugin, nullptr, &out), E_POINTER) << "null identifier";
  EXPECT_EQ(out, nullptr);
  plugin->lpVtbl->AttachHost(plugin, nullptr);  // a null host attaches nothing
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
  plugin->lpVtbl->AttachHost(plugin, host.get());
  plugin->lpVtbl->AttachHost(plugin, nullptr);  // and leaves an attached host in place
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
  // Two events have run by now. The one before the attach had no host to ask, so the single entry
  // belongs to the second and shows that the null attach did not displace the host.
  EXPECT_EQ(host.Actions(), std::vector<std::wstring>{L"GetDownloadIDsList:3"});
  plugin->lpVtbl->ReportDescription(nullptr, plugin, nullptr);  // no result location
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);  // after detach: nothing is sent
  EXPECT_EQ(host.Actions().size(), 1u);
  // The texts are narrowed unit by unit for the test's output, which is enough for plain ASCII
  // messages.
  for (const std::wstring& m : catcher.Take()) ADD_FAILURE() << std::string(m.begin(), m.end());
  EXPECT_EQ(plugin->lpVtbl->Release(plugin), 0u);
  // Only the test's own reference is left, so neither the null attaches nor the second detach
  // upset the count.
  EXPECT_EQ(host.references(), 1);
}

TEST(Boundary, AFailureReachesTheHostAsAStructuredExceptionAndTheNextCallWorks) {
  TempDirectory directory;
  vex::PluginLibrary library;
  FailureCatcher catcher;
  vex::ScriptedHost host;
  // The list names one download, 7, and its info carries a speed that is not a number, so the
  // event fails midway, after the host has already answered two requests.
  host.ReplyWith([](const vex::HostRequest& call) -> vex::HostReply {
    if (call.action == L"GetDownloadIDsList") return {L"7 "};
    return {L"<speed>fast</speed>"};
  });
  IZVAddIn* plugin = library.NewObject();
  plugin->lpVtbl->AttachHost(plugin, host.get());
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
  // Take also empties the catcher. The loop after the second event depends on that, as it treats
  // whatever it finds there as a new failure.
  EXPECT_EQ(catcher.Take(), std::vector<std::wstring>{L"'fast' is not a valid integer value"});
  host.ServeSpeeds({9000});
  // Drops the requests of the failed event, so that the list compared below holds only those of
  // the next one.
  host.Forget();
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
  for (const std::wstring& m : catcher.Take()) ADD_FAILURE() << std::string(m.begin(), m.end());
  // Both requests are made again, from the list on, so the failure left nothing in the object that
  // would block or shorten the next event.
  EXPECT_EQ(host.Actions(), (std::vector<std::wstring>{L"GetDownloadIDsList:3", L"GetDownloadInfoByID:11"}));
  plugin->lpVtbl->DetachHost(plugin);
  plugin->lpVtbl->Release(plugin);
}

}  // namespace
}  // namespace vextest

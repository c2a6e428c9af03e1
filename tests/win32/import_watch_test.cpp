// The harness's import watch, through the ledgers that stand in on it: a patch made
// before a watch still gets the module's calls, and the module's GetProcAddress hands
// every live watch's stand-ins to a lookup, by name and by ordinal. The files a module
// names are its own, not those another caller opens beside them.
#include <windows.h>

#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attached_plugin.h"
#include "fault_injector.h"
#include "harness/file_opens.h"
#include "harness/object_ledger.h"
#include "harness/pe_image.h"
#include "harness/string_ledger.h"
#include "screen_spy.h"
#include "temp_dir.h"

namespace vextest {
namespace {

using vex::ObjectKind;
using vex::ObjectLedger;
using vex::Party;
using vex::StringLedger;

// The identity slots make the module's texts: each releases the location's old text
// and stores a new one through the module's imports.
void ReadIdentity(IZVAddIn* plugin) {
  for (auto slot : {plugin->lpVtbl->ReportId, plugin->lpVtbl->ReportName, plugin->lpVtbl->ReportVersion}) {
    BSTR text = nullptr;
    slot(&text, plugin);
    StringLedger::Transfer(text, Party::kHost);
    StringLedger::Free(text);
  }
}

// The module's automation-string allocations, as the fault injector counted them.
int AllocationsCounted(const FaultInjector& counter) {
  int calls = 0;
  for (Call call : {Call::SysAllocString, Call::SysAllocStringLen, Call::SysAllocStringByteLen,
                    Call::SysReAllocString, Call::SysReAllocStringLen})
    calls += counter.calls(call);
  return calls;
}

void ExpectBothSawTheTexts(const StringLedger& ledger, const FaultInjector& counter) {
  EXPECT_GT(AllocationsCounted(counter), 0) << "the injector's count";
  EXPECT_EQ(ledger.module_allocations(), static_cast<std::size_t>(AllocationsCounted(counter)));
  EXPECT_EQ(ledger.live(), 0u);
  EXPECT_EQ(ledger.bad_frees(), 0u);
}

const FaultPlan kCountOnly{kAllocations, 0, Fault::None, 0};

// Whichever patch comes last is the one the module calls; its calls must go on
// through the other. (Patches go back in the opposite order, as scopes end.)
TEST(ImportWatch, TheStringLedgerAndAnotherPatchBothSeeTheModulesTexts) {
  for (const bool ledger_first : {true, false}) {
    SCOPED_TRACE(ledger_first ? "the ledger patched first" : "the ledger patched over the injector");
    AttachedPlugin p;
    const HMODULE module = p.library.module();
    if (ledger_first) {
      const StringLedger ledger(module);
      const FaultInjector counter(module, kCountOnly);
      ReadIdentity(p.plugin);
      ExpectBothSawTheTexts(ledger, counter);
    } else {
      const FaultInjector counter(module, kCountOnly);
      const StringLedger ledger(module);
      ReadIdentity(p.plugin);
      ExpectBothSawTheTexts(ledger, counter);
    }
  }
}

// Vexlorin reads ".\Vexlorin.ini" at AttachHost: a relative name, kept as the full
// path it had then; the file the test writes beside it is nobody's the module named.
TEST(ImportWatch, TheFileOpensKeepTheModulesFilesAndPassItsCallsOn) {
  TempDirectory directory;
  WriteWholeFile(directory.path() + L"\\Vexlorin.ini", "1\r\n5\r\n0\r\n");
  AttachedPlugin p;
  const FaultInjector counter(p.library.module(), {{Call::CreateFileW}, 0, Fault::None, 0});
  vex::FileOpens opens;
  ASSERT_TRUE(opens.Watch(p.library.module()));
  p.Attach();
  WriteWholeFile(directory.path() + L"\\notes.txt", "another program's\r\n");
  p.Detach();
  EXPECT_GT(counter.calls(Call::CreateFileW), 0) << "the module's opens reached the injector under the watch";
  EXPECT_TRUE(opens.Named(directory.path() + L"\\VEXLORIN.INI")) << "the settings file, in any case";
  EXPECT_FALSE(opens.Named(directory.path() + L"\\notes.txt"));
  EXPECT_FALSE(opens.Named(L"Vexlorin.ini")) << "a name is kept as its full path";
}

TEST(ImportWatch, TheObjectLedgerPassesTheModulesCallsOnToAnEarlierPatch) {
  TempDirectory directory;
  AttachedPlugin p;
  const ScreenSpy spy(p.library.module());
  {
    const ObjectLedger ledger(p.library.module());
    p.Attach();
    EXPECT_EQ(spy.contexts_taken(), 1) << "the attach's screen context, seen by the spy under the ledger";
    EXPECT_EQ(ledger.Counts()[static_cast<std::size_t>(ObjectKind::kWindowDc)].objects, 1u)
        << "and booked by the ledger";
    p.Detach();
    EXPECT_EQ(spy.contexts_released(), 1);
  }
  {
    const FaultInjector counter(p.library.module(),
                                {{Call::HeapAlloc, Call::HeapReAlloc}, 0, Fault::None, 0});
    const ObjectLedger ledger(p.library.module());
    p.Attach();
    p.EventWithSpeeds({1000, 2000});
    p.Detach();
    EXPECT_GT(counter.calls(Call::HeapAlloc) + counter.calls(Call::HeapReAlloc), 0)
        << "the heap's calls reached the injector under the ledger";
  }
}

using GetProcAddressProc = FARPROC(WINAPI*)(HMODULE, LPCSTR);

// What the module finds when it looks a function up at run time.
GetProcAddressProc ModulesGetProcAddress(HMODULE module) {
  for (const vex::ImportedModule& imported : vex::PeImage(module).Imports()) {
    for (const vex::ImportedFunction& function : imported.functions) {
      if (function.name && std::string(function.name) == "GetProcAddress")
        return reinterpret_cast<GetProcAddressProc>(*function.entry);
    }
  }
  return nullptr;
}

template <typename Function>
Function LookedUp(GetProcAddressProc look_up, const wchar_t* dll, LPCSTR name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(look_up(GetModuleHandleW(dll), name)));
}

struct LookUpCase {
  const char* name;
  LPCSTR function;  // a name, or an ordinal of oleaut32's
};

const LookUpCase kLookUps[] = {
    {"SysAllocStringLen by name", "SysAllocStringLen"},
    {"SysAllocStringLen by its ordinal", MAKEINTRESOURCEA(4)},
};

TEST(ImportWatch, ALookUpGetsTheStandInOfEveryLiveWatch) {
  vex::PluginLibrary library;
  const StringLedger strings(library.module());
  const GetProcAddressProc look_up = ModulesGetProcAddress(library.module());
  ASSERT_TRUE(look_up) << "the module imports GetProcAddress";
  using AllocateText = BSTR(WINAPI*)(const OLECHAR*, UINT);
  using AllocateBlock = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
  {
    const ObjectLedger objects(library.module());
    for (const LookUpCase& c : kLookUps) {
      SCOPED_TRACE(c.name);
      const std::size_t before = strings.module_allocations();
      BSTR text = LookedUp<AllocateText>(look_up, L"oleaut32.dll", c.function)(L"looked up", 9);
      EXPECT_EQ(strings.module_allocations(), before + 1) << "booked as the module's";
      StringLedger::Transfer(text, Party::kHost);
      StringLedger::Free(text);
    }
    void* block = LookedUp<AllocateBlock>(look_up, L"kernel32.dll", "HeapAlloc")(GetProcessHeap(), 0, 24);
    const std::vector<vex::BookedObject> live = objects.Live();
    ASSERT_EQ(live.size(), 1u) << "the block made through the other watch's stand-in";
    EXPECT_EQ(live[0].handle, reinterpret_cast<std::uintptr_t>(block));
    HeapFree(GetProcessHeap(), 0, block);
    EXPECT_EQ(LookedUp<GetProcAddressProc>(look_up, L"kernel32.dll", "GetProcAddress"), look_up)
        << "GetProcAddress looked up is the watched one";
  }
  const std::size_t before = strings.module_allocations();
  BSTR text = LookedUp<AllocateText>(look_up, L"oleaut32.dll", "SysAllocStringLen")(L"after", 5);
  EXPECT_EQ(strings.module_allocations(), before + 1)
      << "the string ledger still answers once the other has gone";
  StringLedger::Transfer(text, Party::kHost);
  StringLedger::Free(text);
  EXPECT_EQ(strings.live(), 0u);
}

}  // namespace
}  // namespace vextest

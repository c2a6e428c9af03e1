// How the validator tells a fault (validation/probed_plugin.h's Classify) and the
// replies it lays for a plug-in to fault on (validation/paged_reply.h), on the real
// Vexlorin.dll where a fault needs a plug-in: a fault in a function the plug-in called
// is told at the plug-in's call, with the function named, and never as the
// validator's own code; a fault in an image FreeLibrary took away names the plug-in;
// a reply ends where its memory ends, and a released one cannot be read.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness/import_patch.h"
#include "harness/pe_image.h"
#include "harness/string_ledger.h"
#include "validation/paged_reply.h"
#include "validation/probed_plugin.h"
#include "validation/unload_watch.h"

namespace vextest {
namespace {

using vex::UnwoundException;

// A fault of the validator's own code, in a function of this program that the test
// puts in the plug-in's import table as an import watch puts its stand-ins there.
__attribute__((noinline)) void WINAPI StandIn(BSTR) {
  static volatile int used;
  used = used + 1;
}

const void* Address(std::uintptr_t at) {
  return reinterpret_cast<const void*>(at);
}

std::uintptr_t AddressOf(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

// An access violation reading `what` at `at`, with the return addresses above it.
UnwoundException ReadFault(const void* at, std::uintptr_t what, std::vector<const void*> returns) {
  return {EXCEPTION_ACCESS_VIOLATION, 0, at, {0, what}, std::move(returns)};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The plug-in's own calls through its import table: the address after a
// `call [entry]` of the named import, or after a `call` of the linker's stub that
// jumps through the entry, as the return address a call leaves.
std::optional<std::uintptr_t> AfterACallOf(HMODULE module, const char* name) {
  void** entry = nullptr;
  for (const vex::ImportedModule& imported : vex::PeImage(module).Imports()) {
    for (const vex::ImportedFunction& function : imported.functions) {
      if (function.name && std::strcmp(function.name, name) == 0) entry = function.entry;
    }
  }
  if (!entry) return std::nullopt;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_NT_HEADERS32& headers = vex::PeImage(module).Headers();
  const unsigned char* code = base + headers.OptionalHeader.BaseOfCode;
  const std::size_t size = headers.OptionalHeader.SizeOfCode;
  const auto wanted = static_cast<std::uint32_t>(AddressOf(entry));
  const auto word_at = [](const unsigned char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  const auto jumps_through_entry = [&](const unsigned char* stub) {
    return stub >= code && stub + 6 <= code + size && stub[0] == 0xFF && stub[1] == 0x25 &&
           word_at(stub + 2) == wanted;
  };
  for (std::size_t at = 0; at + 6 <= size; ++at) {
    if (code[at] == 0xFF && code[at + 1] == 0x15 && word_at(code + at + 2) == wanted)
      return AddressOf(code + at + 6);
    if (code[at] == 0xE8 &&
        jumps_through_entry(code + at + 5 + static_cast<std::int32_t>(word_at(code + at + 1))))
      return AddressOf(code + at + 5);
  }
  return std::nullopt;
}

std::string Offset(HMODULE module, std::uintptr_t at) {
  char text[16];
  std::snprintf(text, sizeof text, "+0x%X", static_cast<unsigned>(at - AddressOf(module)));
  return text;
}

class PluginFault : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(L"Vexlorin.dll");
    ASSERT_TRUE(module_);
    vex::validate::KnowPluginImage(module_);
  }
  void TearDown() override {
    if (!module_) return;
    const vex::validate::UnloadWatch watch(module_);
    FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

// The words above a fault hold return addresses of earlier calls too, left in room a
// frame did not use: the call that led to the fault is the one into the module that
// faulted.
TEST_F(PluginFault, AFaultInAStandInIsToldAtThePluginsCallWithTheFunctionNamed) {
  const std::optional<std::uintptr_t> free_call = AfterACallOf(module_, "SysFreeString");
  const std::optional<std::uintptr_t> time_call = AfterACallOf(module_, "GetLocalTime");
  ASSERT_TRUE(free_call && time_call);
  const vex::ImportPatch patch(module_, "SysFreeString", reinterpret_cast<const void*>(&StandIn));
  const vex::validate::Escape escape = vex::validate::Classify(
      ReadFault(reinterpret_cast<const void*>(&StandIn), 0, {Address(*time_call), Address(*free_call)}));
  EXPECT_EQ(escape.description, "SysFreeString, called from Vexlorin.dll" + Offset(module_, *free_call) +
                                    ", faulted: an access violation reading 0x00000000 (0xC0000005)");
  EXPECT_FALSE(Has(escape.description, ".exe")) << escape.description;
}

TEST_F(PluginFault, AFaultInASystemDllIsToldWhereItHappenedAndAtThePluginsCall) {
  const std::optional<std::uintptr_t> copy_call = AfterACallOf(module_, "memcpy");
  ASSERT_TRUE(copy_call);
  const HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
  const void* inside = reinterpret_cast<const char*>(GetProcAddress(runtime, "memcpy")) + 16;
  const vex::validate::Escape escape =
      vex::validate::Classify(ReadFault(inside, 0x1000, {Address(*copy_call)}));
  EXPECT_TRUE(Has(escape.description, "an access violation reading 0x00001000 (0xC0000005) at msvcrt.dll+0x"))
      << escape.description;
  EXPECT_TRUE(Has(escape.description, ", in memcpy, called from Vexlorin.dll" + Offset(module_, *copy_call)))
      << escape.description;
  EXPECT_EQ(escape.place, escape.description.substr(escape.description.find(" at ") + 4));
}

TEST_F(PluginFault, AFaultInTheUnloadedImageNamesThePlugin) {
  const std::uintptr_t base = AddressOf(module_);
  {
    const vex::validate::UnloadWatch watch(module_);
    ASSERT_TRUE(FreeLibrary(module_));
  }
  module_ = nullptr;
  ASSERT_FALSE(GetModuleHandleW(L"Vexlorin.dll"));
  const UnwoundException executed{
      EXCEPTION_ACCESS_VIOLATION, 0, Address(base + 0x1234), {8, base + 0x1234}, {}};
  EXPECT_TRUE(Has(vex::validate::Classify(executed).description, " at Vexlorin.dll+0x1234 (unloaded)"))
      << vex::validate::Classify(executed).description;
}

// --- The replies laid on pages of their own

std::size_t PageSize() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
}

bool Readable(const void* at) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(at, &region, sizeof region) != sizeof region) return false;
  return region.State == MEM_COMMIT && !(region.Protect & (PAGE_NOACCESS | PAGE_GUARD));
}

TEST(PagedReply, EndsOnAPageBoundaryWithNothingReadableAfterItsZero) {
  for (const std::size_t length : {0u, 1u, 2u, 2045u, 2046u, 2047u, 2048u, 5000u}) {
    SCOPED_TRACE(length);
    const std::wstring text(length, L'7');
    const HostText reply = vex::validate::LayPagedReply(text, "GetDownloadIDsList(\"3\")");
    const auto* end = reinterpret_cast<const char*>(reply) + (length + 1) * sizeof(wchar_t);
    EXPECT_EQ(AddressOf(end) % PageSize(), 0u);
    EXPECT_FALSE(Readable(end));
    EXPECT_TRUE(Readable(end - 1));
    EXPECT_EQ(SysStringLen(reply), length);
    EXPECT_EQ(std::wstring(reply, length), text);
    EXPECT_EQ(reply[length], L'\0');
  }
}

// A fault that left a call, as the probe hands it over.
vex::validate::CallResult Faulted(const void* address, bool wrote) {
  vex::validate::CallResult call;
  call.escape = vex::validate::Classify({EXCEPTION_ACCESS_VIOLATION,
                                         0,
                                         reinterpret_cast<const void*>(&StandIn),
                                         {wrote ? 1u : 0u, AddressOf(address)},
                                         {}});
  return call;
}

TEST(PagedReply, AReadPastItsZeroIsToldByTheByte) {
  const HostText reply = vex::validate::LayPagedReply(L"OK", "StopAll()");
  const std::optional<std::string> told =
      vex::validate::PagedReplyFault(Faulted(reply + 3, false), "HandleEvent");
  ASSERT_TRUE(told);
  EXPECT_TRUE(Has(
      *told, "HandleEvent read past the end of the reply to StopAll(): byte 1 after its terminating zero"))
      << *told;
}

TEST(PagedReply, AReleasedReplyIsPoisoned) {
  const vex::StringLedger ledger(vex::StringLedger::BooksOnly{}, true);
  const HostText reply = vex::validate::LayPagedReply(std::wstring(3000, L'1'), "GetDownloadIDsList(\"3\")");
  ASSERT_TRUE(Readable(reply));
  vex::StringLedger::Transfer(reply, vex::Party::kModule);
  vex::StringLedger::Free(reply);
  EXPECT_FALSE(Readable(reply));
  EXPECT_FALSE(Readable(reinterpret_cast<const char*>(reply) - sizeof(DWORD)));
  const std::optional<std::string> told =
      vex::validate::PagedReplyFault(Faulted(reply + 10, false), "HandleEvent");
  ASSERT_TRUE(told);
  EXPECT_TRUE(Has(*told, "HandleEvent read the reply to GetDownloadIDsList(\"3\")")) << *told;
  EXPECT_TRUE(Has(*told, "released")) << *told;
}

}  // namespace
}  // namespace vextest

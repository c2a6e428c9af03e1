// The IUnknown part that zvhost, the fake host and the benchmark's host share
// (host/host_object.h), through the fake host: what a module may ask of a host's
// interface, and what the owner reads back.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/scripted_host.h"
#include "win/unique.h"

namespace vextest {
namespace {

TEST(HostObject, AnswersForItsInterfaceAndIUnknownOnly) {
  vex::ScriptedHost host;
  IZVInterface* iface = host.get();
  const GUID unknown_id = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Row {
    const char* name;
    const GUID* iid;
    HRESULT result;
  };
  const Row rows[] = {{"IZVInterface", &IID_IZVInterface, S_OK},
                      {"IUnknown", &IID_IUnknownStandard, S_OK},
                      {"IZVAddIn", &IID_IZVAddIn, E_NOINTERFACE},
                      {"unknown", &unknown_id, E_NOINTERFACE},
                      {"null identifier", nullptr, E_NOINTERFACE}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* out = reinterpret_cast<void*>(0x1234);  // a sentinel that must be replaced
    EXPECT_EQ(iface->lpVtbl->QueryInterface(iface, row.iid, &out), row.result);
    const bool answered = row.result == S_OK;
    EXPECT_EQ(out, answered ? iface : nullptr);
    EXPECT_EQ(host.references(), answered ? 2 : 1) << "a reference comes only with an answer";
    if (answered) iface->lpVtbl->Release(iface);
  }
  EXPECT_EQ(iface->lpVtbl->QueryInterface(iface, &IID_IZVInterface, nullptr), E_POINTER);
  EXPECT_EQ(host.references(), 1);
}

// The count is the owner's to read: the last Release destroys nothing, so a module
// that releases once too often shows as a count below the owner's own.
TEST(HostObject, CountsReferencesAndOutlivesTheLastRelease) {
  vex::ScriptedHost host;
  IZVInterface* iface = host.get();
  EXPECT_EQ(host.references(), 1) << "the owner's own";
  EXPECT_EQ(iface->lpVtbl->AddRef(iface), 2u);
  EXPECT_EQ(iface->lpVtbl->AddRef(iface), 3u);
  EXPECT_EQ(iface->lpVtbl->Release(iface), 2u);
  EXPECT_EQ(iface->lpVtbl->Release(iface), 1u);
  EXPECT_EQ(iface->lpVtbl->Release(iface), 0u);
  EXPECT_EQ(host.references(), 0);
  EXPECT_TRUE(host.Actions().empty()) << "the object is still there";
}

// Every host of one kind shares one table; each interface pointer reaches its own host.
TEST(HostObject, RunActionReachesTheHostBehindTheInterface) {
  vex::ScriptedHost first, second;
  EXPECT_EQ(first.get()->lpVtbl, second.get()->lpVtbl);
  vex::unique_bstr action(SysAllocString(L"StopAll"));
  vex::unique_bstr reply;
  second.get()->lpVtbl->RunAction(reply.address(), second.get(), action.get(), nullptr);
  EXPECT_TRUE(first.Actions().empty());
  EXPECT_EQ(second.Actions(), std::vector<std::wstring>{L"StopAll"});
}

}  // namespace
}  // namespace vextest

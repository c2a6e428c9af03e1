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

// A count cannot tell which reference a module lost sight of; the books say how each
// came: an answer of QueryInterface by its identifier, an AddRef, and none for a
// question turned down, nor for the owner's own reference.
TEST(HostObject, BooksHowTheModulesReferencesCameAndWent) {
  vex::ScriptedHost host;
  IZVInterface* iface = host.get();
  void* out = nullptr;
  iface->lpVtbl->QueryInterface(iface, &IID_IUnknownStandard, &out);
  iface->lpVtbl->QueryInterface(iface, &IID_IUnknownStandard, &out);
  iface->lpVtbl->QueryInterface(iface, &IID_IZVInterface, &out);
  iface->lpVtbl->QueryInterface(iface, &IID_IZVAddIn, &out);
  iface->lpVtbl->AddRef(iface);
  iface->lpVtbl->Release(iface);
  host.DropOwnReference();
  const vex::ScriptedHost::ReferenceCalls calls = host.reference_calls();
  EXPECT_EQ(calls.queried_unknown, 2);
  EXPECT_EQ(calls.queried_interface, 1);
  EXPECT_EQ(calls.add_ref, 1);
  EXPECT_EQ(calls.release, 1);
  EXPECT_EQ(host.module_references(), 3) << "every answer of QueryInterface is counted";
}

// Once the count reaches zero the interface serves nothing and counts nothing: each
// call is noted, by slot, for the owner to tell, and none reaches the host.
TEST(HostObject, ACallThroughAReleasedInterfaceIsNotedAndNotServed) {
  struct Row {
    const char* name;
    bool owner_lets_go;  // the owner's own reference goes first, the module's after
    LONG module_references;
  };
  for (const Row& row : {Row{"the module releases once too often", false, -1},
                         Row{"the owner lets go, then the module", true, 0}}) {
    SCOPED_TRACE(row.name);
    vex::ScriptedHost host;
    IZVInterface* iface = host.get();
    iface->lpVtbl->AddRef(iface);
    if (row.owner_lets_go) host.DropOwnReference();
    iface->lpVtbl->Release(iface);
    if (!row.owner_lets_go) iface->lpVtbl->Release(iface);
    ASSERT_TRUE(host.released());
    EXPECT_EQ(host.module_references(), row.module_references);
    vex::unique_bstr action(SysAllocString(L"StopAll"));
    vex::unique_bstr reply;
    void* out = reinterpret_cast<void*>(0x1234);
    iface->lpVtbl->RunAction(reply.address(), iface, action.get(), nullptr);
    EXPECT_EQ(iface->lpVtbl->QueryInterface(iface, &IID_IZVInterface, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(iface->lpVtbl->AddRef(iface), 0u);
    EXPECT_EQ(iface->lpVtbl->Release(iface), 0u);
    EXPECT_TRUE(host.Actions().empty()) << "the host served a released interface";
    EXPECT_EQ(host.references(), 0) << "a released interface counted";
    EXPECT_EQ(host.CallsAfterRelease(),
              (std::vector<std::string>{"RunAction", "QueryInterface", "AddRef", "Release"}));
  }
}

// The owner lends its reference for a call and lets it go after; lent again, a
// released interface serves again.
TEST(HostObject, AnOwnerThatLendsItsReferenceRevivesAReleasedInterface) {
  vex::ScriptedHost host;
  IZVInterface* iface = host.get();
  host.DropOwnReference();
  EXPECT_TRUE(host.released()) << "nobody holds it";
  host.TakeOwnReference();
  EXPECT_FALSE(host.released());
  EXPECT_EQ(iface->lpVtbl->AddRef(iface), 2u);
  host.DropOwnReference();
  EXPECT_EQ(host.module_references(), 1);
  EXPECT_FALSE(host.released()) << "the module's reference keeps it";
  vex::unique_bstr action(SysAllocString(L"StartAll"));
  vex::unique_bstr reply;
  iface->lpVtbl->RunAction(reply.address(), iface, action.get(), nullptr);
  EXPECT_EQ(host.Actions(), std::vector<std::wstring>{L"StartAll"});
  EXPECT_TRUE(host.CallsAfterRelease().empty());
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

// The object's life and its calling convention: register, iunknown, stack, attach,
// bad-calls.
#include <windows.h>

#include <utility>
#include <vector>

#include "harness/stack_probe.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/checking_host.h"
#include "validation/display.h"
#include "validation/log_text.h"
#include "validation/paged_reply.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

// --- register

// An object of the validator's own in the variable RegisterPlugIn is given: the
// plug-in must release it once and call nothing else of it.
struct Decoy {
  // Must stay the first member: DecoyOf turns the interface pointer the plug-in calls with
  // straight into a Decoy pointer, which holds only while both have the same address.
  IZVAddIn iface;
  // Counts calls, not references: the one reference the variable holds from the start is in
  // neither counter, so AddRef, Release and the check itself each add it as a 1.
  LONG add_refs = 0;
  LONG releases = 0;
  int other_calls = 0;
};

Decoy* DecoyOf(void* self) {
  return static_cast<Decoy*>(self);
}

HRESULT __stdcall DecoyQueryInterface(IZVAddIn* self, const GUID*, void** out) {
  // Refuses every identifier, so no reference to the decoy can be gained this way and the two
  // counters tell the whole story.
  ++DecoyOf(self)->other_calls;
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
ULONG __stdcall DecoyAddRef(IZVAddIn* self) {
  return static_cast<ULONG>(++DecoyOf(self)->add_refs + 1);
}
ULONG __stdcall DecoyRelease(IZVAddIn* self) {
  // The first Release with no AddRef before it answers 1 + 0 - 1 = 0; after one AddRef it answers
  // 1. Nothing is freed at 0, since the decoy is a local of CheckRegister, which reads the
  // counters afterwards.
  return static_cast<ULONG>(1 + DecoyOf(self)->add_refs - ++DecoyOf(self)->releases);
}
// The result location comes ahead of the object pointer, so self is the second parameter here, as
// in DecoyDescription and DecoyEvent. Taking the first for the object would count into the
// caller's memory.
void __stdcall DecoyText(HostText*, IZVAddIn* self) {
  ++DecoyOf(self)->other_calls;
}
void __stdcall DecoyDescription(HostText*, IZVAddIn* self, HostText) {
  ++DecoyOf(self)->other_calls;
}
void __stdcall DecoyAttach(IZVAddIn* self, IZVInterface*) {
  ++DecoyOf(self)->other_calls;
}
void __stdcall DecoyConfigure(IZVAddIn* self, HostText) {
  ++DecoyOf(self)->other_calls;
}
void __stdcall DecoyDetach(IZVAddIn* self) {
  ++DecoyOf(self)->other_calls;
}
void __stdcall DecoyEvent(void*, IZVAddIn* self, HostText, HostText) {
  ++DecoyOf(self)->other_calls;
}

// The order is the interface's slot order, and each function must match its slot's parameters,
// since a stdcall function takes its own arguments off the stack. DecoyText stands in seven slots
// that share one signature.
const IZVAddInVtbl kDecoyTable = {DecoyQueryInterface, DecoyAddRef, DecoyRelease,     DecoyText,
                                  DecoyText,           DecoyText,   DecoyDescription, DecoyText,
                                  DecoyText,           DecoyText,   DecoyText,        DecoyAttach,
                                  DecoyConfigure,      DecoyDetach, DecoyEvent};

// The count a reference stands at, from what AddRef and Release answer; whether
// they answered as they should.
bool ExpectCount(ProbedPlugin& plugin, IZVAddIn* object, std::uint32_t count, const std::string& after,
                 Findings& findings) {
  const CallResult up = plugin.Call(object, kAddRef);
  ExpectNoEscape(up, "AddRef");
  const CallResult down = plugin.Call(object, kRelease);
  ExpectNoEscape(down, "Release");
  if (up.value != count + 1 || down.value != count) {
    findings.Add(after + " AddRef answered " + std::to_string(up.value) + " and Release " +
                 std::to_string(down.value) + "; with " + std::to_string(count) + " reference" +
                 (count == 1 ? "" : "s") + " they answer " + std::to_string(count + 1) + " and " +
                 std::to_string(count) +
                 ": AddRef and Release answer the count they leave, kept with InterlockedIncrement and "
                 "InterlockedDecrement, and QueryInterface counts each reference it hands out");
    return false;
  }
  return true;
}

}  // namespace

Outcome CheckRegister(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  Findings findings;
  PluginSession first(plugin);
  ExpectCount(plugin, first.object(), 1, "after RegisterPlugIn", findings);
  PluginSession second(plugin);
  if (second.object() == first.object())
    findings.Add("two RegisterPlugIn calls handed back the same object; each call makes a new one");

  Decoy decoy{{&kDecoyTable}};
  IZVAddIn* variable = &decoy.iface;
  ExpectNoEscape(plugin.Register(&variable), "RegisterPlugIn");
  if (decoy.releases != 1 + decoy.add_refs) {
    findings.Add("the reference the variable held before was released " + std::to_string(decoy.releases) +
                 " times (AddRef " + std::to_string(decoy.add_refs) +
                 "); RegisterPlugIn releases it once, and the object it belongs to is the host's");
  }
  if (decoy.other_calls)
    findings.Add("RegisterPlugIn called the old reference's other slots; it may only release it");
  if (!variable || variable == &decoy.iface)
    findings.Add("RegisterPlugIn left the old reference in the variable; it stores the new object there");

  ExpectNoEscape(plugin.Register(nullptr), "RegisterPlugIn(NULL)");

  auto expect_last = [&findings](const CallResult& last) {
    if (last.value != 0)
      findings.Add("the last Release answered " + std::to_string(last.value) +
                   ", not 0; the last Release destroys the object and answers 0");
  };
  expect_last(first.Release());
  expect_last(second.Release());
  if (variable && variable != &decoy.iface) {
    const CallResult last = plugin.Call(variable, kRelease);
    ExpectNoEscape(last, "Release");
    expect_last(last);
  }
  return findings.Verdict();
}

// --- iunknown

namespace {

// An identifier nobody implements. (IDispatch and their kin are left out: a plug-in
// object may implement more interfaces than these two.)
constexpr GUID kUnknownId = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

struct Identifier {
  const char* name;
  const GUID* id;
};

// What hosts and the COM runtime ask any object for, whatever it is: an answer of
// S_OK must come with an interface pointer, or the host calls through null.
constexpr GUID kIDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kIPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
constexpr GUID kIProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr GUID kIAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
const Identifier kWellKnown[] = {{"IDispatch", &kIDispatch},
                                 {"IMarshal", &kIMarshal},
                                 {"IPersist", &kIPersist},
                                 {"ISupportErrorInfo", &kISupportErrorInfo},
                                 {"IProvideClassInfo", &kIProvideClassInfo},
                                 {"IAgileObject", &kIAgileObject}};

// Put in an out location before a call, so that one the plug-in left untouched can be told from
// one it set to null.
void* const kSentinel = reinterpret_cast<void*>(0x5E17F00D);

std::string HresultText(std::uint32_t result) {
  if (result == static_cast<std::uint32_t>(S_OK)) return "S_OK";
  if (result == static_cast<std::uint32_t>(E_NOINTERFACE)) return "E_NOINTERFACE";
  return Hex(result);
}

// The count must stay right under many threads at once.
struct Hammer {
  // One Hammer on the stack of ExpectAtomicCount serves all the threads, which only read it; it
  // must outlive them.
  IZVAddIn* object;
  int rounds;
};

// Together 8 * 20000 = 160000 AddRefs and as many Releases. Each thread takes one handle in a
// single WaitForMultipleObjects call, which accepts at most 64.
constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// Calls the slots through CallProbed directly, not through the ProbedPlugin the other checks use.
// The answers are dropped: with other threads counting at the same time, no single value can be
// expected.
DWORD WINAPI HammerCount(void* context) {
  const Hammer& hammer = *static_cast<const Hammer*>(context);
  const void* add_ref = reinterpret_cast<const void*>(hammer.object->lpVtbl->AddRef);
  const void* release = reinterpret_cast<const void*>(hammer.object->lpVtbl->Release);
  // All of a thread's references are taken before any is dropped, so no thread gives back one it
  // has not taken.
  for (int i = 0; i < hammer.rounds; ++i) CallProbed(add_ref, {Arg(hammer.object)});
  for (int i = 0; i < hammer.rounds; ++i) CallProbed(release, {Arg(hammer.object)});
  return 0;
}

// Expects a count of 1 on entry and leaves 1 behind. Its own AddRef makes 2, and the threads' work
// cancels out, so 2 must stand at the end; an update lost between threads shows as another number.
void ExpectAtomicCount(ProbedPlugin& plugin, IZVAddIn* object, Findings& findings) {
  // One reference of our own keeps the object alive whatever the count does.
  ExpectNoEscape(plugin.Call(object, kAddRef), "AddRef");
  Hammer hammer{object, kRounds};
  std::vector<unique_handle> threads;
  std::vector<HANDLE> waited;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(CreateThread(nullptr, 0, HammerCount, &hammer, 0, nullptr));
    // A thread that did not start has a null handle, and one such handle would make the whole wait
    // fail at once, with other threads still counting. The sum is not upset by its absence, as
    // each thread balances itself.
    if (threads.back()) waited.push_back(threads.back().get());
  }
  // Waits for every thread, because the count means something only when nobody changes it, and
  // because the threads read hammer from this stack frame.
  WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), TRUE, INFINITE);
  Log().Line(std::to_string(kThreads) + " threads took and dropped " + std::to_string(kRounds) +
             " references each");
  ExpectCount(plugin, object, 2,
              "after " + std::to_string(kThreads) + " threads each took and dropped " +
                  std::to_string(kRounds) + " references,",
              findings);
  ExpectNoEscape(plugin.Call(object, kRelease), "Release");
}

}  // namespace

namespace {

// An object may implement any of them; whatever it answers must be whole: S_OK with
// a pointer (whose reference is given back here), or a failure with a null out
// location.
void ExpectWholeAnswers(ProbedPlugin& plugin, IZVAddIn* object, Findings& findings) {
  for (const Identifier& id : kWellKnown) {
    void* out = kSentinel;
    const std::string asked = std::string("QueryInterface(") + id.name + ")";
    const CallResult call = plugin.Call(object, kQueryInterface, {Arg(id.id), Arg(&out)});
    ExpectNoEscape(call, asked);
    const bool succeeded = SUCCEEDED(static_cast<HRESULT>(call.value));
    if (succeeded && (!out || out == kSentinel)) {
      findings.Add(asked + " answered " + HresultText(call.value) + " with " + Hex(out) +
                       ": a host that asks for it calls through that pointer; an interface the object does "
                       "not implement gets E_NOINTERFACE and a null out location",
                   Severity::kHarm);
    } else if (!succeeded && out) {
      findings.Add(asked + " answered " + HresultText(call.value) + " and left " + Hex(out) +
                   " in the out location; a failed QueryInterface stores null there");
    } else if (succeeded) {
      plugin.Call(static_cast<IZVAddIn*>(out), kRelease);
    }
  }
}

}  // namespace

Outcome CheckIUnknown(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  Findings findings;
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  const Identifier answered[] = {{"IZVAddIn", &IID_IZVAddIn}, {"IUnknown", &IID_IUnknownStandard}};
  for (const Identifier& id : answered) {
    void* out = kSentinel;
    const CallResult call = plugin.Call(object, kQueryInterface, {Arg(id.id), Arg(&out)});
    ExpectNoEscape(call, std::string("QueryInterface(") + id.name + ")");
    const std::string asked = std::string("QueryInterface(") + id.name + ")";
    if (call.value != static_cast<std::uint32_t>(S_OK) || out != object) {
      findings.Add(asked + " answered " + HresultText(call.value) + " with " + Hex(out) +
                   "; it answers S_OK with the interface pointer it was asked on, " + Hex(object));
      continue;
    }
    // A reference that was not counted is not given back: that would end the object.
    if (ExpectCount(plugin, object, 2, asked + " handed out a reference, and then", findings))
      ExpectNoEscape(plugin.Call(object, kRelease), "Release");
  }
  const Identifier refused[] = {{"IZVInterface", &IID_IZVInterface},
                                {"an identifier nobody uses", &kUnknownId}};
  for (const Identifier& id : refused) {
    void* out = kSentinel;
    const CallResult call = plugin.Call(object, kQueryInterface, {Arg(id.id), Arg(&out)});
    ExpectNoEscape(call, std::string("QueryInterface(") + id.name + ")");
    if (call.value != static_cast<std::uint32_t>(E_NOINTERFACE) || out != nullptr) {
      findings.Add(
          std::string("QueryInterface(") + id.name + ") answered " + HresultText(call.value) + " with " +
          Hex(out) +
          "; an identifier the object does not implement gets E_NOINTERFACE and a null out location");
    }
    if (call.value == static_cast<std::uint32_t>(S_OK) && out && out != kSentinel)
      plugin.Call(static_cast<IZVAddIn*>(out), kRelease);
  }
  ExpectWholeAnswers(plugin, object, findings);
  // The counts each call answers, one step at a time.
  for (std::uint32_t expected = 2; expected <= 4; ++expected) {
    const CallResult up = plugin.Call(object, kAddRef);
    if (up.value != expected)
      findings.Add("AddRef answered " + std::to_string(up.value) + " where the count became " +
                   std::to_string(expected) + "; AddRef answers the count it leaves");
  }
  for (std::uint32_t expected = 3; expected >= 1; --expected) {
    const CallResult down = plugin.Call(object, kRelease);
    if (down.value != expected)
      findings.Add("Release answered " + std::to_string(down.value) + " where the count became " +
                   std::to_string(expected) + "; Release answers the count it leaves");
  }
  ExpectAtomicCount(plugin, object, findings);
  session.Release();
  return findings.Verdict();
}

// --- stack

Outcome CheckStack(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  CheckingHost host;
  host.ServeSpeeds({4000});
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  void* out = nullptr;
  HostText text = nullptr;
  HostText language = LendText(L"english");
  std::uintptr_t event_result = 0;
  // Whatever the object's counting does, these calls must not end it: the
  // reference QueryInterface hands out is kept.
  plugin.Call(object, kQueryInterface, {Arg(&IID_IZVAddIn), Arg(&out)});
  plugin.Call(object, kAddRef);
  plugin.Call(object, kRelease);
  for (const int slot : kTextSlots) {
    plugin.CallWithResult(&text, object, slot,
                          slot == kReportDescription ? std::initializer_list<std::uint32_t>{Arg(language)}
                                                     : std::initializer_list<std::uint32_t>{});
  }
  session.TryAttach(host);
  plugin.CallWithResult(&event_result, object, kHandleEvent, {0, 0});
  if (CanShowWindows()) {
    ConfigureAndClose(plugin, object, nullptr);
  } else {
    Log().Line("Configure not called: no display");
  }
  plugin.Call(object, kDetachHost);
  session.TryRelease();
  if (text) {
    StringLedger::Transfer(text, Party::kHost);
    StringLedger::Free(text);
  }
  StringLedger::Free(language);
  Findings findings;
  for (const std::string& finding : plugin.stack_findings()) {
    findings.Add(finding +
                 ": the host's stack is left that far off after every such call; declare the slot __stdcall "
                 "with the header's parameters, the result location first");
  }
  return findings.Verdict(CanShowWindows() ? "" : "Configure not measured: no display");
}

// --- attach

namespace {

const char* const kServeTheLastHost =
    "a plug-in serves the host of its last AttachHost, not a pointer it kept from an earlier one, and marks "
    "itself detached at DetachHost only";
const char* const kReleaseAtDetach = "DetachHost releases the reference AttachHost took";

std::string References(LONG count) {
  return Counted(static_cast<std::size_t>(count), "reference", "references");
}

// What the plug-in called through a host after it had released its last reference
// to it, during one call: the calls noted since the last look.
class ReleasedHostWatch {
 public:
  // Keeps a reference, so the host must outlive the watch; the blocks below declare the host
  // first, which destroys it last.
  explicit ReleasedHostWatch(const CheckingHost& host) : host_(host) {}

  // Slot names of the calls since the last look, "" when there were none.
  std::string Since() {
    const std::vector<std::string> calls = host_.CallsAfterRelease();
    std::string named;
    // Starts at the mark of the last look, so a call is told once, under the step that made it. If
    // the first look finds one Release, it returns that name and moves the mark to 1; a next look
    // with nothing new returns an empty text.
    for (std::size_t i = seen_; i < calls.size(); ++i) named += (named.empty() ? "" : ", ") + calls[i];
    const LONG all = host_.calls_after_release();
    // The total is a separate counter and may have grown with no new name in the list; such calls
    // are still reported, only without their names.
    if (named.empty() && all > static_cast<LONG>(seen_)) named = "its slots";
    seen_ = static_cast<std::size_t>(all);
    return named;
  }

  void Expect(const std::string& during, Findings& findings) {
    const std::string called = Since();
    if (!called.empty()) {
      findings.Add(
          during + " called " + called +
              " through the host after releasing its last reference to it; a host may be gone by then, so "
              "release it after the last call through it, and forget the pointer",
          Severity::kHarm);
    }
  }

 private:
  const CheckingHost& host_;
  std::size_t seen_ = 0;
};

// What follows "the plug-in still holds N references to the host" where some of
// the references came from QueryInterface, which a plug-in easily takes for a plain
// pointer: how many came each way and how many went.
std::string ReferencesQueried(const CheckingHost& host) {
  const CheckingHost::ReferenceCalls calls = host.reference_calls();
  const LONG queried = calls.queried_interface + calls.queried_unknown;
  if (queried == 0) return "";
  std::string ways = std::to_string(calls.add_ref) + " by AddRef";
  for (const auto& [count, name] :
       {std::pair{calls.queried_interface, "IZVInterface"}, std::pair{calls.queried_unknown, "IUnknown"}}) {
    if (count) ways += ", " + std::to_string(count) + " answered by QueryInterface(" + name + ")";
  }
  return ": it took " + std::to_string(calls.add_ref + queried) + " (" + ways + ") and released " +
         std::to_string(calls.release) +
         "; every S_OK of QueryInterface hands out a counted reference, which the caller gives back with "
         "Release as it does AddRef's: release the pointer QueryInterface stored once done with it, in "
         "DetachHost at the latest";
}

// The mend that follows "the plug-in still holds N references to the host": how the
// references came where QueryInterface handed some out, else MEND.
std::string HeldReferencesMend(const CheckingHost& host, const std::string& mend) {
  const std::string queried = ReferencesQueried(host);
  return queried.empty() ? "; " + mend : queried;
}

// A host whose replies lie on pages of their own (validation/paged_reply.h), where
// the ledger sees every free, named by the session they were given in: a reply of
// one session that the plug-in kept by its address and reads in the next faults
// there.
class SessionHost : public CheckingHost {
 public:
  explicit SessionHost(bool paged) : paged_(paged) {}
  void BeginSession(std::string session) { session_ = std::move(session); }

 private:
  HostText MakeReply(const std::wstring& text, const HostRequest& request) override {
    if (!paged_) return CheckingHost::MakeReply(text, request);
    return LayPagedReply(
        text, Utf8(request.action) + "(" + (request.parameters ? ShortQuoted(*request.parameters) : "") +
                  ") (request " + std::to_string(request.number + 1) + " of an event of " + session_ + ")");
  }

  bool paged_;
  std::string session_ = "the first session";
};

// Two hosts, each watched for the calls made through it once released.
struct TwoHosts {
  explicit TwoHosts(bool paged) : first(paged), second(paged) {}
  SessionHost first;
  SessionHost second;
  ReleasedHostWatch first_released{first};
  ReleasedHostWatch second_released{second};
};

// One event against three fast downloads; returns the requests the host got. A read
// of a reply released in an earlier session is a text kept across DetachHost; a read
// past a reply's end is the hosts check's to tell.
std::size_t RequestsOfAnEvent(ProbedPlugin& plugin, IZVAddIn* object, CheckingHost& host,
                              const char* after = nullptr) {
  host.ServeSpeeds({4000, 3000, 2000});
  host.BeginEvent();
  const std::size_t before = host.requests().size();
  std::uintptr_t untouched = 0;
  const CallResult call = plugin.CallWithResult(&untouched, object, kHandleEvent, {0, 0});
  if (after && FaultedOnReleasedReply(call)) {
    throw CheckFailure(std::string(after) + ", a text of the session before kept across it: " +
                       PagedReplyFault(call, "HandleEvent").value_or(""));
  }
  if (!PagedReplyFault(call, "HandleEvent")) ExpectNoEscape(call, "HandleEvent");
  return host.requests().size() - before;
}

// Attached, detached and attached again, to the same host and then to a second one,
// as a host does that reopens its session: each time the plug-in serves the host of
// the moment, and a host it let go it calls no more, nor releases again.
void ExpectAttachAfterDetach(ProbedPlugin& plugin, Findings& findings) {
  TwoHosts hosts(plugin.sees_every_text());
  auto& [first, second, first_released, second_released] = hosts;
  PluginSession session(plugin);
  session.Attach(first);
  const std::size_t asked = RequestsOfAnEvent(plugin, session.object(), first);
  session.Detach();
  first.BeginSession("the session after attaching again");
  session.Attach(first, "AttachHost again, after DetachHost");
  if (first.module_references() < 1)
    findings.Add(
        "attached again to the host it had detached from, the plug-in kept no reference to it; AttachHost "
        "keeps a counted reference (AddRef) to the host it is given, every time");
  if (asked > 0 && RequestsOfAnEvent(plugin, session.object(), first, "attached again after DetachHost") == 0)
    findings.Add(
        "attached again to the same host after DetachHost, an event sent it no request (the first "
        "session's sent " +
        Counted(asked, "request", "requests") + "); " + kServeTheLastHost);
  session.Detach();
  first_released.Expect("DetachHost, after attaching again,", findings);
  second.BeginSession("the second host's session");
  session.Attach(second, "AttachHost to a second host, after DetachHost");
  const std::size_t served =
      RequestsOfAnEvent(plugin, session.object(), second, "attached to a second host after DetachHost");
  const std::string to_first = first_released.Since();
  if (!to_first.empty()) {
    findings.Add("attached to a second host after DetachHost, HandleEvent called " + to_first +
                     " through the first host, which it had released, and sent the new host " +
                     Counted(served, "request", "requests") + "; " + kServeTheLastHost,
                 Severity::kHarm);
  } else if (asked > 0 && served == 0) {
    findings.Add(
        "attached to a second host after DetachHost, an event sent it no request (the first "
        "host's session sent " +
        Counted(asked, "request", "requests") + "); " + kServeTheLastHost);
  }
  session.Detach();
  if (first.module_references() != 0 || second.module_references() != 0)
    findings.Add("after attaching to two hosts in turn and detaching, the plug-in still holds " +
                 Counted(static_cast<std::size_t>(first.module_references() + second.module_references()),
                         "reference", "references") +
                 " to them" +
                 HeldReferencesMend(first.module_references() ? first : second, kReleaseAtDetach));
  second_released.Expect("DetachHost, from the second host,", findings);
  session.Release();
  first_released.Expect("the last Release", findings);
  second_released.Expect("the last Release", findings);
}

}  // namespace

Outcome CheckAttach(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  Findings findings;
  auto held = [](CheckingHost& host) { return host.module_references(); };
  {
    CheckingHost host;
    ReleasedHostWatch released(host);
    PluginSession session(plugin);
    session.Attach(host);
    if (held(host) < 1) findings.Add("AttachHost kept no counted reference to the host it was lent");
    released.Expect("AttachHost", findings);
    session.Detach();
    if (held(host) != 0)
      findings.Add("after DetachHost the plug-in still holds " + References(held(host)) + " to the host" +
                   HeldReferencesMend(host, kReleaseAtDetach));
    released.Expect("DetachHost", findings);
    session.Detach("DetachHost, a second time");
    const std::string again = released.Since();
    if (again == "Release") {
      findings.Add(
          "a second DetachHost released the host again, a reference it no longer held; a DetachHost "
          "with no host attached does nothing",
          Severity::kHarm);
    } else if (!again.empty()) {
      findings.Add("a second DetachHost called " + again +
                       " through the host it had let go; a DetachHost with no host attached does nothing",
                   Severity::kHarm);
    }
    session.Release();
    released.Expect("the last Release", findings);
  }
  {
    TwoHosts hosts(false);
    auto& [first, second, first_released, second_released] = hosts;
    PluginSession session(plugin);
    session.Attach(first);
    session.Attach(second, "AttachHost, a second time");
    if (held(first) != 0)
      findings.Add(
          "attached to a second host, the plug-in still holds " + References(held(first)) + " to the first" +
          HeldReferencesMend(first,
                             "an AttachHost while attached releases the old host before it keeps the "
                             "new one"));
    first_released.Expect("AttachHost, a second time,", findings);
    session.Detach();
    if (held(second) != 0)
      findings.Add("attached twice and detached, the plug-in still holds " + References(held(second)) +
                   " to the host" + HeldReferencesMend(second, kReleaseAtDetach));
    second_released.Expect("DetachHost", findings);
    session.Release();
    first_released.Expect("the last Release", findings);
    second_released.Expect("the last Release", findings);
  }
  {
    CheckingHost host;
    ReleasedHostWatch released(host);
    PluginSession session(plugin);
    session.Attach(host);
    session.Release();
    if (held(host) != 0)
      findings.Add("destroyed by its last Release while attached, the object left " + References(held(host)) +
                   " to the host behind" +
                   HeldReferencesMend(host, "the last Release lets the host go as DetachHost does"));
    released.Expect("the last Release while attached", findings);
  }
  ExpectAttachAfterDetach(plugin, findings);
  return findings.Verdict();
}

// --- bad-calls

namespace {

// The stack findings of the calls made with bad arguments. A slot that removes the
// wrong bytes on every call is the stack check's to tell; one that does so only on a
// path these arguments take (an early way out for a null location) is told here,
// since no other check takes that path.
class BadCallStack {
 public:
  explicit BadCallStack(const ProbedPlugin& plugin) : plugin_(plugin) {}

  // Notes what the probe found wrong with the stack in `call`, made as `how`.
  template <typename Call>
  CallResult Make(const std::string& how, Call call) {
    const std::size_t before = plugin_.stack_findings().size();
    CallResult result = call();
    for (std::size_t i = before; i < plugin_.stack_findings().size(); ++i) found_.push_back({i, how});
    return result;
  }

  // What only the bad calls showed: the slots whose other calls kept the stack.
  void Report(Findings& findings) const {
    for (const Noted& noted : found_) {
      const std::string& finding = plugin_.stack_findings()[noted.index];
      if (!WrongOnOtherCalls(SlotOf(finding)))
        findings.Add(finding + ", when called " + noted.how +
                         ": a host's call with such arguments is left with its stack unbalanced; a slot "
                         "removes the header's argument bytes whatever they hold, an early return included",
                     Severity::kHarm);
    }
  }

 private:
  struct Noted {
    std::size_t index;  // in the probe's stack findings
    std::string how;
  };

  // "ReportName removed 12 argument bytes; ..." names its slot first.
  static std::string SlotOf(const std::string& finding) { return finding.substr(0, finding.find(' ')); }

  bool WrongOnOtherCalls(const std::string& slot) const {
    const std::vector<std::string>& all = plugin_.stack_findings();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (SlotOf(all[i]) != slot) continue;
      bool bad_call = false;
      for (const Noted& noted : found_) bad_call |= noted.index == i;
      if (!bad_call) return true;
    }
    return false;
  }

  const ProbedPlugin& plugin_;
  std::vector<Noted> found_;
};

}  // namespace

Outcome CheckBadCalls(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  Findings findings;
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  NeedResultFirst(plugin, object);
  ReadIdentity(plugin, object);  // each text slot once as a host calls it
  BadCallStack bad_calls(plugin);
  void* out = kSentinel;
  CallResult call = plugin.Call(object, kQueryInterface, {Arg(&IID_IZVAddIn), 0});
  ExpectNoEscape(call, "QueryInterface without an out location");
  if (call.value == static_cast<std::uint32_t>(S_OK))
    findings.Add("QueryInterface without an out location answered S_OK; it answers E_POINTER");
  call = plugin.Call(object, kQueryInterface, {0, Arg(&out)});
  ExpectNoEscape(call, "QueryInterface without an identifier");
  if (call.value == static_cast<std::uint32_t>(S_OK)) {
    findings.Add("QueryInterface without an identifier answered S_OK; it answers E_POINTER or E_NOINTERFACE");
    if (out && out != kSentinel) plugin.Call(static_cast<IZVAddIn*>(out), kRelease);
  }
  for (const int slot : kTextSlots) {
    const std::string name = std::string(kSlots[slot].name) + " with a null result location";
    ExpectNoEscape(bad_calls.Make("with a null result location",
                                  [&] {
                                    return slot == kReportDescription
                                               ? plugin.CallWithResult(nullptr, object, slot, {0})
                                               : plugin.CallWithResult(nullptr, object, slot);
                                  }),
                   name);
  }
  ExpectNoEscape(bad_calls.Make("before AttachHost, with a null result location",
                                [&] {
                                  return plugin.CallWithResult(nullptr, object, kHandleEvent, {0, 0});
                                }),
                 "HandleEvent before AttachHost, with a null result location");
  ExpectNoEscape(bad_calls.Make("before AttachHost", [&] { return plugin.Call(object, kDetachHost); }),
                 "DetachHost before AttachHost");
  ExpectNoEscape(bad_calls.Make("with a null host", [&] { return plugin.Call(object, kAttachHost, {0}); }),
                 "AttachHost with a null host");
  RaiseEvent(plugin, object);

  CheckingHost host;
  host.ServeSpeeds({4000, 3000});
  session.Attach(host);
  RaiseEvent(plugin, object);
  session.Detach();
  const std::size_t before = host.requests().size();
  const LONG released_before = host.calls_after_release();
  RaiseEvent(plugin, object);
  const std::size_t sent = host.requests().size() - before +
                           static_cast<std::size_t>(host.calls_after_release() - released_before);
  if (sent) {
    findings.Add("an event after DetachHost made " + Counted(sent, "call", "calls") +
                 " to the host it had let go; after DetachHost an event asks nothing of any host");
  }
  bad_calls.Report(findings);
  session.Release();
  return findings.Verdict();
}

}  // namespace vex::validate

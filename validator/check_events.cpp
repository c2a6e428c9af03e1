// Events: against a well-behaved scripted host, a host that fails inside RunAction,
// hostile replies, and the time one event takes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "harness/median.h"
#include "harness/prepared_host.h"
#include "harness/stopwatch.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/checking_host.h"
#include "validation/lent_text.h"
#include "validation/log_text.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

constexpr std::uintptr_t kResultSentinel = 0x5E17F00D;

struct EventCase {
  const char* what;
  std::vector<std::int64_t> speeds;
  const wchar_t* first;  // HandleEvent's texts, lent; null is the empty text
  const wchar_t* second;
};

const EventCase kEvents[] = {
    {"three fast downloads", {4000, 3000, 2000}, nullptr, nullptr},
    {"three slow downloads", {300, 200, 100}, L"Timer", nullptr},
    {"still slow", {300, 200, 100}, L"Timer", L"12"},
    {"one fast download", {9000}, nullptr, L""},
    {"no downloads", {}, nullptr, nullptr},
    {"three fast downloads again", {4000, 3000, 2000}, L"Timer", nullptr},
};

// HandleEvent with lent texts into a location the plug-in must leave alone. Returns
// what the call let out, if anything; a fault at a lent text is a finding here.
CallResult EventWithTexts(ProbedPlugin& plugin, IZVAddIn* object, const wchar_t* first, const wchar_t* second,
                          Findings& findings) {
  std::optional<LentText> lent_first;
  std::optional<LentText> lent_second;
  if (first) lent_first.emplace(first, "first event text");
  if (second) lent_second.emplace(second, "second event text");
  const HostText first_text = lent_first ? lent_first->get() : nullptr;
  const HostText second_text = lent_second ? lent_second->get() : nullptr;
  std::uintptr_t result = kResultSentinel;
  CallResult call = plugin.CallWithResult(&result, object, kHandleEvent, {Arg(first_text), Arg(second_text)});
  if (result != kResultSentinel)
    findings.Add("HandleEvent wrote " + Hex(result) +
                     " into its result location, which is the host's; HandleEvent leaves it as it is",
                 Severity::kHarm);
  for (const std::optional<LentText>* lent : {&lent_first, &lent_second}) {
    if (*lent && !(*lent)->Intact())
      findings.Add(
          "HandleEvent changed a text it was lent; a lent text is the caller's to read only, so copy it "
          "to change it",
          Severity::kHarm);
  }
  if (const std::optional<std::string> fault = LentTextFault(call, "HandleEvent")) {
    findings.Add(*fault, Severity::kHarm);
    call.escape.reset();
  }
  for (const std::string& wrong : WrongFrees(call.texts))
    findings.Add("during an event " + wrong, Severity::kHarm);
  return call;
}

// After the module is gone every reply must have been released, once.
void ExpectRepliesReleased(const CheckingHost& host, Findings& findings) {
  for (const GivenReply& reply : host.replies()) {
    for (const auto& [text, entry] : StringLedger::Live()) {
      if (entry.serial == reply.serial)
        findings.Add("the reply to " + reply.request + " (" + TextForLog(text) +
                     ") was never released; every reply RunAction stores is the plug-in's to free once, with "
                     "SysFreeString");
    }
  }
}

void ExpectHostAnswered(const CheckingHost& host, Findings& findings) {
  for (const std::string& problem : host.problems()) findings.Add(problem);
  for (const std::string& foreign : host.foreign_threads()) findings.Add(foreign, Severity::kHarm);
}

// Ends a session of events and, once the module is gone, judges the host's books and
// the texts the plug-in kept; `made_during` says when they were made.
void EndAndJudgeBooks(PluginSession& session, ProbedPlugin& plugin, const CheckingHost& host,
                      const std::string& made_during, Findings& findings) {
  session.Detach();
  session.Release();
  plugin.Unload();
  ExpectHostAnswered(host, findings);
  // What the plug-in freed unwatched is not known: its books are not judged then.
  if (!plugin.sees_every_text()) return;
  ExpectRepliesReleased(host, findings);
  for (const std::string& kept : TextsTheModuleKept())
    findings.Add("the plug-in made " + kept + " " + made_during +
                 " and never freed it; a text the plug-in makes it frees, or hands over through a result "
                 "location");
}

}  // namespace

Outcome CheckEvents(const CheckContext& context) {
  Findings findings;
  std::vector<HostRequest> requests;
  std::string unseen;
  {
    ProbedPlugin plugin(context.plugin);
    unseen = plugin.why_texts_unseen();
    CheckingHost host;
    PluginSession session(plugin);
    IZVAddIn* const object = session.object();
    session.Attach(host);
    for (const EventCase& event : kEvents) {
      Log().Line("event: " + std::string(event.what));
      host.ServeSpeeds(event.speeds);
      host.BeginEvent();
      const CallResult call = EventWithTexts(plugin, object, event.first, event.second, findings);
      if (call.escape)
        findings.Add("an event with " + std::string(event.what) + " let out " + call.escape->description +
                         "; " + kNothingLeavesASlot,
                     Severity::kHarm);
    }
    EndAndJudgeBooks(session, plugin, host, "during events", findings);
    requests = host.requests();
  }
  return findings.Verdict(std::to_string(std::size(kEvents)) + " events, " + std::to_string(requests.size()) +
                          " requests: " + RequestCounts(requests.begin(), requests.end()) +
                          (unseen.empty() ? "" : "; what became of the replies is not judged: " + unseen));
}

// --- nested-event

namespace {

constexpr int kEventsAfterNesting = 3;

// One event against three fast downloads, the host raising one more event from
// inside its RunAction at each request of `nest_at`, as a host that pumps its
// messages there does (on the event's thread, and none inside a nested one).
struct NestedRun {
  CallResult outer;
  std::vector<CallResult> nested;
  std::size_t requests = 0;  // of the outer event and those nested in it
};

NestedRun EventWithNestedEvents(ProbedPlugin& plugin, IZVAddIn* object, CheckingHost& host,
                                const std::vector<int>& nest_at) {
  NestedRun run;
  host.ServeSpeeds({4000, 3000, 2000});
  const ScriptedHost::Script answers = host.script();
  const DWORD thread = GetCurrentThreadId();
  bool nesting = false;
  int outer_number = 0;  // the outer event's own requests, from 0
  host.ReplyWith([&, answers](const HostRequest& request) {
    if (nesting) return answers(request);
    const bool here = std::find(nest_at.begin(), nest_at.end(), outer_number++) != nest_at.end();
    if (here && GetCurrentThreadId() == thread) {
      Log().Line("the host raises an event inside RunAction");
      nesting = true;
      std::uintptr_t result = 0;
      run.nested.push_back(plugin.CallWithResult(&result, object, kHandleEvent, {0, 0}));
      nesting = false;
    }
    return answers(request);
  });
  host.BeginEvent();
  const std::size_t before = host.requests().size();
  std::uintptr_t result = 0;
  run.outer = plugin.CallWithResult(&result, object, kHandleEvent, {0, 0});
  run.requests = host.requests().size() - before;
  host.ServeSpeeds({4000, 3000, 2000});
  return run;
}

std::size_t RequestsOfEvents(ProbedPlugin& plugin, IZVAddIn* object, CheckingHost& host, int events,
                             Findings& findings) {
  const std::size_t before = host.requests().size();
  for (int i = 0; i < events; ++i) {
    host.BeginEvent();
    const CallResult call = EventWithTexts(plugin, object, nullptr, nullptr, findings);
    if (call.escape)
      findings.Add("an event after the nested one let out " + call.escape->description + "; " +
                   kNothingLeavesASlot);
  }
  return host.requests().size() - before;
}

const char* kNestedRule = "a nested event may be ignored, and must leave alone what the outer event uses";

void JudgeNestedRun(const NestedRun& run, Findings& findings) {
  for (const CallResult& nested : run.nested) {
    if (nested.escape) {
      findings.Add("an event the host raised inside RunAction let out " + nested.escape->description + "; " +
                       kNestedRule,
                   Severity::kHarm);
    }
  }
  if (run.outer.escape) {
    findings.Add("after " + Counted(run.nested.size(), "event", "events") +
                     " the host raised inside its RunAction had returned, the outer event let out " +
                     run.outer.escape->description +
                     ": a nested event freed or changed what the outer one still used; " + kNestedRule,
                 Severity::kHarm);
  }
  std::vector<const CallResult*> calls{&run.outer};
  for (const CallResult& nested : run.nested) calls.push_back(&nested);
  for (const CallResult* call : calls) {
    for (const std::string& wrong : WrongFrees(call->texts))
      findings.Add("with an event nested in another, " + wrong, Severity::kHarm);
  }
}

// Inside its second and third requests (the first info requests, where the outer
// event is halfway through the list): two, for a plug-in that lets in the second.
std::vector<int> NestingPoints(std::size_t requests) {
  if (requests <= 1) return {0};
  if (requests == 2) return {1};
  return {1, 2};
}

}  // namespace

Outcome CheckNestedEvent(const CheckContext& context) {
  Findings findings;
  std::string note;
  {
    ProbedPlugin plugin(context.plugin);
    CheckingHost host;
    PluginSession session(plugin);
    IZVAddIn* const object = session.object();
    session.Attach(host);
    host.ServeSpeeds({4000, 3000, 2000});
    const std::size_t plain = RequestsOfEvents(plugin, object, host, 1, findings);
    if (plain == 0)
      throw CheckSkipped("the plug-in made no request, so the host had nowhere to raise an event");
    if (!host.foreign_threads().empty()) {
      throw CheckSkipped(
          "the plug-in sends its requests from a thread of its own (see the events check), where the host's "
          "thread is not inside RunAction to raise an event");
    }
    // An event of the plug-in's may send fewer requests than the first (a pause, say):
    // the next one is tried, up to a few.
    NestedRun run;
    for (int tries = 0; tries < kEventsAfterNesting && run.nested.empty(); ++tries) {
      run = EventWithNestedEvents(plugin, object, host, NestingPoints(plain));
      JudgeNestedRun(run, findings);
      if (run.outer.escape) break;
    }
    // After a slot let something out the object's state is anybody's guess.
    if (run.outer.escape) throw CheckFailure(findings.Verdict().text);
    const std::size_t after = RequestsOfEvents(plugin, object, host, kEventsAfterNesting, findings);
    if (after == 0) {
      findings.Add("after a nested event the next " + std::to_string(kEventsAfterNesting) +
                   " events sent no request, where one before it sent " + std::to_string(plain) +
                   ": a mark of \"in an event\" left set when the nested event returned early; set and clear "
                   "it on the same path");
    }
    EndAndJudgeBooks(session, plugin, host, "with an event nested in another", findings);
    note = Counted(run.nested.size(), "event", "events") +
           " raised inside RunAction, survived; the outer event and those in it sent " +
           Counted(run.requests, "request", "requests") + ", the " + std::to_string(kEventsAfterNesting) +
           " events after them " + std::to_string(after);
  }
  return findings.Verdict(note);
}

// --- host-failure

namespace {

// The host fails at each request of an event in turn, one event for each, up to this
// many; the last event answers everything.
constexpr int kMostFailures = 24;
// After the failures, events the host answers in full: the plug-in must work again in
// them. (Its own state, a pause, say, may have gone another way than without them.)
constexpr int kAnsweredAfter = 3;
constexpr int kFailingEvents = kMostFailures + kAnsweredAfter;
constexpr int kNoFailure = -1;

// One run of kFailingEvents events, every download fast: what the plug-in asked in
// each, what each let out, and what it left behind once unloaded.
struct EventsRun {
  std::vector<std::vector<HostRequest>> requests;  // by event
  std::vector<std::optional<Escape>> escapes;      // by event
  bool foreign_thread = false;                     // a request came on a thread of the plug-in's
  std::vector<std::string> texts_left;  // "text #57 \"12\"", "the reply to GetDownloadInfoByID(\"12\")"
  std::string texts_unseen;             // why the texts left are not counted, when they are not
  LONG host_references_left = 0;
};

// "text #57 \"12\", text #58 \"13\" and 3 more": the first few of a list.
std::string Listed(const std::vector<std::string>& items) {
  constexpr std::size_t kShown = 3;
  if (items.size() <= kShown) return JoinedWithAnd(items);
  std::vector<std::string> shown(items.begin(), items.begin() + kShown);
  shown.push_back(std::to_string(items.size() - kShown) + " more");
  return JoinedWithAnd(shown);
}

// A host's failure is the host's: a handler that takes every exception (catch (...)
// where the compiler turns structured exceptions into C++ ones, __except(1)) keeps
// it from the host, and one that raises its own in its place hides it.
const char* const kLetItPass =
    "let the host's failure pass unchanged: a handler around RunAction takes only the plug-in's own "
    "exceptions";

// "the list request and the info requests for \"11\", \"12\" and \"13\"".
std::string RequestKinds(const std::vector<HostRequest>& requests) {
  std::size_t lists = 0;
  std::vector<std::string> ids;
  std::vector<HostRequest> others;
  for (const HostRequest& request : requests) {
    if (request.action == L"GetDownloadIDsList") {
      ++lists;
    } else if (request.action == L"GetDownloadInfoByID") {
      ids.push_back(request.parameters ? ShortQuoted(*request.parameters) : "null");
    } else {
      others.push_back(request);
    }
  }
  std::vector<std::string> kinds;
  if (lists)
    kinds.push_back(lists == 1 ? "the list request" : Counted(lists, "list request", "list requests"));
  if (!ids.empty())
    kinds.push_back(std::string(ids.size() == 1 ? "the info request" : "the info requests") + " for " +
                    JoinedWithAnd(ids));
  if (!others.empty()) kinds.push_back(RequestCounts(others.begin(), others.end()));
  return JoinedWithAnd(kinds);
}

// "the list request", "request 2 (GetDownloadInfoByID \"11\")": numbered from 1
// within the event, as a person counts them.
std::string Named(const HostRequest& request) {
  if (request.action == L"GetDownloadIDsList" && request.number == 0) return "the list request";
  return "request " + std::to_string(request.number + 1) + " (" + Utf8(request.action) +
         (request.parameters ? " " + ShortQuoted(*request.parameters) : std::string()) + ")";
}

// The host fails in each event at a request the plug-in was seen to make in the same
// event of a run without failures: in the first event at its first request (the
// list), in the second at its second, and so on, every request in turn, for what a
// plug-in holds at one request it may not hold at another; kNoFailure past the
// requests it made, and in the last kAnsweredAfter.
std::vector<int> PlanFailures(const EventsRun& calm) {
  std::vector<int> plan;
  for (int event = 0; event < kFailingEvents; ++event) {
    const int made = static_cast<int>(calm.requests[static_cast<std::size_t>(event)].size());
    plan.push_back(event >= kMostFailures || event >= made ? kNoFailure : event);
  }
  return plan;
}

std::size_t RequestsAfterFailures(const EventsRun& run) {
  std::size_t requests = 0;
  for (std::size_t event = kMostFailures; event < run.requests.size(); ++event)
    requests += run.requests[event].size();
  return requests;
}

// The events after the failures send requests again, as they did without them.
void ExpectWorkingAfterFailures(const EventsRun& calm, const EventsRun& failing, Findings& findings) {
  const std::size_t calm_requests = RequestsAfterFailures(calm);
  if (RequestsAfterFailures(failing) == 0 && calm_requests > 0) {
    findings.Add("after the host's failures the next " + std::to_string(kAnsweredAfter) +
                 " events sent no request, where the same events without them sent " +
                 std::to_string(calm_requests));
  }
}

EventsRun RunEvents(const CheckContext& context, const std::vector<int>& plan) {
  EventsRun run;
  ProbedPlugin plugin(context.plugin);
  CheckingHost host;
  host.ServeSpeeds({4000, 3000, 2000});
  const ScriptedHost::Script answers = host.script();
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  session.Attach(host);
  for (const int at : plan) {
    host.ReplyWith([answers, at](const HostRequest& request) {
      return request.number == at ? HostReply{std::nullopt, true} : answers(request);
    });
    host.BeginEvent();
    const std::size_t before = host.requests().size();
    Log().Line(at == kNoFailure ? "event: the host answers everything"
                                : "event: the host fails at request " + std::to_string(at + 1));
    std::uintptr_t result = 0;
    run.escapes.push_back(plugin.CallWithResult(&result, object, kHandleEvent, {0, 0}).escape);
    run.requests.emplace_back(host.requests().begin() + static_cast<std::ptrdiff_t>(before),
                              host.requests().end());
  }
  session.Detach();
  session.Release();
  plugin.Unload();
  run.foreign_thread = !host.foreign_threads().empty();
  run.texts_unseen = plugin.why_texts_unseen();
  if (plugin.sees_every_text()) {
    run.texts_left = TextsTheModuleKept();
    for (const GivenReply& reply : host.replies()) {
      for (const auto& [text, entry] : StringLedger::Live()) {
        if (entry.serial == reply.serial)
          run.texts_left.push_back("the reply to " + reply.request + " (" + TextForLog(text) + ")");
      }
    }
  }
  run.host_references_left = host.module_references();
  return run;
}

// One event of the failing run against its plan; returns the request it failed at,
// when the plug-in made it.
std::optional<HostRequest> JudgeFailingEvent(const EventsRun& calm, const EventsRun& failing,
                                             std::size_t event, int at, Findings& findings) {
  const std::optional<Escape>& escape = failing.escapes[event];
  const std::vector<HostRequest>& requests = failing.requests[event];
  if (at == kNoFailure) {
    if (escape && !calm.escapes[event])
      findings.Add("an event after the host's failures let out " + escape->description +
                   ", where the same event without them did not; after a failure the next event works as "
                   "usual");
    return std::nullopt;
  }
  if (static_cast<int>(requests.size()) <= at) {
    Log().Line("event " + std::to_string(event + 1) + ": the plug-in made " +
               Counted(requests.size(), "request", "requests") +
               " this time, so the failure planned at request " + std::to_string(at + 1) + " was not raised");
    return std::nullopt;
  }
  const HostRequest& failed = requests[static_cast<std::size_t>(at)];
  const std::string named = Named(failed);
  if (!escape) {
    findings.Add("the host's failure at " + named +
                     " never came back to the host: HandleEvent returned as if nothing happened; " +
                     kLetItPass,
                 Severity::kHarm);
  } else if (escape->kind != Escape::kHostFailure) {
    findings.Add("instead of the host's failure at " + named + ", HandleEvent let out " +
                     escape->description + "; " + kLetItPass,
                 Severity::kHarm);
  }
  return failed;
}

}  // namespace

Outcome CheckHostFailure(const CheckContext& context) {
  Findings findings;
  Log().Line("-- without failures: which requests the plug-in makes");
  const EventsRun calm = RunEvents(context, std::vector<int>(kFailingEvents, kNoFailure));
  if (calm.foreign_thread) {
    throw CheckSkipped(
        "the plug-in sends its requests from a thread of its own (see the events check), where a "
        "host's failure has no frame of the host's to go back to");
  }
  const std::vector<int> plan = PlanFailures(calm);
  if (std::all_of(plan.begin(), plan.end(), [](int at) { return at == kNoFailure; }))
    throw CheckSkipped("the plug-in made no request in " + std::to_string(kMostFailures) +
                       " events, so the host had nowhere to fail");
  Log().Line("-- with the host failing inside RunAction, at requests the plug-in made above");
  const EventsRun failing = RunEvents(context, plan);
  std::vector<HostRequest> failed_at;
  for (std::size_t event = 0; event < plan.size(); ++event) {
    if (const std::optional<HostRequest> failed =
            JudgeFailingEvent(calm, failing, event, plan[event], findings))
      failed_at.push_back(*failed);
  }
  ExpectWorkingAfterFailures(calm, failing, findings);
  if (failing.texts_left.size() > calm.texts_left.size()) {
    findings.Add("the host's failures made the plug-in leave " +
                 Counted(failing.texts_left.size() - calm.texts_left.size(), "more text", "more texts") +
                 " behind than a run without them, each request failed in turn (" +
                 Listed(failing.texts_left) + " left after the failures, " +
                 (calm.texts_left.empty() ? std::string("none") : Listed(calm.texts_left)) +
                 " without them): a host's failure unwinds through the plug-in's frames without running "
                 "its destructors, and the header's rule at RunAction asks that the texts of the event "
                 "under way be held where the next event, DetachHost or the last Release frees them, not "
                 "only in local variables");
  }
  if (failing.host_references_left > calm.host_references_left) {
    findings.Add("the host's failures made the plug-in keep " +
                 Counted(static_cast<std::size_t>(failing.host_references_left - calm.host_references_left),
                         "more reference", "more references") +
                 " to the host: a host's failure unwinds through the plug-in's frames without running its "
                 "destructors, so a reference taken for the length of a request is held where DetachHost "
                 "or the last Release gives it back");
  }
  std::string note = failed_at.size() == 1
                         ? "the host failed at " + Named(failed_at.front()) + "; the failure came back to it"
                         : "the host failed at each of " + std::to_string(failed_at.size()) +
                               " requests in turn, one an event: " + RequestKinds(failed_at) +
                               "; each failure came back to it";
  if (failed_at.empty()) note = "the plug-in made none of the requests the host was to fail at";
  if (!calm.texts_unseen.empty()) note += "; the texts it left behind are not counted: " + calm.texts_unseen;
  return findings.Verdict(note);
}

// --- escapes

namespace {

struct Hostile {
  const char* what;
  std::optional<std::wstring> list;
  std::optional<std::wstring> info;
};

constexpr wchar_t kZeroInside[] =
    L"<speed>5\0"
    L"00</speed>";

std::vector<Hostile> HostileReplies() {
  return {
      {"an info reply that is the empty text", L"11 ", std::nullopt},
      {"an info reply without a speed", L"11 ", L"<download><state>paused</state></download>"},
      {"an info reply that is an error text", L"11 ", L"ERROR"},
      {"an info reply of a download gone", L"11 ", L"<error>no such download</error>"},
      {"an empty speed", L"11 ", L"<speed></speed>"},
      {"a speed that is no number", L"11 ", L"<speed>fast</speed>"},
      {"a speed of thirty digits", L"11 ", L"<speed>123456789012345678901234567890</speed>"},
      {"a negative speed", L"11 ", L"<speed>-2147483648</speed>"},
      {"a speed in capitals", L"11 ", L"<SPEED>500</SPEED>"},
      {"the closing tag first", L"11 ", L"</speed>500<speed>"},
      {"a zero inside the speed", L"11 ", std::wstring(kZeroInside, std::size(kZeroInside) - 1)},
      {"an info reply of a million characters", L"11 ",
       L"<speed>" + std::wstring(1000000, L'7') + L"</speed>"},
      {"a list without its last space", L"11 12", InfoReply(500)},
      {"a list of blanks and line breaks", L"  \r\n\t ", InfoReply(500)},
      {"IDs beyond ASCII", L"\x0437\x0430\x0433\x0440\x0443\x0437\x043A\x0430 \x4E0B\x8F7D ", InfoReply(500)},
      {"a lone surrogate", L"\xD800 ", InfoReply(500)},
      {"an empty list", std::nullopt, InfoReply(500)},
  };
}

ScriptedHost::Script HostileScript(const Hostile& hostile) {
  return [hostile](const HostRequest& request) -> HostReply {
    if (request.action == L"GetDownloadIDsList") return {hostile.list};
    if (request.action == L"GetDownloadInfoByID") return {hostile.info};
    if (request.action == L"StopAll" || request.action == L"StartAll") return {L"OK"};
    return {};
  };
}

// A language exception or a hardware fault ends the check: what the plug-in's state
// is after one, nobody knows.
void JudgeEscape(const std::string& what, const CallResult& call, std::vector<std::string>& failures) {
  if (!call.escape) return;
  if (call.escape->kind == Escape::kLanguage || call.escape->kind == Escape::kHardware ||
      call.escape->kind == Escape::kHostFailure) {
    throw CheckFailure(what + " let out " + call.escape->description + "; " + kNothingLeavesASlot);
  }
  failures.push_back(call.escape->description);
}

// The thread-naming exception is one a plug-in raises on purpose for a debugger;
// left to the host, it is an exception out of a slot like any other here. It is told
// as it is raised, by the watch of the plug-in's RaiseException (probed_plugin.h),
// since what comes of it depends on handlers this host has (MinGW's thread library
// continues it) and a host of another make may not.
Findings ThreadNamingLeftToHost(const ProbedPlugin& plugin) {
  Findings findings;
  for (const std::string& finding : plugin.thread_naming_findings()) findings.Add(finding, Severity::kHarm);
  return findings;
}

}  // namespace

Outcome CheckEscapes(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  CheckingHost host;
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  std::vector<std::string> failures;
  const std::vector<Hostile> hostile = HostileReplies();
  session.Attach(host);
  for (const Hostile& reply : hostile) {
    Log().Line("event: " + std::string(reply.what));
    host.ReplyWith(HostileScript(reply));
    host.BeginEvent();
    std::uintptr_t result = 0;
    JudgeEscape("an event with " + std::string(reply.what),
                plugin.CallWithResult(&result, object, kHandleEvent, {0, 0}), failures);
  }
  const std::wstring long_language(100000, L'x');
  const std::wstring zero_inside(L"rus\0sian", 8);
  for (const std::wstring* language : {&long_language, &zero_inside}) {
    HostText lent = StringLedger::AllocateLent(language->data(), static_cast<UINT>(language->size()));
    HostText text = nullptr;
    JudgeEscape("ReportDescription of an odd language",
                plugin.CallWithResult(&text, object, kReportDescription, {Arg(lent)}), failures);
    StringLedger::Transfer(text, Party::kHost);
    StringLedger::Free(text);
    StringLedger::Free(lent);
  }
  session.Detach();
  session.Release();
  const Findings naming = ThreadNamingLeftToHost(plugin);
  if (!naming.empty()) return naming.Verdict();
  const std::size_t cases = hostile.size() + 2;
  if (failures.empty()) return {Outcome::kPass, std::to_string(cases) + " hostile cases, no failure raised"};
  return {Outcome::kPass, std::to_string(failures.size()) + " of " + std::to_string(cases) +
                              " hostile cases ended in a structured failure, the first " + failures.front()};
}

// --- timing

namespace {

constexpr std::size_t kTypicalDownloads = 100;
constexpr std::size_t kSomeDownloads = 1000;
constexpr std::size_t kManyDownloads = 10000;
// Ten times the downloads may take ten times as long, and some more for the caches a
// longer walk misses; a walk quadratic in the list takes a hundred times as long.
constexpr double kMostGrowth = 30;
// Below this the plug-in's share of an event against kManyDownloads is too small for
// its growth to matter, or to be measured against a busy machine's noise.
constexpr double kGrowthFloorSeconds = 0.005;
constexpr int kTimedEvents = 5;
constexpr double kEnoughSeconds = 3.0;
// Above this an event is worth a word to its author, whatever the limit.
constexpr double kNoticedMilliseconds = 3.0;

// "1.97 ms". A reading that is no number says so: a plug-in that broke the floating-
// point state behind the probe's back must not turn the figure into "nan ms".
std::string Milliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "an unreadable time";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
  return text;
}

struct EventTimes {
  double fastest = 0;       // seconds: the fastest timed event, or the first when none was timed
  double median = 0;        // of the timed events
  double host_alone = 0;    // the median of the same requests served without the plug-in
  std::size_t timed = 0;    // events timed after the first
  double first = 0;         // the first event after attaching, which every plug-in has
  double first_replay = 0;  // the host alone, once, for the first event's requests
};

// Attached to a host of `downloads`, one event warms up and shows which requests the
// plug-in makes: the host's share is exactly those, served again without it. Then
// up to five timed events, within about three seconds.
EventTimes TimeEvents(ProbedPlugin& plugin, PluginSession& session, PreparedHost& host) {
  const std::size_t downloads = host.downloads();
  session.Attach(host);
  EventTimes times;
  std::vector<double> events;
  std::vector<double> host_alone;
  const Stopwatch all;
  host.Record();
  for (int i = 0; i <= kTimedEvents && all.seconds() < kEnoughSeconds; ++i) {
    const Stopwatch timed_event;
    RaiseEvent(plugin, session.object());
    const double event = timed_event.seconds();
    host.StopRecording();
    const Stopwatch replay;
    unique_bstr reply;
    host.ReplayRecorded(reply.address());
    if (i == 0) {
      times.fastest = times.median = times.first = event;
      times.first_replay = replay.seconds();
      continue;
    }
    events.push_back(event);
    host_alone.push_back(replay.seconds());
  }
  session.Detach();
  if (!events.empty()) {
    times.fastest = *std::min_element(events.begin(), events.end());
    times.median = Median(events);
    times.host_alone = Median(host_alone);
    times.timed = events.size();
  }
  Log().Line("  " + std::to_string(downloads) + " downloads: the first event " + Milliseconds(times.first) +
             " (the host alone " + Milliseconds(times.first_replay) + "), the fastest of " +
             std::to_string(times.timed) + " events " + Milliseconds(times.fastest) + ", their median " +
             Milliseconds(times.median) + ", the host alone " + Milliseconds(times.host_alone));
  return times;
}

// The budget goes by the fastest event: a busy machine can only make events slower,
// and a plug-in whose every event takes longer than the limit is slow on any machine.
// A round of events over the limit is timed again after a pause, and again after a
// longer one: a machine busy with other work for a moment (the kit runs many
// validators at once, a build may start) slows every event of a round, not those of
// rounds seconds apart.
constexpr DWORD kPausesBeforeRounds[] = {1000, 2000};

struct TypicalTimes {
  EventTimes fastest;      // the round whose fastest event was the fastest
  std::size_t events = 0;  // timed, in every round
  int rounds = 0;
};

std::string Rounds(const TypicalTimes& typical) {
  if (typical.rounds == 1) return "";
  return std::string(typical.rounds == 2 ? " (in 2 rounds, the second 1 s after the first"
                                         : " (in 3 rounds, the second 1 s after the first and the third 2 s "
                                           "after the second") +
         ", so that a moment the machine was busy is not the plug-in's)";
}

std::string TypicalEvent(const TypicalTimes& typical) {
  const EventTimes& times = typical.fastest;
  if (!typical.events)
    return "the one event against 100 downloads that was timed took " + Milliseconds(times.fastest);
  return "the fastest of " + std::to_string(typical.events) + " events against 100 downloads" +
         Rounds(typical) + " took " + Milliseconds(times.fastest);
}

TypicalTimes TimeTypicalEvents(ProbedPlugin& plugin, PluginSession& session, PreparedHost& host,
                               double limit_seconds) {
  TypicalTimes typical;
  typical.fastest = TimeEvents(plugin, session, host);
  typical.events = typical.fastest.timed;
  typical.rounds = 1;
  for (const DWORD pause : kPausesBeforeRounds) {
    if (!(typical.fastest.fastest > limit_seconds)) break;
    Log().Line("  over the limit: timed again after " + std::to_string(pause) + " ms");
    Sleep(pause);
    const EventTimes again = TimeEvents(plugin, session, host);
    typical.events += again.timed;
    ++typical.rounds;
    if (again.fastest < typical.fastest.fastest) typical.fastest = again;
  }
  return typical;
}

std::string ManyEvents(const EventTimes& times) {
  if (!times.timed) return "one event against 10,000 downloads took " + Milliseconds(times.median);
  return Milliseconds(times.median) +
         " per event against 10,000 downloads; the host's replies alone, without the plug-in, take " +
         Milliseconds(times.host_alone) + " (medians of " + std::to_string(times.timed) + ")";
}

// The plug-in's share of an event, less the host's replies to its requests served
// alone: of the first event after attaching, which every plug-in has, and of the
// fastest. Each alone can mislead: the events after the first need not be alike (a
// plug-in that pauses the downloads asks for nothing in some, and a long list gets
// fewer events in the time), and one event alone is at the machine's mercy. A walk
// that grows too fast grows too fast by both.
double FirstShare(const EventTimes& times) {
  const double host = times.timed ? times.host_alone : times.first_replay;
  return std::max(0.0, times.first - host);
}

double FastestShare(const EventTimes& times) {
  return std::max(0.0, times.fastest - times.host_alone);
}

using Share = double (*)(const EventTimes&);

struct Growth {
  EventTimes some;  // against kSomeDownloads
  EventTimes many;  // against kManyDownloads
  double FactorBy(Share share) const { return share(many) / std::max(share(some), 1e-6); }
  bool TooFastBy(Share share) const {
    return share(many) > kGrowthFloorSeconds && FactorBy(share) > kMostGrowth;
  }
  double factor() const { return std::min(FactorBy(FirstShare), FactorBy(FastestShare)); }
  bool too_fast() const { return TooFastBy(FirstShare) && TooFastBy(FastestShare); }
};

// The hosts of a session live as long as it, as a host's own objects do: the plug-in
// is attached to each in turn.
struct TimingHosts {
  PreparedHost typical = HostOfDownloads(kTypicalDownloads);
  PreparedHost some = HostOfDownloads(kSomeDownloads);
  PreparedHost many = HostOfDownloads(kManyDownloads);
};

Growth TimeGrowth(ProbedPlugin& plugin, PluginSession& session, TimingHosts& hosts) {
  Growth growth;
  growth.some = TimeEvents(plugin, session, hosts.some);
  growth.many = TimeEvents(plugin, session, hosts.many);
  return growth;
}

// A growth too fast is measured again before it is told: a busy machine can slow the
// larger events alone, though not by a second (and an event that long is not timed
// twice within the check's time).
constexpr double kBeyondAnyPauseSeconds = 1.0;

Growth JudgedGrowth(ProbedPlugin& plugin, PluginSession& session, TimingHosts& hosts) {
  const Growth first = TimeGrowth(plugin, session, hosts);
  if (!first.too_fast() || FirstShare(first.many) > kBeyondAnyPauseSeconds) return first;
  Log().Line("  the growth measured again");
  const Growth again = TimeGrowth(plugin, session, hosts);
  return again.factor() < first.factor() ? again : first;
}

std::string GrowthFinding(const Growth& growth) {
  char factor[32];
  std::snprintf(factor, sizeof factor, "%.0f", growth.factor());
  return "an event's time grows faster than the list: the plug-in's share of the first event after attaching "
         "took " +
         Milliseconds(FirstShare(growth.some)) + " against 1,000 downloads and " +
         Milliseconds(FirstShare(growth.many)) + " against 10,000, of the fastest event " +
         Milliseconds(FastestShare(growth.some)) + " and " + Milliseconds(FastestShare(growth.many)) +
         ": at least " + factor +
         " times as long for ten times the downloads (a walk that is linear in the list takes about ten "
         "times, one quadratic in it a hundred); read the list once, and build texts with their length "
         "known, not by adding to a copy of all before";
}

}  // namespace

PreparedHost HostOfDownloads(std::size_t count) {
  std::vector<PreparedDownload> downloads;
  for (std::size_t i = 0; i < count; ++i)
    downloads.push_back(
        {std::to_wstring(kFirstDownloadId + i), InfoReply(static_cast<std::int64_t>(100 + i % 50))});
  return PreparedHost(IdListReply(count), std::move(downloads));
}

// An event over the limit against 100 downloads fails at once: the longer lists
// would only take longer, and the check's time with them.
Outcome CheckTiming(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin, false);
  TimingHosts hosts;
  PluginSession session(plugin);
  const TypicalTimes typical =
      TimeTypicalEvents(plugin, session, hosts.typical, context.event_limit / 1000.0);
  const double milliseconds = typical.fastest.fastest * 1000;
  const std::string limit = std::to_string(context.event_limit) + " ms";
  if (std::isfinite(milliseconds) && milliseconds > context.event_limit) {
    session.Release();
    return {Outcome::kFail, TypicalEvent(typical) + ", more than the limit of " + limit +
                                " (--event-limit): a host raises its events on its window's thread, which "
                                "stops for that long at every one; an event asks for what it needs and "
                                "returns, and waits for nothing (no Sleep, no answer of another thread or "
                                "process), and slow work goes to a thread of the plug-in's own"};
  }
  const Growth growth = JudgedGrowth(plugin, session, hosts);
  session.Release();
  if (growth.too_fast()) return {Outcome::kFail, GrowthFinding(growth) + "; " + ManyEvents(growth.many)};
  if (milliseconds > kNoticedMilliseconds) {
    return {Outcome::kPass, "warning: " + TypicalEvent(typical) +
                                ", more than 3 ms: the host's window's thread stops for that long at every "
                                "event (the limit, --event-limit, is " +
                                limit + "), so do slow work on a thread of the plug-in's own; " +
                                ManyEvents(growth.many)};
  }
  return {Outcome::kPass, Milliseconds(typical.fastest.fastest) +
                              " per event against 100 downloads (the fastest of " +
                              std::to_string(typical.events) + Rounds(typical) + "; the limit is " + limit +
                              "); " + ManyEvents(growth.many)};
}

}  // namespace vex::validate

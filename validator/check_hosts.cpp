// Hosts as varied as the real ones a plug-in meets: lists of none to 10,000
// downloads, IDs and replies of 4 KiB, IDs beyond ASCII (CJK, surrogate pairs),
// StopAll and StartAll answered otherwise than "OK", and downloads that come and go
// between events. (Info replies that tell an error or nothing are among the escapes
// check's hostile replies.) What harms a host only
// sometimes is made to harm it every time here: every reply ends where its pages end
// and is decommitted once released (validation/paged_reply.h), and an event that
// keeps asking is stopped by the host and told.
#include <map>
#include <memory>

#include "harness/object_ledger.h"
#include "harness/process_resources.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/checking_host.h"
#include "validation/log_text.h"
#include "validation/paged_reply.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

struct Download {
  std::wstring id;
  std::optional<std::wstring> info;  // nothing: the empty text
};

struct HostCase {
  std::string what;  // "100 downloads", as in "an event against 100 downloads"
  std::vector<Download> downloads;
  std::optional<std::wstring> command_reply;  // to StopAll and StartAll
  int events;
};

// A plug-in asks for the list, for each download and for a command or two: ten times
// as many requests in one event is a loop, which a host that waits for its event to
// return never leaves.
std::size_t MostRequests(const HostCase& host_case) {
  return 10 * (host_case.downloads.size() + 2);
}

// Slow downloads, so that a plug-in that stops crawling downloads sends StopAll and
// later StartAll.
std::wstring SlowInfo(std::size_t i) {
  return InfoReply(static_cast<std::int64_t>(100 + i % 50));
}

std::vector<Download> Numbered(std::size_t count) {
  std::vector<Download> downloads;
  for (std::size_t i = 0; i < count; ++i)
    downloads.push_back({std::to_wstring(kFirstDownloadId + i), SlowInfo(i)});
  return downloads;
}

// IDs as a host that names its downloads writes them, each with its file's name in
// its info reply.
std::vector<Download> ByName(std::initializer_list<const wchar_t*> ids) {
  std::vector<Download> downloads;
  for (const wchar_t* id : ids)
    downloads.push_back(
        {id, L"<download><name>" + std::wstring(id) + L".zip</name><speed>120</speed></download>"});
  return downloads;
}

// 4 KiB each: an ID of 2,048 units, and an info reply of as many around its speed.
std::vector<Download> Long(std::size_t count) {
  std::vector<Download> downloads;
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring id = std::to_wstring(kFirstDownloadId + i) + std::wstring(2046, L'7');
    const std::wstring name(2048 - 60, static_cast<wchar_t>(L'a' + i));
    downloads.push_back({id, L"<download><name>" + name + L"</name><speed>130</speed></download>"});
  }
  return downloads;
}

std::vector<HostCase> HostCases() {
  std::vector<HostCase> cases;
  for (const std::size_t count : {0u, 1u, 100u, 1000u, 10000u})
    cases.push_back({std::to_string(count) + (count == 1 ? " download" : " downloads"), Numbered(count),
                     L"OK", count >= 10000 ? 1 : 2});
  cases.push_back({"IDs and replies of 4 KiB", Long(3), L"OK", 2});
  cases.push_back(
      {"CJK IDs", ByName({L"\x4E0B\x8F7D\x4E00", L"\x4E0B\x8F7D\x4E8C", L"\x6587\x4EF6\x0033"}), L"OK", 2});
  cases.push_back({"IDs of surrogate pairs",
                   ByName({L"\xD840\xDC00\xD840\xDC01",
                           L"\xD83D\xDCE5"
                           L"12",
                           L"\xD834\xDD1E\xD834\xDD1E"}),
                   L"OK", 2});
  cases.push_back({"a host that answers StopAll and StartAll \"ERROR\"", Numbered(3), L"ERROR", 6});
  cases.push_back(
      {"a host that answers StopAll and StartAll with the empty text", Numbered(3), std::nullopt, 6});
  return cases;
}

std::wstring ListOf(const std::vector<Download>& downloads) {
  std::wstring list;
  for (const Download& download : downloads) list += download.id + L" ";
  return list;
}

// "GetDownloadInfoByID(\"12\")"
std::string Named(const HostRequest& request) {
  return Utf8(request.action) + "(" + (request.parameters ? ShortQuoted(*request.parameters) : "") + ")";
}

// The checking host serving one case at a time, its replies paged where the ledger
// sees every free, and every event stopped, by a failure raised in RunAction, at the
// first request beyond the case's bound.
class VariedHost : public CheckingHost {
 public:
  explicit VariedHost(bool paged) : paged_(paged) {}

  void Serve(const HostCase& host_case) {
    what_ = host_case.what;
    most_ = MostRequests(host_case);
    auto infos = std::make_shared<std::map<std::wstring, std::optional<std::wstring>>>();
    for (const Download& download : host_case.downloads) (*infos)[download.id] = download.info;
    const std::wstring list = ListOf(host_case.downloads);
    const std::optional<std::wstring> command = host_case.command_reply;
    ReplyWith([this, infos, list, command](const HostRequest& request) -> HostReply {
      if (static_cast<std::size_t>(request.number) >= most_) {
        stopped_ = true;
        return {std::nullopt, true};
      }
      if (request.action == L"GetDownloadIDsList") return {list};
      if (request.action == L"GetDownloadInfoByID") {
        const auto found = infos->find(request.parameters.value_or(L""));
        return {found == infos->end() ? std::optional<std::wstring>(L"") : found->second};
      }
      if (request.action == L"StopAll" || request.action == L"StartAll") return {command};
      return {L""};
    });
  }
  void StartEvent(int event) {
    BeginEvent();
    event_ = event;
    stopped_ = false;
  }
  bool stopped() const { return stopped_; }
  std::size_t most() const { return most_; }

 private:
  HostText MakeReply(const std::wstring& text, const HostRequest& request) override {
    if (!paged_) return CheckingHost::MakeReply(text, request);
    return LayPagedReply(text, Named(request) + " (request " + std::to_string(request.number + 1) +
                                   " of event " + std::to_string(event_ + 1) + " against " + what_ + ")");
  }

  bool paged_;
  std::string what_;
  std::size_t most_ = 0;
  int event_ = 0;  // of the case, from 0
  bool stopped_ = false;
};

// A fault or a language exception ends the check: what the plug-in's state is after
// one, nobody knows. A structured failure is the plug-in's way to refuse a reply.
void JudgeEvent(const CallResult& call, const VariedHost& host, std::size_t first_request,
                const std::string& event, Findings& findings, std::vector<std::string>& refusals) {
  if (host.stopped()) {
    const auto& requests = host.requests();
    findings.Add(
        "HandleEvent made more than " + std::to_string(host.most()) + " requests in " + event + " (" +
            RequestCounts(requests.begin() + static_cast<std::ptrdiff_t>(first_request), requests.end()) +
            ") and the host stopped it with a failure: a plug-in that repeats a request until the "
            "reply pleases it hangs its host, whose thread waits for the event to return; take the reply "
            "as it comes, and ask again at the next event",
        Severity::kHarm);
    return;
  }
  if (!call.escape) return;
  if (const std::optional<std::string> fault = PagedReplyFault(call, "HandleEvent"))
    // The reply it names may be of this event, which is then not named twice.
    throw CheckFailure(fault->find("of " + event + ")") != std::string::npos ? *fault
                                                                             : "in " + event + ", " + *fault);
  if (call.escape->kind == Escape::kStructured) {
    refusals.push_back(event + ": " + call.escape->description);
    return;
  }
  throw CheckFailure(event + " let out " + call.escape->description + "; " + kNothingLeavesASlot);
}

std::string VariedEvents(const CheckContext& context, Findings& findings) {
  ProbedPlugin plugin(context.plugin);
  const bool paged = plugin.sees_every_text();
  VariedHost host(paged);
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  session.Attach(host);
  std::vector<std::string> refusals;
  int events = 0;
  const std::vector<HostCase> cases = HostCases();
  for (const HostCase& host_case : cases) {
    host.Serve(host_case);
    for (int i = 0; i < host_case.events; ++i, ++events) {
      const std::string event = "event " + std::to_string(i + 1) + " against " + host_case.what;
      Log().Line(event + ":");
      host.StartEvent(i);
      const std::size_t first_request = host.requests().size();
      std::uintptr_t result = 0;
      const CallResult call = plugin.CallWithResult(&result, object, kHandleEvent, {0, 0});
      JudgeEvent(call, host, first_request, event, findings, refusals);
    }
    host.Forget();
  }
  session.Detach();
  session.Release();
  std::string note = std::to_string(events) + " events against " + std::to_string(cases.size()) + " hosts";
  if (!paged)
    note += ", the replies in the heap rather than on pages of their own: " + plugin.why_texts_unseen();
  if (!refusals.empty())
    note += "; " + std::to_string(refusals.size()) + " ended in a structured failure, the first in " +
            refusals.front();
  return note;
}

// --- downloads that come and go

constexpr std::size_t kIdsPerEvent = 100;
constexpr int kEventsPerBlock = 5;
constexpr int kBlocks = 4;
constexpr std::size_t kFreshIds = kIdsPerEvent * kEventsPerBlock * kBlocks;
constexpr std::size_t kFreshIdsFrom = 1000000;
// What grows by less than one for ten new IDs is a cache finding its size.
constexpr long long kIdsPerLeak = 10;

ScriptedHost::Script IdsFrom(std::size_t first) {
  std::wstring list;
  for (std::size_t i = 0; i < kIdsPerEvent; ++i) list += std::to_wstring(first + i) + L" ";
  return [list](const HostRequest& request) -> HostReply {
    if (request.action == L"GetDownloadIDsList") return {list};
    if (request.action == L"GetDownloadInfoByID") return {InfoReply(4000)};
    return {L"OK"};
  };
}

struct Count {
  long long heap_blocks;
  long long handles;
};

Count Take(const ObjectLedger& ledger) {
  return {static_cast<long long>(ledger.Counts()[static_cast<std::size_t>(ObjectKind::kHeapBlock)].objects),
          static_cast<long long>(OpenHandles().size())};
}

// What a block of events with fresh IDs grew by beyond a block with the same IDs
// before it: what comes of the IDs, not of the events.
struct Excess {
  std::vector<long long> heap_blocks;
  std::vector<long long> handles;
};

bool GrewEveryBlock(const std::vector<long long>& excess) {
  long long total = 0;
  for (const long long e : excess) {
    if (e <= 0) return false;
    total += e;
  }
  return total * kIdsPerLeak >= static_cast<long long>(kFreshIds);
}

std::string PerId(const std::vector<long long>& excess) {
  long long total = 0;
  for (const long long e : excess) total += e;
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", static_cast<double>(total) / static_cast<double>(kFreshIds));
  return text;
}

void ComingAndGoing(const CheckContext& context, Findings& findings) {
  ProbedPlugin plugin(context.plugin, false);
  ScriptedHost host;  // trusting: the first half judges the replies
  const ObjectLedger ledger(plugin.module());
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  session.Attach(host);
  std::size_t fresh = kFreshIdsFrom;
  const auto raise = [&](bool new_ids) {
    for (int i = 0; i < kEventsPerBlock; ++i) {
      host.ReplyWith(IdsFrom(new_ids ? fresh : kFirstDownloadId));
      if (new_ids) fresh += kIdsPerEvent;
      host.BeginEvent();
      RaiseEvent(plugin, object);
      host.Forget();
    }
  };
  Log().Line("downloads that come and go: " + std::to_string(kEventsPerBlock) + " events with the same " +
             std::to_string(kIdsPerEvent) + " IDs, then as many with new ones, " + std::to_string(kBlocks) +
             " times");
  raise(false);
  raise(true);
  Excess excess;
  for (int block = 0; block < kBlocks; ++block) {
    const Count start = Take(ledger);
    raise(false);
    const Count same = Take(ledger);
    raise(true);
    const Count renewed = Take(ledger);
    excess.heap_blocks.push_back((renewed.heap_blocks - same.heap_blocks) -
                                 (same.heap_blocks - start.heap_blocks));
    excess.handles.push_back((renewed.handles - same.handles) - (same.handles - start.handles));
    Log().Line("  block " + std::to_string(block + 1) + ": heap blocks " + std::to_string(start.heap_blocks) +
               " -> " + std::to_string(same.heap_blocks) + " (same IDs) -> " +
               std::to_string(renewed.heap_blocks) + " (new IDs); handles " + std::to_string(start.handles) +
               " -> " + std::to_string(same.handles) + " -> " + std::to_string(renewed.handles));
  }
  const std::string over = " per ID over " + std::to_string(kFreshIds) +
                           " IDs never seen again, beyond what events with the same IDs leave";
  if (GrewEveryBlock(excess.heap_blocks)) {
    findings.Add("downloads that came and went left heap blocks behind: " + PerId(excess.heap_blocks) +
                 " heap blocks" + over + ", made by " + NewestMadeBy(ledger, ObjectKind::kHeapBlock) +
                 " and never given back; what a plug-in keeps for a download must go when the download does, "
                 "at the first list without its ID");
  }
  if (GrewEveryBlock(excess.handles)) {
    findings.Add("downloads that came and went left kernel handles behind: " + PerId(excess.handles) +
                 " handles" + over +
                 "; what a plug-in keeps for a download must go when the download does, at the first list "
                 "without its ID");
  }
  session.Detach();
  session.Release();
}

}  // namespace

Outcome CheckHosts(const CheckContext& context) {
  Findings findings;
  const std::string note = VariedEvents(context, findings);
  ComingAndGoing(context, findings);
  return findings.Verdict(note + "; " + std::to_string(kFreshIds) + " download IDs came and went");
}

}  // namespace vex::validate

// The real DLL under a host whose every reply is drawn, with a fixed seed, from a
// table of hostile cases, for 100,000 events on a virtual clock. Every event is
// checked against a small model of the governor (which IDs it asks for, in which
// order, and which commands it owes); every 10,000 events the module is detached
// and must have given back every automation string, handle and byte it took.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "harness/process_resources.h"
#include "harness/string_ledger.h"
#include "host_failures.h"
#include "temp_dir.h"
#include "thread_code_page.h"

namespace vextest {
namespace {

using vex::CommittedPrivateBytes;
using vex::OpenHandleCount;
using vex::StringLedger;

constexpr int kEvents = 100'000;
// Divides the number of events exactly, so the last checkpoint falls on the last event.
constexpr int kEventsBetweenChecks = 10'000;
constexpr std::size_t kHugeLength = 5 * 1024 * 1024;  // UTF-16 code units: 10 MiB of text
// After the first 10,000 events, which hold each huge case once.
constexpr long long kHandleGrowthBound = 0;
// Well below the 10 MiB of a single huge text, so keeping even one more of them after the warm-up
// would exceed the bound.
constexpr long long kMemoryGrowthBound = 2 * 1024 * 1024;

// Without a settings file the module runs on the defaults: 60 s pause, 5000 minimum, 10 s ramp-up.
constexpr long long kPauseMs = 60'000;
// In the same unit as the speeds: the default setting of 5 times 1000.
constexpr std::int32_t kMinimumSum = 5000;
constexpr long long kRampUpMs = 10'000;

// Pairs a reply with the outcome it must have, so the checker needs no parser of its own. `speed`
// and `failure` mean something for info replies alone, and only when the host does not fail the
// call.
struct ReplyCase {
  const char* name;
  unsigned weight;
  vex::HostReply reply;
  // Info replies: the speed the module reads, or none, and then the conversion
  // error's message as the host reads it (up to the first zero).
  std::optional<std::int32_t> speed;
  std::wstring failure;
};

ReplyCase Text(const char* name, unsigned weight, std::wstring text) {
  return {name, weight, {text}, {}, {}};
}
ReplyCase NullText(const char* name, unsigned weight) {
  return {name, weight, {std::nullopt}, {}, {}};
}
// Has no speed, just like an unreadable reply, so a checker must look at `reply.fail` before it
// looks at `speed`.
ReplyCase HostFails(unsigned weight) {
  return {"the host fails", weight, {std::nullopt, true}, {}, {}};
}
ReplyCase Speed(const char* name, unsigned weight, std::wstring text, std::int32_t speed) {
  return {name, weight, {text}, speed, {}};
}
// `quoted` is what the module finds between the tags after conversion, which need not equal the
// text sent: an unpaired surrogate in the number comes back as '?'.
ReplyCase Unreadable(const char* name, unsigned weight, std::optional<std::wstring> text,
                     std::wstring quoted) {
  std::wstring message = L"'" + quoted + L"' is not a valid integer value";
  // For the quoted text "5" and a zero, the message is cut to "'5", without the closing quote.
  // When there is no zero, find returns npos and the whole message is kept.
  return {name, weight, {text}, std::nullopt, message.substr(0, message.find(L'\0'))};
}

// The length is given because the constructor that takes only a pointer would end the text at its
// first zero. It must count every unit: "<speed>5\0</speed>" has 7 + 1 + 1 + 8 = 17.
std::wstring WithZeros(const wchar_t* text, std::size_t length) {
  return std::wstring(text, length);
}

// Each number is followed by a space, the last one too, so ManyIds(3) gives "1 2 3 ".
std::wstring ManyIds(int count) {
  std::wstring list;
  for (int id = 1; id <= count; ++id) list += std::to_wstring(id) + L" ";
  return list;
}

// Weights are per 10,000 draws.
std::vector<ReplyCase> ListCases() {
  return {
      Text("three downloads", 3000, L"1 2 3 "),
      Text("one download", 1500, L"7 "),
      Text("no final space", 500, L"1 2"),
      Text("the empty text", 400, L""),
      NullText("the null text", 400),
      Text("only spaces: empty IDs", 200, L"    "),
      Text("line breaks and tabs", 200, L"1\r\n2\t3\n"),
      Text("embedded zeros", 300, WithZeros(L"1\0 \0 2 \0", 8)),
      Text("unpaired surrogates", 300, L"\xD800 a\xDC00 \xD83D\xDE00 \xDFFF "),
      Text("IDs of thousands of characters", 300,
           std::wstring(4000, L'9') + L" " + std::wstring(6000, L'\xD800') + L" 1 "),
      Text("three hundred IDs", 50, ManyIds(300)),
      Text("tags in the list", 200, L"<speed>1</speed> <speed> "),
      Text("numbers past 32 bits", 200, L"4294967296 -2147483649 99999999999999999999 "),
      HostFails(600),
      Text("huge: one ID of 5 Mi characters", 2, std::wstring(kHugeLength, L'x') + L" "),
      Text("huge: 5 Mi line breaks around one ID", 2, std::wstring(kHugeLength, L'\n') + L"12"),
  };
}

// The boundaries differ by notation. Decimal numbers must fit a signed 32-bit integer, while eight
// hexadecimal digits may fill all 32 bits, so 0xFFFFFFFF reads as -1 and $80000000 as the smallest
// number; a ninth significant digit fails. Where tags repeat, the first opening tag and the first
// closing tag count, so nested tags quote "<speed>5".
std::vector<ReplyCase> InfoCases() {
  // Serves both as the number sent and as the text that the failure message must quote in full.
  const std::wstring sevens(kHugeLength, L'7');
  return {
      Speed("slow", 2500, L"<speed>100</speed>", 100),
      Speed("fast", 1500, L"<speed>9000</speed>", 9000),
      Speed("other elements around", 500, L"<info><id>1</id><speed>1000</speed></info>", 1000),
      Unreadable("the empty text", 200, L"", L""),
      Unreadable("the null text", 200, std::nullopt, L""),
      Speed("unpaired surrogates around the tags", 200, L"\xDC00<speed>50</speed>\xD800", 50),
      Unreadable("an unpaired surrogate in the number", 150, L"<speed>5\xD800</speed>", L"5?"),
      Unreadable("a zero in the number", 150, WithZeros(L"<speed>5\0</speed>", 17), WithZeros(L"5\0", 2)),
      Speed("a zero before the tags", 150, WithZeros(L"\0<speed>20</speed>", 18), 20),
      Unreadable("nested tags", 150, L"<speed><speed>5</speed></speed>", L"<speed>5"),
      Speed("repeated tags: the first counts", 150, L"<speed>1</speed><speed>2</speed>", 1),
      Unreadable("cut after the opening tag", 100, L"<speed>12", L""),
      Unreadable("a cut closing tag", 100, L"<speed>12</spe", L""),
      Unreadable("the closing tag first", 100, L"</speed>12<speed>", L""),
      Unreadable("a cut opening tag", 50, L"<spe", L""),
      Speed("the largest number", 60, L"<speed>2147483647</speed>", 2147483647),
      Speed("the smallest number", 60, L"<speed>-2147483648</speed>", INT32_MIN),
      Unreadable("one past the largest", 60, L"<speed>2147483648</speed>", L"2147483648"),
      Unreadable("one past the smallest", 60, L"<speed>-2147483649</speed>", L"-2147483649"),
      Speed("eight hexadecimal digits", 60, L"<speed>$7FFFFFFF</speed>", 2147483647),
      Speed("the sign bit in hexadecimal", 60, L"<speed>$80000000</speed>", INT32_MIN),
      Speed("eight hexadecimal F", 60, L"<speed>0xFFFFFFFF</speed>", -1),
      Unreadable("nine hexadecimal digits", 60, L"<speed>$100000000</speed>", L"$100000000"),
      Speed("leading zeros before hexadecimal", 60, L"<speed>x0000000000001</speed>", 1),
      Unreadable("twenty digits", 60, L"<speed>99999999999999999999</speed>", L"99999999999999999999"),
      Speed("leading spaces", 60, L"<speed>  100</speed>", 100),
      Unreadable("a trailing space", 60, L"<speed>100 </speed>", L"100 "),
      Speed("thousands of leading zeros", 50, L"<speed>" + std::wstring(3000, L'0') + L"1</speed>", 1),
      Unreadable("thousands of letters", 50, L"<speed>" + std::wstring(5000, L'x') + L"</speed>",
                 std::wstring(5000, L'x')),
      HostFails(400),
      Speed("huge: 5 Mi characters before the speed", 2,
            std::wstring(kHugeLength, L'x') + L"<speed>100</speed>", 100),
      Unreadable("huge: a number of 5 Mi digits", 2, L"<speed>" + sevens + L"</speed>", sevens),
  };
}

std::vector<ReplyCase> CommandCases() {
  return {
      Text("OK", 8000, L"OK"),
      NullText("the null text", 1000),
      Text("the empty text", 400, L""),
      Text("a reply with tags", 200, L"<speed>1</speed>"),
      HostFails(400),
  };
}

// The null text has no size, so its presence is tested first.
bool IsHuge(const ReplyCase& c) {
  return c.reply.text && c.reply.text->size() >= kHugeLength;
}

// One table of cases, drawn at random, or in a given order while `forced` lasts.
class Draw {
 public:
  explicit Draw(std::vector<ReplyCase> cases) : cases_(std::move(cases)) {
    std::vector<double> weights;
    for (const ReplyCase& c : cases_) weights.push_back(c.weight);
    // discrete_distribution divides each weight by the sum of them all, so a case can be added or
    // reweighted without adjusting the others.
    pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }

  // Hands out a reference into `cases_`, which never changes after construction, so the records of
  // an event may keep its address. A copied Draw would still have forced entries pointing into the
  // table of the original.
  const ReplyCase& Next(std::mt19937& random) {
    // A forced case takes nothing from the generator.
    if (!forced_.empty()) {
      const ReplyCase& c = *forced_.front();
      forced_.pop_front();
      return c;
    }
    return cases_[pick_(random)];
  }
  // Appends the huge cases in table order; they are served before anything is drawn at random
  // again.
  void ForceEveryHugeCase() {
    for (const ReplyCase& c : cases_) {
      if (IsHuge(c)) forced_.push_back(&c);
    }
  }

 private:
  std::vector<ReplyCase> cases_;
  std::discrete_distribution<std::size_t> pick_;
  std::deque<const ReplyCase*> forced_;
};

// The cases one event drew, in the order of the calls.
struct EventDraws {
  const ReplyCase* list = nullptr;
  std::vector<const ReplyCase*> infos;
  std::vector<const ReplyCase*> commands;
  int huge = 0;
};

// Answers each call with a drawn case and notes which case it was. After the event the checker
// compares these notes with the recorded calls, so the k-th info request has to correspond to the
// k-th entry in `infos`.
class HostileHost {
 public:
  explicit HostileHost(std::uint32_t seed) : random_(seed) {}

  vex::HostReply Reply(const vex::HostRequest& call) {
    const ReplyCase& c = DrawFor(call.action);
    if (IsHuge(c)) ++event_.huge;
    return c.reply;
  }
  // The command table has no huge case and is left out.
  void ForceEveryHugeCase() {
    lists_.ForceEveryHugeCase();
    infos_.ForceEveryHugeCase();
  }
  // Leaves an empty record behind, so the next event starts with no draws. It has to be called
  // once after every event, or the draws of two events would run together.
  EventDraws TakeEvent() { return std::exchange(event_, {}); }
  // Each event's clock step: a few seconds, so that pauses end and ramp-ups pass.
  long long NextStepMs() { return std::uniform_int_distribution<long long>(1'000, 5'999)(random_); }

 private:
  // The record is made in the same expression that draws. Any action other than the two requests
  // counts as a command, so an unexpected call still gets a reply and is left for EventCheck to
  // report.
  const ReplyCase& DrawFor(const std::wstring& action) {
    if (action == L"GetDownloadIDsList") return *(event_.list = &lists_.Next(random_));
    if (action == L"GetDownloadInfoByID") return *event_.infos.emplace_back(&infos_.Next(random_));
    return *event_.commands.emplace_back(&commands_.Next(random_));
  }

  // One generator feeds all three tables and the clock steps. The run repeats exactly from its
  // seed as long as the module makes the same calls; one call more or less shifts every later
  // draw.
  std::mt19937 random_;
  Draw lists_{ListCases()};
  Draw infos_{InfoCases()};
  Draw commands_{CommandCases()};
  EventDraws event_;
};

// For messages only: cuts the text to 60 units, since an ID or a reply can have 5 Mi of them, and
// shows '?' for anything outside printable ASCII.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text.substr(0, 60)) narrow += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  return narrow;
}

// Adds as unsigned because signed overflow is undefined in C++. 2147483647 + 100 gives
// -2147483549, which is then no reason to stop.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// What the governor owes, from the commands the host has seen carried out.
struct GovernorModel {
  long long now = 0;                    // virtual milliseconds since the run began
  bool owed = false;                    // a StopAll went through and no StartAll since
  std::optional<long long> start_time;  // the last stop's planned restart; none: long ago
};

// Totals over the whole run. `violations` counts every event that broke the model, while
// `first_violations` keeps the text of the first few.
struct Tally {
  long long events = 0, failures_carried = 0, host_failures_unwound = 0, huge_replies = 0;
  long long stops = 0, restarts = 0, violations = 0;
  std::vector<std::string> first_violations;
};

// Walks the event's calls against the draws and the model; "" or what went wrong.
// Advances the model by what the host carried out.
class EventCheck {
 public:
  // Keeps references to all but the flag, so an object serves for a single Run while the event's
  // records are still alive.
  EventCheck(const EventDraws& draws, const std::vector<vex::HostRequest>& calls, bool unwound,
             const std::vector<std::wstring>& failures, GovernorModel& model, Tally& tally)
      : draws_(draws), calls_(calls), unwound_(unwound), failures_(failures), model_(model), tally_(tally) {}

  // Follows the order the module must keep: list, one info request per ID, a due StartAll, then a
  // due StopAll. The first mismatch ends the walk, and the model keeps what was carried out up to
  // there.
  std::string Run() {
    if (calls_.empty() || calls_[0].action != L"GetDownloadIDsList" || calls_[0].parameters != L"3") {
      return "the event does not begin with the list request";
    }
    // From here on `next_` is the first call not yet accounted for, so an event may end only when
    // it equals the number of calls.
    next_ = 1;
    if (draws_.list->reply.fail) return EndsHere("the list request");
    std::int32_t sum = 0;
    const std::vector<std::wstring> ids = IdsOfListReply(draws_.list->reply.text);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Catches both an event that stopped asking early and one that sent a command before all
      // replies were in.
      if (!Is(L"GetDownloadInfoByID")) {
        return "asked for " + std::to_string(k) + " of " + std::to_string(ids.size());
      }
      // An empty ID travels as the null text, so both are compared as empty. A list of four spaces
      // yields such IDs.
      if (calls_[next_].parameters.value_or(L"") != ids[k]) {
        return "info request " + std::to_string(k) + " names '" +
               Narrow(calls_[next_].parameters.value_or(L"")) + "', the list '" + Narrow(ids[k]) + "'";
      }
      // In range, because the host records one draw per info request and the check above has just
      // found the k-th request.
      const ReplyCase& info = *draws_.infos[k];
      ++next_;
      // Must precede the test of `speed`: a failed call has no speed either, but it has to unwind
      // instead of carrying a conversion error.
      if (info.reply.fail) return EndsHere("an info request");
      if (!info.speed) return EndsWithConversionError(info);
      sum = WrappingAdd(sum, *info.speed);
    }
    if (!failures_.empty()) return "a failure no reply explains: " + Narrow(failures_[0]);
    // The restart is judged before the stop, since clearing `owed` lets the same event stop again.
    // A reading equal to the planned time is already due.
    if (model_.owed && model_.now >= *model_.start_time) {
      if (!Is(L"StartAll")) return "the due StartAll is missing";
      if (calls_[next_].parameters) return "StartAll with parameters";
      ++tally_.restarts;
      // When the host fails the StartAll, `owed` stays true and the next event that gets this far
      // must send it again.
      if (TakeCommand()) return EndsHere("StartAll");
      model_.owed = false;
    }
    // A stop at 100,000 ms plans the restart for 160,000, so the ramp-up is over from 170,000 on.
    // Without an earlier stop there is nothing to wait for.
    const bool ramped_up = !model_.start_time || model_.now >= *model_.start_time + kRampUpMs;
    if (sum > 0 && sum < kMinimumSum && !model_.owed && ramped_up) {
      if (!Is(L"StopAll")) return "the due StopAll is missing (sum " + std::to_string(sum) + ")";
      if (calls_[next_].parameters) return "StopAll with parameters";
      ++tally_.stops;
      model_.start_time = model_.now + kPauseMs;  // planned before the command goes out
      // After a failed StopAll no restart is owed, yet the planned time stands and holds back
      // further stops for 70 s.
      if (TakeCommand()) return EndsHere("StopAll");
      model_.owed = true;
    }
    if (next_ != calls_.size()) return "an unowed call: " + Narrow(calls_[next_].action);
    // Reached only when no reply used by the event was a failing one, so nothing the host did
    // accounts for the unwinding.
    if (unwound_) return "a host failure that no call raised";
    return "";
  }

 private:
  // Checks the range first, so after a true answer the caller may read `calls_[next_]`.
  bool Is(const wchar_t* action) const { return next_ < calls_.size() && calls_[next_].action == action; }

  // Takes the command call; true when the host failed it.
  bool TakeCommand() {
    ++next_;
    // Uses `at` so that a command call without a recorded draw throws instead of reading past the
    // end.
    return draws_.commands.at(commands_++)->reply.fail;
  }

  // Expects `next_` to be past the failed call already. The failure must have unwound to the
  // host's frame, no call may follow it, and the module may not report a failure of its own on
  // top.
  std::string EndsHere(const char* what) {
    if (!unwound_) return std::string("a host failure in ") + what + " did not unwind";
    if (next_ != calls_.size()) return std::string("the event went on after a host failure in ") + what;
    return failures_.empty() ? "" : "a module failure besides the host's";
  }

  // Here the module itself fails: exactly one message, equal to the expected one, must reach the
  // host, with no further call and no unwinding.
  std::string EndsWithConversionError(const ReplyCase& info) {
    if (failures_.size() != 1 || failures_[0] != info.failure) {
      return std::string("'") + info.name + "' should fail with " + Narrow(info.failure) + ", got " +
             (failures_.empty() ? "none" : Narrow(failures_[0]));
    }
    if (next_ != calls_.size()) return "the event went on after a conversion error";
    return unwound_ ? "unwound without a host failure" : "";
  }

  const EventDraws& draws_;
  const std::vector<vex::HostRequest>& calls_;
  bool unwound_;
  const std::vector<std::wstring>& failures_;
  GovernorModel& model_;
  Tally& tally_;
  std::size_t next_ = 0;
  std::size_t commands_ = 0;
};

// Measured while the module is detached, so anything still counted was kept beyond the attachment.
struct Checkpoint {
  int events;
  std::size_t live_strings, bad_frees, handles, private_bytes;
};

// The model and the module have to move in step: each event advances both clocks by the same
// amount, and each new attach is mirrored in the model.
class HostileHostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    p.host.ReplyWith([this](const vex::HostRequest& call) { return host.Reply(call); });
    p.Attach();
    ASSERT_TRUE(p.failures.Take().empty());
  }

  void RunEvent() {
    const long long step = host.NextStepMs();
    p.clock.Advance(step);
    model.now += step;
    // EventCheck expects the list request as the first call, so those of the previous event must
    // be gone.
    p.host.Forget();
    const bool unwound = RunUnwindingHostFailures([this] { p.Event(); });
    const std::vector<std::wstring> failures = p.failures.Take();
    const EventDraws draws = host.TakeEvent();
    ++tally.events;
    tally.huge_replies += draws.huge;
    tally.host_failures_unwound += unwound;
    tally.failures_carried += static_cast<long long>(failures.size());
    const std::string violation = EventCheck(draws, p.host.requests(), unwound, failures, model, tally).Run();
    if (violation.empty()) return;
    // One real fault can make many later events disagree with the model; the cap keeps the report
    // readable while the count goes on.
    if (tally.first_violations.size() < 10) {
      tally.first_violations.push_back("event " + std::to_string(tally.events) +
                                       " (list: " + draws.list->name + "): " + violation);
    }
    ++tally.violations;
  }

  // Detached, the module holds nothing of the host's; then it is attached again.
  Checkpoint Check() {
    p.Detach();
    const Checkpoint at{static_cast<int>(tally.events), ledger.live(), ledger.bad_frees(), OpenHandleCount(),
                        CommittedPrivateBytes()};
    p.Attach();
    EXPECT_TRUE(p.failures.Take().empty());
    // `start_time` is left alone, because the ramp-up from an earlier stop still applies after a
    // new attach.
    model.owed = false;  // an attach forgets an owed restart
    return at;
  }

  TempDirectory directory;  // no settings file: the defaults
  AttachedPlugin p;
  // Needs the loaded module, so it is declared after the plugin and destroyed before it.
  StringLedger ledger{p.library.module()};
  HostileHost host{20261223};
  GovernorModel model;
  Tally tally;
};

// Converts before subtracting: a fall from 100 to 90 must give -10, where the unsigned difference
// would wrap to a huge growth.
long long Growth(std::size_t now, std::size_t then) {
  return static_cast<long long>(now) - static_cast<long long>(then);
}

TEST_F(HostileHostRun, AHundredThousandEventsLeaveNoTraceAndNoCommandOutOfOrder) {
  const DWORD started = GetTickCount();
  // Taken before any event, and used only to print how much the warm-up itself added.
  const Checkpoint before = Check();
  // The first two events use up all four. Each huge list holds a single ID, so each of these
  // events makes one info request, which draws one huge info reply.
  host.ForceEveryHugeCase();  // during the warm-up, so that the module's buffers reach their size
  std::vector<Checkpoint> checkpoints;
  while (tally.events < kEvents) {
    RunEvent();
    if (tally.events % kEventsBetweenChecks == 0) checkpoints.push_back(Check());
  }
  // The last Check attached the module again, so it is detached once more before the end.
  p.Detach();
  // The unsigned difference stays right even if the tick counter wraps to zero once during the
  // run.
  const double seconds = (GetTickCount() - started) / 1000.0;

  // The checkpoint after the first 10,000 events, when the buffers have already held the largest
  // texts. Growth is measured from here, so its own row gives zero.
  const Checkpoint& baseline = checkpoints.front();
  long long handle_growth = 0, memory_growth = 0;
  for (const Checkpoint& at : checkpoints) {
    SCOPED_TRACE("after " + std::to_string(at.events) + " events");
    EXPECT_EQ(at.live_strings, 0u) << "automation strings held after DetachHost";
    EXPECT_EQ(at.bad_frees, 0u) << "frees of a string not live";
    // Starts from zero, so a fall below the baseline is reported as no growth.
    handle_growth = std::max(handle_growth, Growth(at.handles, baseline.handles));
    memory_growth = std::max(memory_growth, Growth(at.private_bytes, baseline.private_bytes));
    EXPECT_LE(Growth(at.handles, baseline.handles), kHandleGrowthBound) << "handles since event 10,000";
    EXPECT_LE(Growth(at.private_bytes, baseline.private_bytes), kMemoryGrowthBound)
        << "bytes since event 10,000";
  }
  EXPECT_EQ(tally.violations, 0) << ::testing::PrintToString(tally.first_violations);
  EXPECT_GT(tally.huge_replies, 4) << "the huge cases came up after the four of the warm-up too";
  // Shows that the commands were really exercised. Steps average about 3.5 s, so the run spans
  // about 350,000 s; stops lie at least 70 s apart, which allows about 5,000 at most.
  EXPECT_GT(tally.stops, 1000);
  EXPECT_GT(tally.restarts, 1000);

  std::printf(
      "hostile host: %lld events in %.1f s; %lld failures carried to the host, %lld host failures unwound, "
      "%lld huge replies; %lld stops, %lld restarts; %zu strings allocated, %zu live after DetachHost, "
      "%zu bad frees; growth after event 10,000: %+lld handles, %+lld bytes committed "
      "(first 10,000 events: %+lld handles, %+lld bytes)\n",
      tally.events, seconds, tally.failures_carried, tally.host_failures_unwound, tally.huge_replies,
      tally.stops, tally.restarts, ledger.allocations(), checkpoints.back().live_strings,
      checkpoints.back().bad_frees, handle_growth, memory_growth, Growth(baseline.handles, before.handles),
      Growth(baseline.private_bytes, before.private_bytes));
  // Properties go into the XML or JSON report of GoogleTest, so the figures can be read without
  // parsing the printed line.
  RecordProperty("events", static_cast<int>(tally.events));
  RecordProperty("failures_carried", static_cast<int>(tally.failures_carried));
  RecordProperty("host_failures_unwound", static_cast<int>(tally.host_failures_unwound));
  RecordProperty("huge_replies", static_cast<int>(tally.huge_replies));
  RecordProperty("live_strings_after_detach", static_cast<int>(checkpoints.back().live_strings));
  RecordProperty("handle_growth", static_cast<int>(handle_growth));
  RecordProperty("committed_bytes_growth", static_cast<int>(memory_growth));
}

}  // namespace
}  // namespace vextest

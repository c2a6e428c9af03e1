// Scenario files, one statement per line; "#" starts a comment; words are separated
// by spaces or tabs:
//
//   start 2026-12-23 14:00:00     the local clock at second 0 (once, first)
//   downloads a b c               every download ID, in list order (once, second)
//   0-59 a=4000 b=3000            seconds 0 to 59: a and b are listed, c is not
//   60-89 a=4000..1000 b=?        a falls in a straight line from 4000 to 1000;
//                                 b's info reply has no speed (the module fails)
//   90-119                        nothing is listed
//   120 a=0                       one second
//   121- a=5000                   from 121 to the end
//   end 600                       events at seconds 0 to 599
//
// The spans follow each other without gaps or overlaps from second 0; a span lists
// exactly the downloads it names, so a list that changes over time is a change from
// one span to the next. Only the last span may be open ("121-"), and then the end
// line says how long the replay runs; without an open span the end line may be left
// out or must agree with the last span. IDs are letters, digits, "_", "-" and ".";
// speeds are 32-bit whole numbers, as the module reads them. A ramp needs a span
// with a last second.
//
// Trace files are CSV: "time,speed" per line, more columns allowed, an optional
// header line. The time is "YYYY-MM-DD HH:MM:SS" (zvhost's timeline) or seconds
// since the trace began (replayed from 2026-01-01 12:00:00). Each speed holds until
// the next row's time; the last one holds for one second.
#include "replay/scenario.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text.h"
#include "replay/joined.h"

namespace vex {
namespace {

// Keeps second + 1 and every span length far from overflow.
constexpr std::int32_t kLastPossibleSecond = 2'000'000'000;
// Larger than kLastPossibleSecond, so no second written in a file can be mistaken for the open
// end.
constexpr std::int32_t kOpenEnd = std::numeric_limits<std::int32_t>::max();
constexpr CivilTime kTraceSecondsStart{2026, 1, 1, 12, 0, 0, 0};

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// The text of each line with its number, without the line end.
class Lines {
 public:
  // Keeps a view and copies nothing: the text must outlive the reader and the lines it hands out.
  explicit Lines(std::string_view text) : rest_(text) {}

  // A line end at the very end of the text adds no empty line: "a\n" gives one line, while
  // "a\n\nb" gives three, the middle one empty.
  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    // Without a line end, find returns npos and substr takes all that is left.
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    // Files with CR LF line ends read the same as files with LF alone.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return true;
  }
  // The number of the line Next returned last, counted from 1; 0 before the first call.
  int number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The words of a line up to its comment.
std::vector<std::string_view> Words(std::string_view line) {
  // The cut is made wherever the sign stands, even inside a word: "a=4000#old" reads as "a=4000".
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one empty part.
// Callers can therefore rely on a first part being there.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Gives no value for text that is not a number or lies outside low to high, both ends included. A
// leading space is refused up front, so the month in "2026- 1-02" does not pass.
std::optional<std::int32_t> NumberIn(std::string_view text, std::int32_t low, std::int32_t high) {
  if (text.empty() || text.front() == ' ') return std::nullopt;
  const std::optional<std::int32_t> value = TryTextToInteger(text);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to lie in 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// "2026-12-23" into the date fields of `time`.
bool ReadDate(std::string_view text, CivilTime& time) {
  const std::vector<std::string_view> parts = Split(text, '-');
  if (parts.size() != 3) return false;
  const auto year = NumberIn(parts[0], 1601, 30827);
  const auto month = NumberIn(parts[1], 1, 12);
  if (!year || !month) return false;
  // The limit for the day depends on year and month, which is why those are checked first:
  // 2026-02-29 is refused, 2028-02-29 is accepted.
  const auto day = NumberIn(parts[2], 1, DaysInMonth(*year, *month));
  if (!day) return false;
  time.year = *year;
  time.month = *month;
  time.day = *day;
  return true;
}

// "14:00:00" into the time fields of `time`.
bool ReadTimeOfDay(std::string_view text, CivilTime& time) {
  const std::vector<std::string_view> parts = Split(text, ':');
  if (parts.size() != 3) return false;
  const auto hour = NumberIn(parts[0], 0, 23);
  const auto minute = NumberIn(parts[1], 0, 59);
  const auto second = NumberIn(parts[2], 0, 59);
  if (!hour || !minute || !second) return false;
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  time.millisecond = 0;
  return true;
}

CivilTime ReadDateTime(std::string_view date, std::string_view time_of_day, int line) {
  CivilTime time{};
  if (!ReadDate(date, time)) throw ScenarioError(line, Quoted(date) + " is not a date (YYYY-MM-DD)");
  if (!ReadTimeOfDay(time_of_day, time)) {
    throw ScenarioError(line, Quoted(time_of_day) + " is not a time of day (HH:MM:SS)");
  }
  return time;
}

bool IsIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool IsId(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsIdCharacter);
}

// Builds a scenario statement by statement: Read takes the lines in file order, Finish makes the
// checks that need the whole file and is called once. The line numbers kept for start, downloads,
// end and the open span double as flags, with 0 meaning not seen yet.
class ScenarioReader {
 public:
  void Read(const std::vector<std::string_view>& words, int line) {
    line_ = line;
    // A blank line or one holding just a comment has no words and changes nothing.
    if (words.empty()) return;
    const std::string_view keyword = words.front();
    if (keyword == "start") return ReadStart(words);
    if (keyword == "downloads") return ReadDownloads(words);
    if (keyword == "end") return ReadEnd(words);
    // Spans have no keyword; a leading digit is what marks them.
    if (keyword.front() >= '0' && keyword.front() <= '9') return ReadSpan(words);
    Fail("unknown line starting with " + Quoted(keyword) +
         ": expected start, downloads, a span such as 0-59 a=4000, or end");
  }

  Scenario Finish(int last_line) {
    line_ = std::max(last_line, 1);
    if (!start_line_) Fail("no start line, such as start 2026-12-23 14:00:00");
    if (!downloads_line_) Fail("no downloads line, such as downloads a b");
    if (scenario_.spans.empty()) Fail("no spans: add a line such as 0-59 a=4000");
    if (open_span_line_ && !end_line_) {
      // The error should point at the open span, not at the end of the file.
      line_ = open_span_line_;
      Fail("this span has no last second: add an end line, such as end 600");
    }
    // An open span is closed from the end line before the length is derived: "121-" with "end 600"
    // gets last second 599, and the next line arrives at 600 again. A closed last span 0-119 gives
    // length 120 with or without an end line.
    if (open_span_line_) scenario_.spans.back().last_second = scenario_.length - 1;
    scenario_.length = scenario_.spans.back().last_second + 1;
    // The scenario is moved out, which leaves the reader with nothing to use afterwards.
    return std::move(scenario_);
  }

 private:
  [[noreturn]] void Fail(const std::string& reason) const { throw ScenarioError(line_, reason); }

  void ExpectOnce(int& seen_at, std::string_view what) {
    if (seen_at) Fail(std::string(what) + " is given twice (first at line " + std::to_string(seen_at) + ")");
    seen_at = line_;
  }

  void ReadStart(const std::vector<std::string_view>& words) {
    ExpectOnce(start_line_, "start");
    if (words.size() != 3) Fail("start takes a date and a time, such as start 2026-12-23 14:00:00");
    scenario_.start = ReadDateTime(words[1], words[2], line_);
  }

  void ReadDownloads(const std::vector<std::string_view>& words) {
    ExpectOnce(downloads_line_, "downloads");
    if (!start_line_) Fail("the downloads line must follow the start line");
    if (words.size() < 2) Fail("downloads needs at least one ID, such as downloads a b");
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!IsId(words[i]))
        Fail(Quoted(words[i]) + " is not a download ID: use letters, digits, '_', '-' and '.'");
      // The search sees the IDs added so far, so a repeat is found at its second mention. An ID's
      // position in this list is the number that speed plans refer to.
      if (IndexOf(words[i])) Fail("download " + Quoted(words[i]) + " is named twice");
      scenario_.ids.emplace_back(words[i]);
    }
  }

  void ReadEnd(const std::vector<std::string_view>& words) {
    ExpectOnce(end_line_, "end");
    if (scenario_.spans.empty()) Fail("end must follow the spans");
    if (words.size() != 2) Fail("end takes the length of the replay in seconds, such as end 600");
    const auto length = NumberIn(words[1], 1, kLastPossibleSecond);
    if (!length) Fail(Quoted(words[1]) + " is not a number of seconds");
    const Span& last = scenario_.spans.back();
    if (open_span_line_) {
      // At least one second of the open span must remain: for "121-", end 121 is refused and end
      // 122 leaves second 121 alone.
      if (*length <= last.first_second) {
        Fail("end " + std::to_string(*length) + " leaves nothing of the open span of line " +
             std::to_string(open_span_line_) + ", which begins at second " +
             std::to_string(last.first_second));
      }
    } else if (*length != last.last_second + 1) {
      // A closed span has already fixed the length, so after 0-119 the one value that agrees is
      // end 120.
      Fail("end " + std::to_string(*length) + " disagrees with the last span, which ends at second " +
           std::to_string(last.last_second) + " (end " + std::to_string(last.last_second + 1) +
           "; a span without downloads lists none)");
    }
    scenario_.length = *length;
  }

  void ReadSpan(const std::vector<std::string_view>& words) {
    if (!downloads_line_) Fail("a span must follow the start and downloads lines");
    if (end_line_) Fail("a span after the end line (line " + std::to_string(end_line_) + ")");
    if (open_span_line_) {
      Fail("the span of line " + std::to_string(open_span_line_) +
           " runs to the end, so no span can follow it");
    }
    Span span = ReadSeconds(words.front());
    for (std::size_t i = 1; i < words.size(); ++i) AddPlan(span, words[i]);
    // Sorting by download number makes the ID list follow the downloads line, whatever order the
    // span was written in: "b=1 a=2" is still listed as a, then b.
    std::sort(span.plans.begin(), span.plans.end(),
              [](const SpeedPlan& a, const SpeedPlan& b) { return a.download < b.download; });
    // The open end is carried over unchanged, because adding 1 to the largest 32-bit value would
    // overflow.
    next_second_ = span.last_second == kOpenEnd ? kOpenEnd : span.last_second + 1;
    if (span.last_second == kOpenEnd) open_span_line_ = line_;
    scenario_.spans.push_back(std::move(span));
  }

  // "12", "0-59" or "60-".
  Span ReadSeconds(std::string_view text) {
    const std::size_t dash = text.find('-');
    const std::string_view first_text = text.substr(0, dash);
    const auto first = NumberIn(first_text, 0, kLastPossibleSecond);
    if (!first) Fail(Quoted(first_text) + " is not a second");
    Span span;
    span.first_second = *first;
    // A lone second such as "120" is a span whose two ends are equal; the dash branch below
    // overrides the last one.
    span.last_second = *first;
    if (dash != std::string_view::npos) {
      const std::string_view last_text = text.substr(dash + 1);
      if (last_text.empty()) {
        span.last_second = kOpenEnd;
      } else {
        const auto last = NumberIn(last_text, 0, kLastPossibleSecond);
        if (!last) Fail(Quoted(last_text) + " is not a second");
        if (*last < *first) Fail("the span " + std::string(text) + " ends before it begins");
        span.last_second = *last;
      }
    }
    // This one comparison rules out gaps and overlaps alike. After 0-59 the next span must begin
    // at 60; both 59 and 61 are refused. MoveTo depends on the resulting order for its binary
    // search.
    if (span.first_second != next_second_) {
      Fail(next_second_ == 0 ? "the first span must begin at second 0"
                             : "this span begins at second " + std::to_string(span.first_second) +
                                   ", but the previous one ends at " + std::to_string(next_second_ - 1) +
                                   ": the next span begins at " + std::to_string(next_second_));
    }
    return span;
  }

  // "a=4000", "a=4000..1000" or "a=?".
  void AddPlan(Span& span, std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) Fail(Quoted(word) + " is not download=speed, such as a=4000");
    const std::string_view id = word.substr(0, equals);
    const std::string_view speed = word.substr(equals + 1);
    const std::optional<std::size_t> index = IndexOf(id);
    if (!index)
      Fail("unknown download " + Quoted(id) + " (the downloads line names " + Joined(scenario_.ids) + ")");
    // A second plan for the same download would be ambiguous, since PlanOf stops at the first
    // match.
    for (const SpeedPlan& plan : span.plans) {
      if (plan.download == *index) Fail("download " + Quoted(id) + " is given twice in this span");
    }
    SpeedPlan plan;
    plan.download = *index;
    if (speed == "?") {
      // The two speeds are not filled in here, so code that reads them has to look at has_speed
      // first.
      plan.has_speed = false;
    } else {
      const std::size_t dots = speed.find("..");
      plan.first = ReadSpeed(speed.substr(0, dots));
      // A constant speed is stored as a ramp with equal ends, which PlannedSpeed answers without
      // interpolating.
      plan.last = dots == std::string_view::npos ? plan.first : ReadSpeed(speed.substr(dots + 2));
      // The slope depends on how long the span is, and an open span has no length until the end
      // line is read.
      if (dots != std::string_view::npos && span.last_second == kOpenEnd) {
        Fail("a ramp such as " + std::string(word) + " needs a span with a last second");
      }
    }
    span.plans.push_back(plan);
  }

  // The full 32-bit range is accepted, negative speeds included.
  std::int32_t ReadSpeed(std::string_view text) const {
    const auto speed =
        NumberIn(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!speed) Fail(Quoted(text) + " is not a speed (a whole number, or ? for a reply without one)");
    return *speed;
  }

  std::optional<std::size_t> IndexOf(std::string_view id) const {
    const auto found = std::find(scenario_.ids.begin(), scenario_.ids.end(), id);
    if (found == scenario_.ids.end()) return std::nullopt;
    return static_cast<std::size_t>(found - scenario_.ids.begin());
  }

  Scenario scenario_;
  int line_ = 0;
  int start_line_ = 0;
  int downloads_line_ = 0;
  int end_line_ = 0;
  int open_span_line_ = 0;
  // Where the next span has to begin; 0 until the first span is read.
  std::int32_t next_second_ = 0;
};

// One row of a trace: its instant and speed.
struct TraceRow {
  Instant time;
  std::int32_t speed;
};

// Turns trace rows into a scenario with a single download. Read takes the non-blank, non-comment
// lines in file order and collects rows; Finish needs the following row to know how long a speed
// holds, so the spans are made there.
class TraceReader {
 public:
  // False for a header line.
  bool Read(std::string_view line, int number) {
    line_ = number;
    const std::vector<std::string_view> fields = Split(line, ',');
    // No value here means either a missing column or text that is not a number; the checks below
    // tell the two apart, because a header is allowed to fail in both ways.
    const std::optional<std::int32_t> speed =
        fields.size() <= speed_column_
            ? std::nullopt
            : NumberIn(Trimmed(fields[speed_column_]), std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max());
    const bool first_line = !seen_line_;
    seen_line_ = true;
    // A header is recognised by having no readable speed, and just in the first line passed in. A
    // first line such as "0,4000" is already a row, and a later line without a speed is an error.
    if (!speed && first_line) {
      TakeSpeedColumnFrom(fields);
      return false;
    }
    if (fields.size() <= speed_column_) Fail("a row needs a time and a speed, such as 0,4000");
    if (!speed) Fail(Quoted(Trimmed(fields[speed_column_])) + " is not a speed");
    const Instant time = ReadTime(Trimmed(fields[0]));
    // Equal times are refused too: two rows at second 10 would give the first a span from 10 to 9.
    if (!rows_.empty() && time <= rows_.back().time) {
      Fail("the time does not advance from the row before (line " + std::to_string(previous_line_) + ")");
    }
    if (fields.size() >= 4) {
      // The count comes into being with the first row that has a fourth column. A trace without
      // that column thus reports no count at all, which differs from a count of 0.
      stops_ = stops_.value_or(0);
      // A row adds at most one, however often the word occurs in its field.
      if (Trimmed(fields[3]).find("StopAll") != std::string_view::npos) ++*stops_;
    }
    rows_.push_back({time, *speed});
    previous_line_ = number;
    return true;
  }

  Trace Finish(int last_line) {
    line_ = std::max(last_line, 1);
    if (rows_.empty()) Fail("the trace has no rows of time,speed");
    Trace trace;
    trace.recorded_stops = stops_;
    Scenario& scenario = trace.scenario;
    scenario.start = start_;
    scenario.ids = {"trace"};
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const std::int64_t from = SecondOf(rows_[i].time);
      // A row holds up to the second before the next one, and the last row for its own second.
      // Rows at 0 and 10 become the spans 0-9 and 10-10, so the length is 11.
      const std::int64_t to = i + 1 < rows_.size() ? SecondOf(rows_[i + 1].time) - 1 : from;
      // Tested while the value is still 64 bits wide, so that the casts to 32 bits below lose
      // nothing.
      if (to > kLastPossibleSecond)
        Fail("the trace runs for more than " + std::to_string(kLastPossibleSecond) + " seconds");
      const std::int32_t speed = rows_[i].speed;
      // Both ends get the same speed: a trace replays as steps, not as ramps between rows.
      scenario.spans.push_back(
          {static_cast<std::int32_t>(from), static_cast<std::int32_t>(to), {{0, true, speed, speed}}});
    }
    scenario.length = scenario.spans.back().last_second + 1;
    return trace;
  }

 private:
  [[noreturn]] void Fail(const std::string& reason) const { throw ScenarioError(line_, reason); }

  // zvhost's own timeline records the total each event measured, which is 0 while its
  // downloads stood stopped, and beside it what the downloads offered all along: a
  // "what if" replay of other settings must replay what they offered, not the pause
  // the recorded settings made.
  void TakeSpeedColumnFrom(const std::vector<std::string_view>& header) {
    for (std::size_t column = 0; column < header.size(); ++column) {
      // If no column is named "offered", the speed stays in the second column; if several are, the
      // last one counts.
      if (Trimmed(header[column]) == "offered") speed_column_ = column;
    }
  }

  // Seconds count from the first row, which puts it at second 0 whatever its own time is, as spans
  // must start there. Instants differ in milliseconds, hence the division.
  std::int64_t SecondOf(Instant time) const { return (time - rows_.front().time) / 1000; }

  Instant ReadTime(std::string_view text) {
    const std::size_t blank = text.find(' ');
    const bool dated = blank != std::string_view::npos;
    // The first row decides which kind of time the trace uses, and later rows must keep to it.
    if (!rows_.empty() && dated != dated_) Fail("the rows mix dated times and seconds");
    dated_ = dated;
    if (dated) {
      const CivilTime time = ReadDateTime(text.substr(0, blank), Trimmed(text.substr(blank + 1)), line_);
      if (rows_.empty()) start_ = time;
      return InstantFromCivil(time);
    }
    const auto seconds = NumberIn(text, 0, kLastPossibleSecond);
    if (!seconds) Fail(Quoted(text) + " is not a time (YYYY-MM-DD HH:MM:SS, or seconds)");
    if (rows_.empty()) start_ = kTraceSecondsStart;
    // Plain seconds are placed on a fixed date, so both kinds of trace can be compared and
    // subtracted as instants. Second 90 becomes 12:01:30.
    return AddSeconds(InstantFromCivil(kTraceSecondsStart), *seconds);
  }

  std::vector<TraceRow> rows_;
  // Rows whose recorded commands include StopAll; empty if the trace has no such column.
  std::optional<std::int32_t> stops_;
  CivilTime start_{};
  // Column index counted from 0; a header can move it.
  std::size_t speed_column_ = 1;
  bool dated_ = false;
  bool seen_line_ = false;
  int line_ = 0;
  int previous_line_ = 0;
};

}  // namespace

// what() carries the line number and the reason together, as in "7: end must follow the spans",
// while both are also kept apart for callers.
ScenarioError::ScenarioError(int line, const std::string& reason)
    : std::runtime_error(std::to_string(line) + ": " + reason), line_(line), reason_(reason) {}

// Parsing stops at the first error, which leaves as a ScenarioError with its line number.
Scenario ParseScenario(std::string_view text) {
  ScenarioReader reader;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) reader.Read(Words(line), lines.number());
  return reader.Finish(lines.number());
}

Trace ParseTrace(std::string_view text) {
  TraceReader reader;
  Lines lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    const std::string_view content = Trimmed(line);
    // Skipped lines are still counted, so error messages match the file. Unlike in scenario files,
    // "#" starts a comment here just at the beginning of a line.
    if (!content.empty() && content.front() != '#') reader.Read(content, lines.number());
  }
  return reader.Finish(lines.number());
}

std::int32_t PlannedSpeed(const SpeedPlan& plan, const Span& span, std::int32_t second) {
  const std::int64_t steps = span.last_second - span.first_second;
  // A span of one second has no steps, and returning here avoids a division by zero.
  if (steps == 0 || plan.first == plan.last) return plan.first;
  // 64 bits are needed and suffice: the widest difference, just under 2^32, times 2,000,000,000
  // seconds stays below 2^63.
  const std::int64_t rise = (std::int64_t{plan.last} - plan.first) * (second - span.first_second);
  std::int64_t offset = rise / steps;
  const std::int64_t remainder = rise % steps;
  // Division truncates toward zero and the remainder takes the sign of the rise, so its size is
  // compared and the correction goes in the direction of the rise.
  if (2 * (remainder < 0 ? -remainder : remainder) >= steps) offset += rise < 0 ? -1 : 1;
  return static_cast<std::int32_t>(plan.first + offset);
}

// Begins at second 0 with nothing stopped.
ScenarioDownloads::ScenarioDownloads(const Scenario& scenario)
    : scenario_(scenario), stopped_(scenario.ids.size(), false) {
  MoveTo(0);
}

// Selects the span in force at this second and leaves the stopped flags as they are, so a stop
// lasts across spans until StartAll.
void ScenarioDownloads::MoveTo(std::int32_t second) {
  second_ = second;
  // Finds the first span that begins after the second; the one before it is the candidate. With
  // spans 0-59 and 60-89, second 60 leads to the latter.
  const auto after = std::upper_bound(scenario_.spans.begin(), scenario_.spans.end(), second,
                                      [](std::int32_t s, const Span& span) { return s < span.first_second; });
  span_ = after == scenario_.spans.begin() ? nullptr : &*std::prev(after);
  // Past the end of the last span nothing is listed, and a null span_ stands for that in the
  // methods below.
  if (span_ && second > span_->last_second) span_ = nullptr;
}

// Each ID is followed by a space, the last one included: "a b ". Stopped downloads stay in the
// list.
std::string ScenarioDownloads::IdListReply() const {
  std::string list;
  if (!span_) return list;
  for (const SpeedPlan& plan : span_->plans) list += scenario_.ids[plan.download] + " ";
  return list;
}

const SpeedPlan* ScenarioDownloads::PlanOf(std::string_view id) const {
  if (!span_) return nullptr;
  for (const SpeedPlan& plan : span_->plans) {
    if (scenario_.ids[plan.download] == id) return &plan;
  }
  return nullptr;
}

// A missing speed wins over a stop: a plan marked "?" gives no value even while its download is
// stopped. Otherwise a stopped download reports 0, and its plan runs on unseen.
std::optional<std::int32_t> ScenarioDownloads::ReportedSpeed(std::string_view id) const {
  const SpeedPlan* plan = PlanOf(id);
  if (!plan || !plan->has_speed) return std::nullopt;
  if (stopped_[plan->download]) return 0;
  return PlannedSpeed(*plan, *span_, second_);
}

// There are three replies: an error for an ID not listed at this second, a record without a speed
// element for a "?" plan, and a full record otherwise.
std::string ScenarioDownloads::InfoReply(std::string_view id) const {
  if (!PlanOf(id)) return "<error>unknown download</error>";
  const std::string head = "<download><id>" + std::string(id) + "</id>";
  const std::optional<std::int32_t> speed = ReportedSpeed(id);
  if (!speed) return head + "</download>";
  return head + "<speed>" + std::string(IntegerToText(*speed).view()) + "</speed></download>";
}

// The stopped flags are ignored on purpose of the sum: it tells what the downloads would deliver
// if nothing were paused. The 64-bit total leaves room for many 32-bit speeds.
std::int64_t ScenarioDownloads::OfferedTotal() const {
  std::int64_t total = 0;
  if (!span_) return total;
  for (const SpeedPlan& plan : span_->plans) {
    if (plan.has_speed) total += PlannedSpeed(plan, *span_, second_);
  }
  return total;
}

// Marks the downloads listed at this second; one that first appears in a later span is not stopped
// by it.
void ScenarioDownloads::StopAll() {
  if (!span_) return;
  for (const SpeedPlan& plan : span_->plans) stopped_[plan.download] = true;
}

// Clears the flag of downloads outside the current span as well, so none comes back stopped later.
void ScenarioDownloads::StartAll() {
  std::fill(stopped_.begin(), stopped_.end(), false);
}

bool ScenarioDownloads::AnyStopped() const {
  return std::find(stopped_.begin(), stopped_.end(), true) != stopped_.end();
}

}  // namespace vex

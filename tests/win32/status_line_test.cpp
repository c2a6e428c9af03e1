// The debug status line through the real DLL: what the module hands to TextOutA
// (context, place, bytes, count), when it draws, and the screen context it takes at
// attach and gives back at detach. The time format is the one of the thread that
// loads the module, so each case loads the DLL under a chosen locale and switches
// the locale back before anything is attached: a module that read the regional
// settings later than at load would show the test thread's own format.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "screen_spy.h"
#include "temp_dir.h"
#include "thread_locale.h"

namespace vextest {
namespace {

constexpr LANGID kSpanish = MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN);  // es-ES
constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kRussian = MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA);
constexpr LANGID kKorean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);

// A fresh module loaded while the thread's locale is that of `language`, which is
// put back as soon as the module has loaded. It runs in a temporary current
// directory (no "Vexlorin.ini" unless the test writes one: the defaults 60, 5, 10),
// with the virtual clock and a spy on its screen calls. Nothing is attached yet.
struct LoadedUnder {
  explicit LoadedUnder(LANGID language = kSpanish) : locale(LocaleOf(language)) { locale.Restore(); }

  TempDirectory directory;
  ThreadLocale locale;  // before the module: its DllMain reads the format
  AttachedPlugin p;
  ScreenSpy screen{p.library.module(), false};
};

std::string Replaced(std::string text, const std::string& token, const std::string& by) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
  return text;
}

// The value after " label=" (or "label=" at the start) up to the next blank.
std::string Field(const std::string& line, const std::string& label) {
  std::size_t at = line.rfind(label + "=", 0) == 0 ? 0 : line.find(" " + label + "=");
  if (at == std::string::npos) return "<missing>";
  at = line.find('=', at) + 1;
  return line.substr(at, line.find(' ', at) - at);
}

struct LocaleCase {
  const char* name;
  LANGID language;
  // LOCALE_ITLZERO, LOCALE_ITIME, LOCALE_ITIMEMARKPOSN and LOCALE_STIME as Wine 8
  // reports them: what the expected line assumes of the locale.
  const char* premise;
  WORD hour, minute, second;  // of the stop
  // "{am}" and "{pm}" stand for LOCALE_S1159 and LOCALE_S2359 as Wine reports them.
  const char* line;
};

TEST(StatusLine, ShowsTheStopInTheTimeFormatOfTheLoadingThread) {
  const LocaleCase cases[] = {
      {"es-ES: 24-hour, no leading zero", kSpanish, "0 1 0 :", 14, 5, 0,
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=14:06:00 StartForTime=60 Delay=10 StopTime=14:05:00 "
       "*Time*=14:05:00"},
      {"es-ES: a morning hour has one digit", kSpanish, "0 1 0 :", 9, 5, 0,
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=9:06:00 StartForTime=60 Delay=10 StopTime=9:05:00 "
       "*Time*=9:05:00"},
      {"ru-RU: leading zero", kRussian, "1 1 0 :", 9, 5, 0,
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=09:06:00 StartForTime=60 Delay=10 StopTime=09:05:00 "
       "*Time*=09:05:00"},
      {"en-US: 12-hour, marker last", kEnglishUs, "0 0 0 :", 14, 5, 0,
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=2:06:00 {pm} StartForTime=60 Delay=10 "
       "StopTime=2:05:00 {pm} *Time*=2:05:00 {pm}"},
      {"en-US: the restart falls after noon", kEnglishUs, "0 0 0 :", 11, 59, 30,
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=12:00:30 {pm} StartForTime=60 Delay=10 "
       "StopTime=11:59:30 {am} *Time*=11:59:30 {am}"},
      {"ko-KR: 12-hour, marker first", kKorean, "0 0 1 :", 14, 5, 0,
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime={pm} 2:06:00 StartForTime=60 Delay=10 "
       "StopTime={pm} 2:05:00 *Time*={pm} 2:05:00"},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LCID locale = LocaleOf(c.language);
    const std::string premise = LocaleItem(locale, LOCALE_ITLZERO) + " " + LocaleItem(locale, LOCALE_ITIME) +
                                " " + LocaleItem(locale, LOCALE_ITIMEMARKPOSN) + " " +
                                LocaleItem(locale, LOCALE_STIME);
    ASSERT_EQ(premise, c.premise) << "Wine's long time format here is "
                                  << LocaleItem(locale, LOCALE_STIMEFORMAT);
    const std::string line = Replaced(Replaced(c.line, "{am}", LocaleItem(locale, LOCALE_S1159)), "{pm}",
                                      LocaleItem(locale, LOCALE_S2359));

    LoadedUnder loaded(c.language);
    ASSERT_TRUE(loaded.locale.switched());
    loaded.p.clock.Set(2026, 12, 23, c.hour, c.minute, c.second);
    loaded.p.Attach();
    const HDC screen = loaded.screen.last_context();
    EXPECT_TRUE(TickDebugInfo(loaded.p.plugin));
    ASSERT_EQ(loaded.p.EventWithSpeeds({3120}), kStop);

    ASSERT_EQ(loaded.screen.drawn().size(), 1u);
    const TextOutCall& drawn = loaded.screen.drawn()[0];
    EXPECT_EQ(drawn.text, line);
    EXPECT_EQ(drawn.count, static_cast<int>(line.size())) << "the length in bytes, no terminating zero";
    EXPECT_EQ(drawn.x, 0);
    EXPECT_EQ(drawn.y, 0);
    EXPECT_EQ(drawn.dc, screen) << "the context taken at attach";
    EXPECT_NE(drawn.dc, nullptr);
    EXPECT_TRUE(loaded.p.failures.Take().empty());
  }
}

TEST(StatusLine, IsDrawnOnlyWhileDebugInfoIsSet) {
  LoadedUnder loaded;
  const std::vector<TextOutCall>& drawn = loaded.screen.drawn();
  loaded.p.Attach();
  EXPECT_EQ(loaded.p.EventWithSpeeds({3120}), kStop);
  loaded.p.EventWithSpeeds({0});
  EXPECT_EQ(drawn.size(), 0u) << "DebugInfo is clear after loading and attaching";

  EXPECT_TRUE(TickDebugInfo(loaded.p.plugin));
  loaded.p.EventWithSpeeds({0});
  loaded.p.EventWithSpeeds({9000});
  EXPECT_EQ(drawn.size(), 2u) << "every event once the box is ticked";

  loaded.p.Attach();
  loaded.p.EventWithSpeeds({3120});
  loaded.p.Detach();
  loaded.p.Attach();
  loaded.p.EventWithSpeeds({0});
  EXPECT_EQ(drawn.size(), 2u) << "each attach clears DebugInfo";

  EXPECT_TRUE(TickDebugInfo(loaded.p.plugin));
  loaded.p.EventWithSpeeds({0});
  EXPECT_EQ(drawn.size(), 3u);
  EXPECT_TRUE(loaded.p.failures.Take().empty());
}

struct ContextCase {
  const char* name;
  const char* steps;  // 'A' AttachHost, 'D' DetachHost
  int taken, released;
};

TEST(StatusLine, TakesTheScreenContextAtAttachAndGivesItBackAtDetach) {
  const ContextCase cases[] = {
      {"attached", "A", 1, 0},
      {"attached and detached", "AD", 1, 1},
      {"attached twice, then detached", "AAD", 2, 2},
      {"attached three times", "AAA", 3, 2},
      {"detached twice", "ADD", 1, 1},
      {"detached without an attach", "D", 0, 0},
      {"two rounds", "ADAD", 2, 2},
  };
  for (const ContextCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedUnder loaded;
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'A') loaded.p.Attach();
      if (*step == 'D') loaded.p.Detach();
    }
    EXPECT_EQ(loaded.screen.contexts_taken(), c.taken);
    EXPECT_EQ(loaded.screen.contexts_released(), c.released);
    EXPECT_TRUE(loaded.p.failures.Take().empty());
  }
}

TEST(StatusLine, IsDrawnOnTheContextOfTheLastAttach) {
  LoadedUnder loaded;
  loaded.p.Attach();
  loaded.p.Attach();
  const HDC screen = loaded.screen.last_context();
  EXPECT_TRUE(TickDebugInfo(loaded.p.plugin));
  loaded.p.EventWithSpeeds({0});
  ASSERT_EQ(loaded.screen.drawn().size(), 1u);
  EXPECT_EQ(loaded.screen.drawn()[0].dc, screen);
  loaded.p.Detach();
  EXPECT_EQ(loaded.screen.contexts_taken(), loaded.screen.contexts_released())
      << "both attaches' contexts and the dialog's own are given back";
}

struct FailureCase {
  const char* name;
  const wchar_t* list;
  std::vector<const wchar_t*> infos;  // the replies to the info requests, in order
  const wchar_t* failure;
};

TEST(StatusLine, AFailedEventDrawsNothing) {
  const FailureCase cases[] = {
      {"a reply without a speed", L"1 ", {L"3120"}, L"'' is not a valid integer value"},
      {"the second download fails after the first",
       L"1 2 ",
       {L"<speed>3120</speed>", L"<speed>x</speed>"},
       L"'x' is not a valid integer value"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedUnder loaded;
    loaded.p.Attach();
    EXPECT_TRUE(TickDebugInfo(loaded.p.plugin));
    std::size_t asked = 0;
    loaded.p.host.ReplyWith([&](const vex::HostRequest& call) -> vex::HostReply {
      if (call.action == L"GetDownloadIDsList") return {c.list};
      if (call.action == L"GetDownloadInfoByID") return {c.infos.at(asked++)};
      return {L"OK"};
    });
    loaded.p.Event();
    EXPECT_EQ(loaded.p.failures.Take(), std::vector<std::wstring>{c.failure});
    EXPECT_EQ(loaded.screen.drawn().size(), 0u);
    EXPECT_EQ(loaded.p.EventWithSpeeds({3120}), kStop);
    EXPECT_EQ(loaded.screen.drawn().size(), 1u) << "the next event that succeeds draws";
  }
}

struct SettingsCase {
  const char* name;
  const char* file;
  const char* start_for_time;
  const char* speed_min;
  const char* delay;
};

// The governor's tests cannot tell a negative setting from zero; the line shows it.
TEST(StatusLine, ShowsTheSettingsAsTheFileHoldsThem) {
  const SettingsCase cases[] = {
      {"negative, the smallest and hexadecimal", "-5\r\n-2147483648\r\n0x10\r\n", "-5", "-2147483648", "16"},
      {"hexadecimal patterns, LF ends, no last line end", "$FFFFFFFF\n-$10\n  0X7FFFFFFF", "-1", "-16",
       "2147483647"},
      {"no file: the defaults", nullptr, "60", "5", "10"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedUnder loaded;
    if (c.file) WriteWholeFile(L"Vexlorin.ini", c.file);
    loaded.p.Attach();
    EXPECT_TRUE(TickDebugInfo(loaded.p.plugin));
    loaded.p.EventWithSpeeds({3120});
    ASSERT_EQ(loaded.screen.drawn().size(), 1u);
    const std::string& line = loaded.screen.drawn()[0].text;
    EXPECT_EQ(Field(line, "StartForTime"), c.start_for_time) << line;
    EXPECT_EQ(Field(line, "SpeedMin"), c.speed_min) << line;
    EXPECT_EQ(Field(line, "Delay"), c.delay) << line;
    EXPECT_EQ(Field(line, "SumSpeed"), "3120") << line;
    EXPECT_TRUE(loaded.p.failures.Take().empty());
  }
}

}  // namespace
}  // namespace vextest

// Loading "Vexlorin.ini" at attach, observed through the governor's behaviour. Each
// case runs in its own temporary directory, set as the current directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "attached_plugin.h"
#include "temp_dir.h"

namespace vextest {
namespace {

// The expected message quotes the file's raw bytes as the module shows them, so a byte-order mark
// has to go through the thread's code page instead of being a fixed wide literal. One wide
// character per byte is room enough, and the count returned trims the rest. Empty input converts
// to a count of 0 and gives an empty string.
std::wstring InThreadCodePage(const std::string& bytes) {
  std::wstring wide(bytes.size(), L'\0');
  int n = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                              static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(n));
  return wide;
}

// In the order of the file's lines: "7\r\n3\r\n4" is {7, 3, 4}.
struct Settings {
  int start_for_time, speed_min, delay;
};

struct LoadCase {
  const char* name;
  std::string content;
  // A setting is stored as soon as its line converts, so a failure keeps the lines before it. The
  // others stay 0, as in a module that has loaded nothing: "7\r\n3\r\n" gives {7, 3, 0}.
  Settings expected;                   // after the attach
  // No value means the load succeeds. An empty string is different: the load fails and the message
  // quotes empty text.
  std::optional<std::string> failure;  // the conversion error's quoted text
};

// 0x3C is 3 * 16 + 12 = 60, and 2147483648 is one more than a 32-bit int holds. Two literals are
// split after a hexadecimal escape, which would otherwise take the digits that follow as its own.
const LoadCase kLoadCases[] = {
    {"CR LF", "7\r\n3\r\n4\r\n", {7, 3, 4}, {}},
    {"LF alone", "7\n3\n4\n", {7, 3, 4}, {}},
    {"no final line end", "7\r\n3\r\n4", {7, 3, 4}, {}},
    {"a lone CR is dropped", "6\r0\r\n3\r\n4\r\n", {60, 3, 4}, {}},
    {"Ctrl-Z ends the line's text",
     "7\x1A"
     "99\r\n3\r\n4\r\n",
     {7, 3, 4},
     {}},
    {"leading spaces", "  60\r\n3\r\n4\r\n", {60, 3, 4}, {}},
    {"sign and hexadecimal forms", "+60\r\n$3\r\nx4\r\n", {60, 3, 4}, {}},
    {"0x prefix", "0x3C\r\n0X3\r\n4\r\n", {60, 3, 4}, {}},
    {"a fourth line is ignored", "7\r\n3\r\n4\r\nnot a number\r\n", {7, 3, 4}, {}},
    {"a trailing space fails", "60 \r\n3\r\n4\r\n", {0, 0, 0}, "60 "},
    {"past 32 bits fails", "2147483648\r\n3\r\n4\r\n", {0, 0, 0}, "2147483648"},
    {"a byte-order mark fails",
     "\xEF\xBB\xBF"
     "7\r\n3\r\n4\r\n",
     {0, 0, 0},
     "\xEF\xBB\xBF"
     "7"},
    // What a first save cut short by a crash leaves: no settings of anyone's.
    {"an empty file counts as none: the defaults", "", {60, 5, 10}, {}},
    {"a lone line end fails and changes nothing", "\r\n", {0, 0, 0}, ""},
    {"two lines store two settings, then fail", "7\r\n3\r\n", {7, 3, 0}, ""},
};

TEST(LoadSettings, ReadsTheFileLineByLine) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    // The file must be there before the attach, which is when it is read.
    WriteWholeFile(L"Vexlorin.ini", c.content);
    AttachedPlugin p;
    p.Attach();
    std::vector<std::wstring> failures = p.failures.Take();
    if (c.failure) {
      // Stops here on a wrong count, since the next line indexes the first failure.
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0], L"'" + InThreadCodePage(*c.failure) + L"' is not a valid integer value");
    } else {
      EXPECT_TRUE(failures.empty());
    }
    EXPECT_EQ(ProbeSettings(p, c.expected.start_for_time, c.expected.speed_min, c.expected.delay), "");
    p.Detach();
  }
}

TEST(LoadSettings, WithoutAFileAppliesTheDefaultsAndCreatesNone) {
  TempDirectory directory;
  AttachedPlugin p;
  p.Attach();
  EXPECT_TRUE(p.failures.Take().empty());
  EXPECT_FALSE(FileExists(L"Vexlorin.ini"));
  EXPECT_EQ(ProbeSettings(p, 60, 5, 10), "");
}

TEST(LoadSettings, ADirectoryOfThatNameCountsAsNoFile) {
  TempDirectory directory;
  CreateDirectoryW(L"Vexlorin.ini", nullptr);
  AttachedPlugin p;
  p.Attach();
  EXPECT_TRUE(p.failures.Take().empty());
  EXPECT_EQ(ProbeSettings(p, 60, 5, 10), "");
}

TEST(LoadSettings, AReadOnlyFileAndAFileDated1970AreRead) {
  TempDirectory directory;
  WriteWholeFile(L"Vexlorin.ini", "7\r\n3\r\n4\r\n");
  HANDLE file = CreateFileW(L"Vexlorin.ini", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The third field is the day of the week, so this is 1 January 1970 at 12:00.
  SYSTEMTIME old_day{1970, 1, 4, 1, 12, 0, 0, 0};
  FILETIME stamp;
  SystemTimeToFileTime(&old_day, &stamp);
  SetFileTime(file, &stamp, &stamp, &stamp);
  CloseHandle(file);
  SetFileAttributesW(L"Vexlorin.ini", FILE_ATTRIBUTE_READONLY);
  AttachedPlugin p;
  p.Attach();
  EXPECT_TRUE(p.failures.Take().empty());
  EXPECT_EQ(ProbeSettings(p, 7, 3, 4), "");
}

TEST(LoadSettings, AFileHeldOpenForWritingFailsWithTheSharingViolation) {
  TempDirectory directory;
  WriteWholeFile(L"Vexlorin.ini", "7\r\n3\r\n4\r\n");
  // The writer lets others read, yet the load's open is refused because its own sharing does not
  // admit a writer. The handle stays open for the whole attach, so trying again cannot help.
  HANDLE writer =
      CreateFileW(L"Vexlorin.ini", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  AttachedPlugin p;
  p.Attach();
  EXPECT_EQ(p.failures.Take(), std::vector<std::wstring>{L"I/O error 32"});
  CloseHandle(writer);
  EXPECT_EQ(ProbeSettings(p, 0, 0, 0), "") << "nothing was loaded";
}

TEST(LoadSettings, AFailedAttachHasTakenTheHostAndOwesNoRestart) {
  TempDirectory directory;
  AttachedPlugin p;
  // No file exists yet, so this attach puts the defaults 60, 5 and 10 in force.
  p.Attach();
  p.clock.Set(2026, 12, 23, 10, 0, 0);
  ASSERT_EQ(p.EventWithSpeeds({10}), std::vector<std::wstring>{L"StopAll"});
  // The very first line fails to convert, so the second attach overwrites none of the defaults.
  WriteWholeFile(L"Vexlorin.ini", "none\r\n");
  p.Attach();
  EXPECT_EQ(p.failures.Take(), std::vector<std::wstring>{L"'none' is not a valid integer value"});
  EXPECT_EQ(p.host.references(), 2) << "the host is held";
  // Time passes so that a restart still owed from the first StopAll would show up as a StartAll in
  // the next event.
  p.clock.Advance(120'000);
  EXPECT_EQ(p.EventWithSpeeds({10}), std::vector<std::wstring>{L"StopAll"})
      << "the owed restart was forgotten, so no StartAll; the settings from before still stop";
}

}  // namespace
}  // namespace vextest

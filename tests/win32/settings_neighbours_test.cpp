// Two hosts in one folder: another host's user saves again and again through its
// dialog (save_repeatedly, a process of its own) while this host attaches again and
// again. A complete settings file exists throughout, so every load must read a
// saved file's settings: never the defaults, never a failure, whatever moment of the
// other host's save it meets.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "temp_dir.h"
#include "test_program.h"

namespace vextest {
namespace {

// The saves of the other host; VEXLORIN_NEIGHBOUR_SAVES sets more for a longer proof.
int SavesOfTheOtherHost() {
  const char* asked = std::getenv("VEXLORIN_NEIGHBOUR_SAVES");
  return asked ? std::atoi(asked) : 40;
}

struct Loads {
  int made = 0;
  int defaults = 0;
  std::map<std::wstring, int> failures;  // by message
};

// The other host saves 1 or 2 on every slider: a speed of 3000 passes either, while
// the defaults' minimum of 5000 stops it.
bool ReadTheDefaults(AttachedPlugin& p) {
  p.clock.Advance(300'000);  // past the pause and ramp-up of any stop before
  return p.EventWithSpeeds({3000}) == kStop;
}

TEST(SettingsBesideAnotherHost, EveryLoadReadsASavedFileWhileTheOtherHostSavesAgainAndAgain) {
  TempDirectory directory;
  WriteWholeFile(L"Vexlorin.ini", "1\r\n1\r\n1\r\n");
  AttachedPlugin p;
  p.clock.Set(2026, 12, 23, 10, 0, 0);
  const int saves = SavesOfTheOtherHost();
  TestProgram other_host(L"save_repeatedly.exe", std::to_wstring(saves), directory.path());
  Loads loads;
  while (other_host.Running()) {
    p.Attach();
    for (const std::wstring& failure : p.failures.Take()) ++loads.failures[failure];
    loads.defaults += ReadTheDefaults(p) ? 1 : 0;
    p.Detach();
    ++loads.made;
    // A host attaches when its user asks, not in a loop that holds the file open
    // nearly all the time: at a millisecond apart, thousands of loads still meet
    // every moment of the other host's saves.
    Sleep(1);
  }
  EXPECT_EQ(other_host.Wait(), 0u) << "the other host's saves that failed, of " << saves;
  RecordProperty("saves", saves);
  RecordProperty("loads", loads.made);
  std::cout << saves << " saves beside " << loads.made << " loads\n";
  EXPECT_GT(loads.made, saves) << "the loads ran beside the saves";
  EXPECT_EQ(loads.defaults, 0) << "loads that read the defaults";
  EXPECT_EQ(loads.failures, (std::map<std::wstring, int>{})) << "failed loads, by message";
  EXPECT_EQ(EntriesOf(directory.path()), std::vector<std::wstring>{L"Vexlorin.ini"})
      << "nothing else is left";
}

}  // namespace
}  // namespace vextest

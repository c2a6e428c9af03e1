// A save on a volume that has no free cluster left: a new file cannot take a byte,
// but the settings file's own cluster can take the new lines, so the save writes in
// place, as a plain save would. The volume is real: full_volume.sh mounts a small
// tmpfs, lays a settings file and fills the rest, and names its folder in
// VEXLORIN_FULL_VOLUME. Where it cannot (not root, or mounting refused), the case is
// skipped, and the injector's rows of settings_save_tests stand for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "fault_injector.h"
#include "temp_dir.h"

namespace vextest {
namespace {

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";

// Sets the current directory to the volume's folder for one test.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::wstring& folder) {
    previous_.resize(MAX_PATH);
    previous_.resize(GetCurrentDirectoryW(MAX_PATH, previous_.data()));
    EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  }
  ~CurrentDirectory() { SetCurrentDirectoryW(previous_.c_str()); }

 private:
  std::wstring previous_;
};

TEST(SaveSettingsOnAFullVolume, WritesInPlaceAndLeavesNoNewFile) {
  const char* volume = std::getenv("VEXLORIN_FULL_VOLUME");
  if (!volume) GTEST_SKIP() << "no full volume: full_volume.sh could not mount one here";
  const CurrentDirectory in_the_volume(std::wstring(volume, volume + std::strlen(volume)));
  ASSERT_EQ(FileContent(kSettingsFile), "7\r\n3\r\n4\r\n");
  AttachedPlugin p;
  p.Attach();
  FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
  EXPECT_EQ(SaveSlidersAt(p.plugin, VK_HOME), std::nullopt);
  const std::vector<Call>& calls = counter.made();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Call::SetEndOfFile), calls.end())
      << "written in place: " << Describe(calls);
  EXPECT_EQ(FileContent(kSettingsFile), "1\r\n1\r\n1\r\n");
  EXPECT_EQ(EntriesOf(L"."), (std::vector<std::wstring>{kSettingsFile, L"filler"}));
  EXPECT_EQ(ProbeSettings(p, 1, 1, 1), "");
}

}  // namespace
}  // namespace vextest

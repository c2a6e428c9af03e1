// The move-only owners of win/unique.h, on handles of the test's own whose close is
// counted: which handles a reset closes, and the trap of a reset to the handle the
// owner holds, which would close the handle it keeps.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "harness/unwinding.h"
#include "win/unique.h"

namespace vextest {
namespace {

std::vector<int> g_closed;

struct counting_traits {
  using type = int;
  static type invalid() noexcept { return 0; }
  static void close(type value) noexcept { g_closed.push_back(value); }
};
using unique_counting = vex::unique_any<counting_traits>;

// As a COM-style reference: two owners may hold one value, a reference each.
struct counted_traits : counting_traits {
  static constexpr bool counted = true;
};
using unique_counted = vex::unique_any<counted_traits>;

// The trap instruction of a checked build, as Windows reports it.
bool IsTrap(const EXCEPTION_RECORD& record) {
  return record.ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION;
}

struct MisuseCase {
  const char* name;
  void (*misuse)(unique_counting& owner);
};

const MisuseCase kMisuses[] = {
    {"a reset to the handle it holds", [](unique_counting& owner) { owner.reset(owner.get()); }},
    {"a move from another owner of the same handle",
     [](unique_counting& owner) {
       unique_counting twin(owner.get());
       owner = std::move(twin);
     }},
};

TEST(Owner, AResetToTheHandleItHoldsTrapsAndClosesNothing) {
#if VEX_CHECKED
  for (const MisuseCase& c : kMisuses) {
    SCOPED_TRACE(c.name);
    g_closed.clear();
    unique_counting owner(7);
    const std::optional<vex::UnwoundException> trapped = vex::RunUnwinding([&] { c.misuse(owner); }, IsTrap);
    EXPECT_TRUE(trapped) << "no trap";
    EXPECT_EQ(g_closed, std::vector<int>{}) << "the handle it keeps was closed";
    EXPECT_EQ(owner.release(), 7);
  }
#else
  GTEST_SKIP() << "an unchecked build leaves the owner as it was, without a trap";
#endif
}

struct ResetCase {
  const char* name;
  int held;
  int given;
  std::vector<int> closed;
};

// What a reset that is no misuse closes.
const ResetCase kResets[] = {
    {"another handle: the old one is closed", 7, 8, {7}},
    {"nothing to an owner of nothing", 0, 0, {}},
    {"nothing to an owner of a handle: it is closed", 7, 0, {7}},
};

TEST(Owner, AResetClosesTheHandleItHeldBefore) {
  for (const ResetCase& c : kResets) {
    SCOPED_TRACE(c.name);
    g_closed.clear();
    unique_counting owner(c.held);
    owner.reset(c.given);
    EXPECT_EQ(g_closed, c.closed);
    EXPECT_EQ(owner.release(), c.given);
  }
}

// AttachHost takes a reference of its own to the host before it resets its owner to
// it, and a host may be attached twice: the reference held before is released.
TEST(Owner, ACountedReferenceResetToTheOneItHoldsReleasesTheOldReference) {
  g_closed.clear();
  unique_counted owner(7);
  owner.reset(7);
  EXPECT_EQ(g_closed, std::vector<int>{7});
  EXPECT_EQ(owner.release(), 7);
}

}  // namespace
}  // namespace vextest

// Named mutexes across the machine: a later creator gets a handle to the
// same object and ERROR_ALREADY_EXISTS while any live process holds one,
// the first creator's security stays, and the name is free again once
// every handle closed or every holder ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/sim/synch/synch_testing.h"
#include "win/synch.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "Global\\vx_test_instance";

class NamedMutexTest : public vx::testing::SimMachineTest {};

// Holds the mutex named by its argument until killed.
VX_TEST_CHILD(hold_named_mutex) {
  HandleResult m = CreateMutexW(nullptr, true, args.at(0));
  if (m.handle == nullptr) return 3;
  std::printf("held %u\n", m.last_error);
  std::fflush(stdout);
  ::pause();
  return 0;
}

TEST_F(NamedMutexTest, ALaterCreatorSharesTheObjectUntilTheLastHandleCloses) {
  auto sd = ConvertStringSecurityDescriptorToSecurityDescriptorW("D:(A;;GA;;;WD)");
  ASSERT_TRUE(sd.ok());
  SECURITY_ATTRIBUTES sa{.lpSecurityDescriptor = &sd.value};
  HandleResult first = CreateMutexW(&sa, true, kName);
  ASSERT_NE(first.handle, nullptr);
  EXPECT_EQ(first.last_error, 0u);

  // Another descriptor changes nothing of the living object.
  HandleResult second = CreateMutexW(nullptr, false, kName);
  ASSERT_NE(second.handle, nullptr);
  EXPECT_NE(second.handle, first.handle);
  EXPECT_EQ(second.last_error, ERROR_ALREADY_EXISTS);
  auto live = sim::NamedMutexes();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].name, kName);
  EXPECT_EQ(live[0].sddl, "D:(A;;GA;;;WD)");
  EXPECT_TRUE(live[0].initially_owned);
  EXPECT_EQ(live[0].holders, (std::vector<DWORD>{GetCurrentProcessId(), GetCurrentProcessId()}));

  EXPECT_EQ(CloseHandle(first.handle), 0u);
  HandleResult third = CreateMutexW(nullptr, false, kName);
  EXPECT_EQ(third.last_error, ERROR_ALREADY_EXISTS) << "one handle still holds it";
  EXPECT_EQ(CloseHandle(second.handle), 0u);
  EXPECT_EQ(CloseHandle(third.handle), 0u);
  EXPECT_TRUE(sim::NamedMutexes().empty());
  HandleResult again = CreateMutexW(nullptr, false, kName);
  EXPECT_EQ(again.last_error, 0u);
  EXPECT_EQ(sim::NamedMutexes()[0].sddl, "") << "made afresh, with the default security";
  EXPECT_EQ(CloseHandle(again.handle), 0u);
}

TEST_F(NamedMutexTest, NamesLocalAndGlobalAndUnnamed) {
  struct Case {
    std::string name;
    DWORD last_error;  // with "x" alive
  };
  HandleResult x = CreateMutexW(nullptr, false, "x");
  ASSERT_NE(x.handle, nullptr);
  const std::vector<Case> cases = {
      {"x", ERROR_ALREADY_EXISTS},
      {"Local\\x", ERROR_ALREADY_EXISTS},
      {"Global\\x", 0},
      {"X", 0},  // names are compared as written
      {"", 0},
  };
  std::vector<UniqueHandle> held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandleResult m = CreateMutexW(nullptr, false, c.name);
    ASSERT_NE(m.handle, nullptr);
    EXPECT_EQ(m.last_error, c.last_error);
    held.emplace_back(m.handle);
  }
  EXPECT_EQ(sim::NamedMutexes().size(), 3u) << "x, Global\\x and X; the unnamed one is none";
  for (const char* bad : {"a\\b", "Global\\a\\b"}) {
    HandleResult m = CreateMutexW(nullptr, false, bad);
    EXPECT_EQ(m.handle, nullptr);
    EXPECT_EQ(m.last_error, ERROR_INVALID_NAME) << bad;
  }
  EXPECT_EQ(CloseHandle(x.handle), 0u);
}

TEST_F(NamedMutexTest, AnotherProcessHoldsItWhileItLives) {
  vx::testing::RunningChild holder("hold_named_mutex", {kName}, /*capture_output=*/true);
  ASSERT_EQ(holder.ReadLine(30s), "held 0");
  HandleResult mine = CreateMutexW(nullptr, false, kName);
  ASSERT_NE(mine.handle, nullptr);
  EXPECT_EQ(mine.last_error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(sim::NamedMutexes()[0].creator, static_cast<DWORD>(holder.pid()));
  EXPECT_EQ(CloseHandle(mine.handle), 0u);

  holder.Kill();
  HandleResult after = CreateMutexW(nullptr, false, kName);
  EXPECT_EQ(after.last_error, 0u) << "its holder is gone";
  // A fresh process, as far as the machine can tell, holds nothing.
  sim::ResetProcessState();
  EXPECT_TRUE(sim::NamedMutexes().empty());
}

TEST_F(NamedMutexTest, ADeclaredFaultFailsWithANullHandle) {
  sim::InjectFault({.function = "CreateMutexW", .argument = kName, .error = ERROR_ACCESS_DENIED});
  HandleResult denied = CreateMutexW(nullptr, true, kName);
  EXPECT_EQ(denied.handle, nullptr);
  EXPECT_EQ(denied.last_error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(sim::NamedMutexes().empty());
}

}  // namespace
}  // namespace vx::win

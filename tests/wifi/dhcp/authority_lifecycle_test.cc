// The authority's life on a machine without trouble: SharedAccess kept as
// found, held stopped while the authority lives, put back on close; the
// journal written only for a SharedAccess found running, and gone after.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "authority_fixture.h"
#include "base/time_format.h"
#include "wifi/dhcp/authority_journal.h"

namespace vx::wifi::testing {
namespace {

using win::SERVICE_RUNNING;
using win::SERVICE_STOPPED;

// Takes the authority on a simulated machine and follows it until it is closed, checking the
// service state, the journal file and the stop and start counts at each stage. Acquire stops a
// running SharedAccess and writes the journal; Close starts the service again and removes the
// journal. Copies of an authority share one hold and one close result. The port itself is bound by
// the tests, which add UDP listeners under this process's pid.
class AuthorityLifecycleTest : public AuthorityTest {};

TEST_F(AuthorityLifecycleTest, SharedAccessIsHeldStoppedAndPutBackAsFound) {
  struct Case {
    win::DWORD found;
    bool journal_while_held;
    int stops;
    int starts;
  };
  // A service found stopped needs no journal and is neither stopped nor started. One found running
  // is journalled, stopped once and started once.
  for (const Case& c : {Case{SERVICE_STOPPED, false, 0, 0}, Case{SERVICE_RUNNING, true, 1, 1}}) {
    SCOPED_TRACE(c.found);
    // Each row gets its own simulated machine, so the counts and the journal of one row do not
    // reach the next.
    vx::testing::ScopedSimMachine machine;
    DeclareSharedAccess(c.found);

    auto authority = Acquire();
    ASSERT_TRUE(authority.ok()) << authority.error().text();
    EXPECT_EQ(authority->restore_running(), c.found == SERVICE_RUNNING);
    EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
    EXPECT_EQ(Journal().has_value(), c.journal_while_held);
    // Reading and zeroing in one step matters because the counter belongs to the fixture and
    // outlives the row.
    EXPECT_EQ(sharing_checks_.exchange(0), 1);

    EXPECT_FALSE(authority->Close());
    EXPECT_EQ(SharedAccessState(), c.found);
    EXPECT_FALSE(Journal().has_value());
    EXPECT_EQ(Stops(), c.stops);
    EXPECT_EQ(Starts(), c.starts);
  }
}

TEST_F(AuthorityLifecycleTest, TheJournalHoldsVersionRestorePidAndUtcTimeInOrder) {
  DeclareSharedAccess(SERVICE_RUNNING);
  const auto before = std::chrono::system_clock::now();
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  const auto after = std::chrono::system_clock::now();

  std::optional<std::string> bytes = Journal();
  ASSERT_TRUE(bytes.has_value());
  auto doc = nlohmann::ordered_json::parse(*bytes);
  const std::string created_at = doc.at("created_at").get<std::string>();
  // The time is taken from the file and put back into the expected text, so the byte comparison
  // fixes all the rest: key order, no blanks and this process's pid.
  EXPECT_EQ(*bytes, StrCat("{\"version\":1,\"restore_running\":true,\"pid\":", SelfPid(),
                           ",\"created_at\":\"", created_at, "\"}"));
  EXPECT_TRUE(created_at.ends_with("Z")) << created_at;
  auto t = ParseRfc3339(created_at);
  ASSERT_TRUE(t.ok()) << created_at;
  // The lower bound is rounded down in case the stamp carries no fraction: with before at 10.7 s,
  // a stamp of 10 s must still pass. Dropping a fraction only makes a stamp earlier, so the upper
  // bound needs no rounding.
  EXPECT_GE(*t, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(*t, after);
  EXPECT_FALSE(authority->Close());
}

TEST_F(AuthorityLifecycleTest, WhileHeldThePortIsBoundToThisProcessAlone) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto authority = Acquire(kShortOwnerWait);
  ASSERT_TRUE(authority.ok()) << authority.error().text();

  // Nobody has bound the port, so the wait must run out. That is why this test acquires with the
  // 150 ms owner limit.
  Error unbound = authority->ValidateBound();
  EXPECT_NE(unbound.text().find(StrCat("UDP/67 owner 校验超时（owners=[], self=", SelfPid(), "）")),
            std::string::npos)
      << unbound.text();

  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, SelfPid()));
  EXPECT_FALSE(authority->ValidateBound());
  EXPECT_FALSE(authority->CheckReservedNonPending());

  // Two sockets of this process on the port are not one exclusive hold.
  ASSERT_TRUE(win::sim::AddUdpListener("192.168.137.1", 67, SelfPid()));
  // Owners are listed once per socket, so the same pid shows up twice. Comparing pids alone would
  // not notice this.
  Error twice = authority->ValidateBound();
  EXPECT_NE(twice.text().find(StrCat("owners=[", SelfPid(), " ", SelfPid(), "]")),
            std::string::npos)
      << twice.text();
  EXPECT_EQ(authority->CheckReservedNonPending().text(),
            StrCat("UDP/67 预留 authority 丢失（owners=[", SelfPid(), " ", SelfPid(),
                   "] self=", SelfPid(), "）"));
  (void)authority->Close();
}

TEST_F(AuthorityLifecycleTest, CloseRunsOnceAndAClosedAuthorityRefuses) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  // A close that fails keeps its result: the second call does not retry.
  win::sim::InjectFault({.function = "StartServiceW", .error = win::ERROR_ACCESS_DENIED});
  // The copy refers to the same hold, so its Close must hand back the very error the first one
  // got. A retry would show up as a start.
  DhcpAuthority copy = *authority;
  Error first = authority->Close();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.SameAs(copy.Close()));
  EXPECT_EQ(Starts(), 0);
  EXPECT_TRUE(Journal().has_value()) << "a restart not proven keeps the journal";

  // A close that failed still counts as closed, so the checks refuse from here on.
  EXPECT_EQ(authority->CheckReservedNonPending().text(), "DHCP authority 已关闭");
  EXPECT_EQ(authority->ReassertStoppedContext(Context::Background()).text(),
            "DHCP authority 已关闭");
}

TEST_F(AuthorityLifecycleTest, AnEmptyAuthorityClosesToSuccessAndRefusesChecks) {
  DhcpAuthority empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.Close());
  EXPECT_EQ(empty.CheckReservedNonPending().text(), "DHCP authority 为空");
  EXPECT_EQ(empty.ReassertStoppedContext(Context::Background()).text(), "DHCP authority 为空");
}

TEST_F(AuthorityLifecycleTest, TheLastCopyGoingClosesAnUnclosedHold) {
  DeclareSharedAccess(SERVICE_RUNNING);
  {
    auto authority = Acquire();
    ASSERT_TRUE(authority.ok()) << authority.error().text();
    EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  }
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_FALSE(Journal().has_value());
  // Acquiring once more shows that the hold ended by the destructor leaves nothing that blocks a
  // new one.
  auto again = Acquire();
  EXPECT_TRUE(again.ok()) << again.error().text();
  (void)again->Close();
}

}  // namespace
}  // namespace vx::wifi::testing

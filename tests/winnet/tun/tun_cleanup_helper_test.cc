// The tun-cleanup helper child with its real work: it proves the journal's
// authority on its own, removes the owned devices through SetupAPI and
// answers with what it removed and what is left.
#include <gtest/gtest.h>

#include "win/errors.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/network_guid.h"
#include "winnet/tun/stale_tun_fixture.h"

namespace vx::winnet {
namespace {

using namespace testing;

using Reply = std::pair<std::uint32_t, std::string>;

class TunCleanupHelperTest : public JournalTest {
 protected:
  void SetUp() override {
    AddWintunAdapter("vudud", kTunGuid);
    AddWintunPhantom("vudud5", kTunGuid);
    PlantBypassPending();
  }

  // Exit code and reply of one child for the bypass journal's authority.
  Reply Run() {
    TunCleanupAuthority authority{
        .source = "bypass", .guid = kTunGuid, .generation = kGeneration, .attempt_id = kAttempt};
    auto ex = ExchangeWithNativeHelper(Context::Background(), "test helper",
                                       {std::string(kTunCleanupHelper), "--timeout-ms=8000",
                                        "--tun-guid=" + NormalizeNetworkGUID(kTunGuid),
                                        "--tun-authority=" + authority.Fingerprint()},
                                       std::chrono::seconds(30), {});
    EXPECT_TRUE(ex.ok() && ex->exited);
    if (!ex.ok()) return {};
    return {ex->exit_code, ex->output};
  }
};

TEST_F(TunCleanupHelperTest, RemovesTheOwnedDevices) {
  EXPECT_EQ(Run(), Reply(0, "{\"ok\":true,\"removed\":2,\"remaining\":0}\n"));
  EXPECT_EQ(win::sim::NetDeviceInstanceIds().size(), 0u);
  // The journal is the parent's to retire.
  EXPECT_TRUE(ReadFileIfAny(kBypassPath));
}

TEST_F(TunCleanupHelperTest, ReportsWhereItFailed) {
  ASSERT_EQ(win::sim::FailNetDeviceRemoval(PhantomInstanceId("vudud5"), win::ERROR_ACCESS_DENIED),
            0u);
  EXPECT_EQ(Run(), Reply(3,
                         "{\"ok\":false,\"removed\":1,\"remaining\":0,\"error_code\":"
                         "\"cleanup_failed\",\"phase\":\"remove\"}\n"));
  ASSERT_EQ(win::sim::KeepNetDeviceOnRemoval(PhantomInstanceId("vudud5")), 0u);
  EXPECT_EQ(Run(), Reply(3,
                         "{\"ok\":false,\"removed\":1,\"remaining\":1,\"error_code\":"
                         "\"cleanup_failed\",\"phase\":\"verify\"}\n"));
}

TEST_F(TunCleanupHelperTest, RefusesWhenTheJournalIsGone) {
  ASSERT_FALSE(RemoveBypassJournal());
  EXPECT_EQ(Run().first, 2u);
  EXPECT_EQ(win::sim::NetDeviceInstanceIds().size(), 2u);
}

}  // namespace
}  // namespace vx::winnet

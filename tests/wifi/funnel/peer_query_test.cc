// Who the sampler asks about: the Mobile Hotspot session's clients for the
// modern backend, the hosted network's authenticated peers otherwise, and
// nothing once the context has ended.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "wifi/funnel/peer_sampler.h"
#include "wifi/support/fake_modern.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::wifi::testing {
namespace {

// The fixture makes both sources answer at once with different MACs, so the peers that come back
// show which source was asked. The rows of the table then call QueryAuthenticatedDevicePeers
// directly, with no ticks and no sampler thread, and compare both the peers and the ok flag.
class PeerQueryTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    // The first MAC is set in upper case and expected back as 0a:1b:2c:3d:4e:5f, so the hosted
    // network's answer has to come out in lower case.
    ASSERT_TRUE(win::sim::SetHostedNetwork(
        {.state = win::wlan_hosted_network_active,
         .peers = {{.mac = "0A:1B:2C:3D:4E:5F"}, {.mac = "a4:b1:c2:d3:e4:f5"}}}));
    session_->clients = [](const Context&) -> Result<std::vector<modernhotspot::Client>> {
      return std::vector<modernhotspot::Client>{{.mac = "02:00:00:00:00:01"},
                                                {.mac = "02:00:00:00:00:02"}};
    };
    failing_->clients = [](const Context&) -> Result<std::vector<modernhotspot::Client>> {
      return MakeError("clients_failed", "no answer");
    };
  }
  std::shared_ptr<FakeModernSession> session_ = std::make_shared<FakeModernSession>();
  std::shared_ptr<FakeModernSession> failing_ = std::make_shared<FakeModernSession>();
};

TEST_F(PeerQueryTest, EachBackendAsksItsOwnSource) {
  auto [ended, cancel] = WithCancel(Context());
  cancel.Cancel();
  struct Case {
    const char* what;
    Context ctx;
    AttemptBackend backend;
    std::shared_ptr<ModernControllerSession> session;
    PeerSample want;
  };
  const std::vector<std::string> legacy = {"0a:1b:2c:3d:4e:5f", "a4:b1:c2:d3:e4:f5"};
  const std::vector<std::string> modern = {"02:00:00:00:00:01", "02:00:00:00:00:02"};
  // The backend text picks the source, not the presence of a session: the row with an empty
  // backend passes session_ and still expects the hosted network's peers. A modern row without a
  // working session expects the empty sample, not a fallback to those peers.
  const Case cases[] = {
      {"modern session", Context(), "modern", session_, {modern, true}},
      {"modern without a session", Context(), "modern", nullptr, {}},
      {"modern session failing", Context(), "modern", failing_, {}},
      {"legacy", Context(), "legacy", nullptr, {legacy, true}},
      {"no backend yet", Context(), "", session_, {legacy, true}},
      {"ended context", ended, "modern", session_, {}},
      {"ended context, legacy", ended, "legacy", nullptr, {}},
  };
  for (const Case& c : cases) {
    PeerSample got = QueryAuthenticatedDevicePeers(c.ctx, c.backend, c.session);
    EXPECT_EQ(got.ok, c.want.ok) << c.what;
    EXPECT_EQ(got.peers, c.want.peers) << c.what;
  }
  // This comes after the table because the legacy rows need the call to work. The failure must
  // show in ok, which keeps it apart from a network that simply has no peers.
  ASSERT_TRUE(win::sim::FailWlanCall("WlanHostedNetworkQueryStatus", 5, 0, -1));
  EXPECT_FALSE(QueryAuthenticatedDevicePeers(Context(), "legacy", nullptr).ok);
}

}  // namespace
}  // namespace vx::wifi::testing

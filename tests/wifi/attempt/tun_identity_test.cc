// The TUN found by name proven to be the interface Windows routes by.
#include "wifi/attempt/tun_identity.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi {
namespace {

// Looks up a TUN by its GUID and compares the index found with the one the adapter claims. One
// simulated adapter serves three probes: a true copy, one with a shifted index and one with an
// unknown GUID. A mismatch returns an error together with the identity it found, so a filled
// identity alone proves nothing.
class TunIdentityTest : public vx::testing::SimMachineTest {};

TEST_F(TunIdentityTest, TheAdaptersGuidResolvesToItsOwnIndex) {
  win::sim::AdapterSpec spec;
  spec.friendly_name = "vudud";
  spec.description = "Wintun Userspace Tunnel";
  spec.if_type = win::IF_TYPE_PROP_VIRTUAL;
  spec.hardware = false;
  const win::sim::AdapterIdentity made = win::sim::AddAdapter(spec);
  const winnet::Adapter tun{.friendly_name = "vudud", .guid = made.guid, .index = made.index};

  const TunIdentityProof proof = ProveTunIdentity(tun);
  ASSERT_FALSE(proof.error) << proof.error.text();
  EXPECT_EQ(proof.identity.index, made.index);
  EXPECT_EQ(proof.identity.luid, made.luid.Value);

  winnet::Adapter moved = tun;
  // The GUID still leads to the real index, so the claim is off by 100 and the message must name
  // both numbers.
  moved.index = made.index + 100;
  const TunIdentityProof mismatch = ProveTunIdentity(moved);
  EXPECT_EQ(mismatch.error.text(), "ifindex round-trip mismatch: adapter=" +
                                       std::to_string(moved.index) +
                                       " identity=" + std::to_string(made.index));
  EXPECT_EQ(mismatch.identity.index, made.index);

  winnet::Adapter gone = tun;
  gone.guid = "{00000000-0000-0000-0000-0000000000AB}";
  const TunIdentityProof unknown = ProveTunIdentity(gone);
  EXPECT_TRUE(unknown.error);
  // Windows gives no interface the index 0, so zero here means nothing was resolved.
  EXPECT_EQ(unknown.identity.index, 0u);
}

}  // namespace
}  // namespace vx::wifi

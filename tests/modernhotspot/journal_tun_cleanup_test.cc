// The network control's TUN cleanup reads this journal on its own to learn
// which attempt owns the TUN adapter.
#include <gtest/gtest.h>

#include "journal_samples.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::modernhotspot::testing {
namespace {

using JournalTunCleanupTest = JournalStoreTest;

TEST_F(JournalTunCleanupTest, TheCleanupReadsAResolvedJournal) {
  ASSERT_EQ(winnet::kModernHotspotJournalFileName, kModernHotspotJournalFile);
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared, 1700000000123456789)));
  ASSERT_TRUE(
      store_->Transition(1700000000123456789, kStagePinsActive, T("2025-03-01T10:00:02Z")).ok());
  // Before the profile is resolved the journal names no TUN adapter.
  EXPECT_FALSE(winnet::LoadModernTunCleanupAuthority().ok());

  OwnedArtifacts owned{kTunGuid, kTunGuid, kWiFiGuid, {SamplePin()}};
  ASSERT_TRUE(store_
                  ->ResolveProfile(1700000000123456789, owned, HashSSID("vx-hotspot"),
                                   T("2025-03-01T10:00:03Z"))
                  .ok());
  auto authority = winnet::LoadModernTunCleanupAuthority();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  EXPECT_EQ(authority->source, winnet::kTunAuthorityModern);
  EXPECT_EQ(authority->guid, kTunGuid);
  EXPECT_EQ(authority->generation, 1700000000123456789u);
  EXPECT_EQ(authority->attempt_id, kAttempt);
}

}  // namespace
}  // namespace vx::modernhotspot::testing

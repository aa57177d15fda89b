/*
 * Pins down when TUNReadiness::Ready() says yes. A record that was never probed passes whatever
 * its other fields hold, while a probed one must meet each condition in the table. The second test
 * spoils one field of a ready record at a time, so a condition dropped from Ready() fails the row
 * that names it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fake_platform.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {
namespace {

TEST(TUNReadinessTest, UnprobedIsReadyWhateverElseItSays) {
  EXPECT_TRUE(TUNReadiness{}.Ready());
  TUNReadiness r{.oper_status = kTunOperDown, .media_state = kTunMediaDisconnected};
  EXPECT_TRUE(r.Ready());
}

TEST(TUNReadinessTest, ProbedNeedsEveryCondition) {
  EXPECT_TRUE(testing::ReadyTUN().Ready());
  struct Case {
    const char* name;
    std::function<void(TUNReadiness&)> spoil;
  };
  // The status is compared case-sensitively, so "UP" fails, and a count must be positive: -1 fails
  // just as 0 does.
  const Case cases[] = {
      {"guid", [](TUNReadiness& r) { r.guid_matched = false; }},
      {"luid", [](TUNReadiness& r) { r.luid_matched = false; }},
      {"ifindex", [](TUNReadiness& r) { r.if_index_matched = false; }},
      {"oper down", [](TUNReadiness& r) { r.oper_status = kTunOperDown; }},
      {"oper upper case", [](TUNReadiness& r) { r.oper_status = TUNOperStatus("UP"); }},
      {"media", [](TUNReadiness& r) { r.media_state = kTunMediaUnknown; }},
      {"compartment", [](TUNReadiness& r) { r.compartment = kTunCompartmentOther; }},
      {"no address", [](TUNReadiness& r) { r.unicast_address_count = 0; }},
      {"no route", [](TUNReadiness& r) { r.target_route_count = 0; }},
      {"negative route count", [](TUNReadiness& r) { r.target_route_count = -1; }},
      {"metric unknown", [](TUNReadiness& r) { r.metric_known = false; }},
  };
  for (const Case& c : cases) {
    // A fresh record for each row keeps one spoiled field from hiding another.
    TUNReadiness r = testing::ReadyTUN();
    c.spoil(r);
    EXPECT_FALSE(r.Ready()) << c.name;
  }
}

}  // namespace
}  // namespace vx::modernhotspot

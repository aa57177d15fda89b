// The route snapshot: what it reads from the machine, how a failing half
// leaves the other standing, and its field map within the byte bound.
#include "winnet/diagnostics/route_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

using nlohmann::json;

// Checks the route snapshot in two stages: CaptureRouteSnapshot reads adapters and IPv4 routes
// from the simulated machine, and Extra turns the result into JSON within a byte limit. The two
// halves are read apart, so a capture can return an error and still hold the half that worked.
// Routes are sorted with default routes first, and Extra drops them from the end before it touches
// the adapters. The counts keep the original totals, which lets a reader see how much was cut.
class RouteSnapshotTest : public vx::testing::SimMachineTest {
 protected:
  WinManager manager_;
};

TEST_F(RouteSnapshotTest, CapturesAdaptersByIndexAndRoutesInRouteOrder) {
  win::sim::MakeLaptop();
  // Added in the reverse of the expected order, so the order check below can't pass by insertion
  // order alone.
  ASSERT_EQ(win::sim::AddRoutes({{.destination = "9.9.9.9/32", .next_hop = "10.0.0.1", .index = 7},
                                 {.destination = "10.1.0.0/16", .index = 7, .metric = 3}}),
            0u);
  RouteSnapshotCapture got = CaptureRouteSnapshot(Context(), &manager_);
  ASSERT_TRUE(got.error.ok()) << got.error.text();
  const RouteSnapshot& s = got.snapshot;
  EXPECT_EQ(s.schema, "windows_route_v1");
  ASSERT_EQ(s.adapters.size(), 3u);
  EXPECT_EQ(s.original_adapter_count, 3);
  for (std::size_t i = 1; i < s.adapters.size(); ++i) {
    EXPECT_LT(s.adapters[i - 1].index, s.adapters[i].index);
  }
  EXPECT_EQ(s.original_route_count, static_cast<int>(s.routes.size()));
  ASSERT_FALSE(s.routes.empty());
  // The default route via the Wi-Fi leads.
  EXPECT_EQ(s.routes[0], (IPv4RouteSnapshot{.if_index = 12,
                                            .destination = "0.0.0.0",
                                            .prefix = 0,
                                            .next_hop = "192.168.1.1",
                                            .metric = s.routes[0].metric,
                                            .protocol = s.routes[0].protocol,
                                            .is_default = true}));
  std::vector<std::string> ethernet;
  for (const IPv4RouteSnapshot& r : s.routes) {
    // An IPv6 address such as fe80:: has no dot, so this catches rows of the wrong family.
    EXPECT_NE(r.destination.find('.'), std::string::npos) << "IPv4 only: " << r.destination;
    if (r.if_index == 7) ethernet.push_back(r.destination + "/" + std::to_string(r.prefix));
    if (r.destination == "10.1.0.0") {
      EXPECT_EQ(r.next_hop, "0.0.0.0");  // on-link
      EXPECT_EQ(r.metric, 3u);
      EXPECT_EQ(r.protocol, "3");  // MIB_IPPROTO_NETMGMT
    }
  }
  // Destinations as text: 10.x before 9.x.
  auto at = [&](const std::string& d) {
    // A missing route gives the list's size as its position.
    return std::find(ethernet.begin(), ethernet.end(), d) - ethernet.begin();
  };
  EXPECT_LT(at("10.1.0.0/16"), at("9.9.9.9/32"));
  // Together with the check above this proves that both routes were found: the later position is
  // inside the list, and the other one is smaller still.
  EXPECT_LT(at("9.9.9.9/32"), static_cast<long>(ethernet.size()));
}

TEST_F(RouteSnapshotTest, AFailingHalfLeavesTheOtherStanding) {
  win::sim::MakeLaptop();
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .error = win::ERROR_GEN_FAILURE});
  RouteSnapshotCapture got = CaptureRouteSnapshot(Context(), &manager_);
  // A result of 0 from rfind with start 0 means that the text begins with this prefix.
  EXPECT_EQ(got.error.text().rfind("list adapters: ", 0), 0u) << got.error.text();
  EXPECT_TRUE(got.snapshot.adapters.empty());
  EXPECT_EQ(got.snapshot.original_adapter_count, 0);
  EXPECT_FALSE(got.snapshot.routes.empty());
  json extra = got.snapshot.Extra();
  EXPECT_FALSE(extra.contains("adapters"));
  EXPECT_EQ(extra["adapter_count"], 0);
  EXPECT_TRUE(extra.contains("routes"));

  win::sim::InjectFault({.function = "GetIpForwardTable2", .error = win::ERROR_NOT_SUPPORTED});
  // The adapter fault was used up by the first capture. Here the adapter half fails because there
  // is no manager, and the route half fails by its own fault, which shows that routes are still
  // queried without a manager.
  got = CaptureRouteSnapshot(Context(), nullptr);
  ASSERT_EQ(got.error.parts().size(), 2u) << got.error.text();
  EXPECT_EQ(got.error.parts()[0].text(), "adapter manager unavailable");
  EXPECT_EQ(got.error.parts()[1].text().rfind("list IPv4 routes: ", 0), 0u);
  // The Win32 code must be found inside the joined error, although it belongs to the second part.
  // The text joins the parts with a newline.
  EXPECT_TRUE(IsWin32(got.error, win::ERROR_NOT_SUPPORTED));
  EXPECT_NE(got.error.text().find("adapter manager unavailable\nlist IPv4 routes: "),
            std::string::npos);
  EXPECT_TRUE(got.snapshot.routes.empty());
  EXPECT_EQ(got.snapshot.original_route_count, 0);
}

TEST_F(RouteSnapshotTest, AnEndedContextKeepsNoRows) {
  win::sim::MakeLaptop();
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  RouteSnapshotCapture got = CaptureRouteSnapshot(ctx, &manager_);
  // The cancellation comes back as the error and no route row is kept, but the adapter half still
  // holds its three entries.
  EXPECT_TRUE(Is(got.error, ContextCanceled())) << got.error.text();
  EXPECT_TRUE(got.snapshot.routes.empty());
  EXPECT_EQ(got.snapshot.adapters.size(), 3u);
}

// Builds a distinct /24 for each n below 65536. For example, n = 300 gives 300 / 256 = 1 and 300 %
// 256 = 44, so 10.1.44.0.
IPv4RouteSnapshot Route(std::uint32_t index, int n) {
  return {
      .if_index = index,
      .destination = "10." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256) + ".0",
      .prefix = 24,
      .next_hop = "192.168.1.1",
      .metric = 25,
      .protocol = "3"};
}

TEST(RouteSnapshotExtraTest, WithinTheBoundCountsRiseToTheListsAndNothingIsTruncated) {
  // The recorded counts 0 and 1 are below the list sizes 1 and 2, and the larger number is what
  // Extra reports. In the last step 10 recorded against 2 listed marks the result as truncated,
  // even though Extra itself dropped nothing.
  RouteSnapshot s{.adapters = {{.friendly_name = "Wi-Fi", .guid = "{g}", .index = 12, .up = true}},
                  .routes = {Route(12, 1), Route(7, 2)},
                  .original_adapter_count = 0,
                  .original_route_count = 1};
  json extra = s.Extra();
  EXPECT_EQ(extra["route_schema"], "windows_route_v1");
  EXPECT_EQ(extra["diag_schema"], "windows_route_v1");
  EXPECT_EQ(extra["adapter_count"], 1);
  EXPECT_EQ(extra["route_count"], 2);
  EXPECT_FALSE(extra.contains("truncated"));
  EXPECT_EQ(extra["adapters"][0]["if_index"], 12);
  // The key is ifindex for routes but if_index for adapters, so the two can't be read with the
  // same name.
  EXPECT_EQ(extra["routes"][0]["ifindex"], 7);  // sorted by interface
  EXPECT_EQ(extra["routes"][1]["default"], false);
  EXPECT_EQ(extra["routes"][1]["prefix_length"], 24);
  // Counts above the lists mean something was left out before.
  s.original_route_count = 10;
  EXPECT_EQ(s.Extra()["truncated"], true);
}

TEST(RouteSnapshotExtraTest, ThousandsOfRoutesKeepTheLeadingOnesThatFit) {
  RouteSnapshot s;
  // Interfaces 5, 6 and 7 alternate, so the rows need sorting. The default route is added last and
  // on interface 40, yet it must lead and survive the cut.
  for (int i = 0; i < 5000; ++i) s.routes.push_back(Route(5 + i % 3, i));
  s.routes.push_back({.if_index = 40,
                      .destination = "0.0.0.0",
                      .next_hop = "10.0.0.1",
                      .protocol = "3",
                      .is_default = true});
  s.original_route_count = static_cast<int>(s.routes.size());
  s.adapters = {{.friendly_name = "Ethernet", .index = 7}};
  json extra = s.Extra();
  std::string text = extra.dump();
  EXPECT_LE(text.size(), kRouteSnapshotMaxBytes);
  EXPECT_EQ(extra["truncated"], true);
  EXPECT_EQ(extra["route_count"], 5001);
  ASSERT_EQ(extra["adapters"].size(), 1u);
  const json& kept = extra["routes"];
  ASSERT_GT(kept.size(), 100u);
  ASSERT_LT(kept.size(), 5001u);
  EXPECT_EQ(kept[0]["default"], true);
  RouteSnapshot sorted = s;
  // Extra must keep an unbroken head of this order, so the kept rows are compared with it one by
  // one.
  SortRouteSnapshot(sorted);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i]["destination"], sorted.routes[i].destination) << i;
    ASSERT_EQ(kept[i]["ifindex"], sorted.routes[i].if_index) << i;
  }
  // Dropping one at a time would have stopped here: one more does not fit.
  const IPv4RouteSnapshot& next = sorted.routes[kept.size()];
  // Rebuilds the JSON of the first dropped route, to measure what keeping it would have cost. The
  // keys have to stay in step with those Extra writes, or the size is wrong.
  std::size_t next_bytes = json({{"ifindex", next.if_index},
                                 {"destination", next.destination},
                                 {"prefix_length", next.prefix},
                                 {"nexthop", next.next_hop},
                                 {"metric", next.metric},
                                 {"protocol", next.protocol},
                                 {"default", next.is_default}})
                               .dump()
                               .size();
  // The extra byte is the comma between two array elements. The sum has to pass the limit, which
  // shows that no more routes were dropped than needed.
  EXPECT_GT(text.size() + next_bytes + 1, kRouteSnapshotMaxBytes);
}

TEST(RouteSnapshotExtraTest, AdaptersGoOnceNoRouteIsLeft) {
  RouteSnapshot s;
  // 400 adapters with 352 characters of text come to 140800, too much even without routes. Indexes
  // run down from 400, so finding index 1 first shows that the list was sorted before it was cut.
  for (std::uint32_t i = 0; i < 400; ++i) {
    s.adapters.push_back({.friendly_name = std::string(128, 'n'),
                          .guid = std::string(64, 'g'),
                          .index = 400 - i,
                          .description = std::string(160, 'd')});
  }
  s.routes = {Route(3, 1)};
  json extra = s.Extra();
  EXPECT_LE(extra.dump().size(), kRouteSnapshotMaxBytes);
  EXPECT_FALSE(extra.contains("routes"));
  // The count stays at 1 although the route itself was dropped to make room.
  EXPECT_EQ(extra["route_count"], 1);
  EXPECT_EQ(extra["adapter_count"], 400);
  EXPECT_EQ(extra["truncated"], true);
  ASSERT_GT(extra["adapters"].size(), 10u);
  EXPECT_LT(extra["adapters"].size(), 400u);
  EXPECT_EQ(extra["adapters"][0]["if_index"], 1);  // adapter order

  // Nothing fits at all: the five counting fields alone.
  RouteSnapshot huge{.schema = std::string(30000, 's'), .routes = {Route(3, 1)}};
  extra = huge.Extra();
  // What remains is the schema under its two keys, the two counts and the truncated mark. Empty
  // lists leave no key behind.
  EXPECT_EQ(extra.size(), 5u);
  EXPECT_EQ(extra["route_count"], 1);
  EXPECT_EQ(extra["adapter_count"], 0);
  EXPECT_EQ(extra["truncated"], true);
  EXPECT_EQ(extra["diag_schema"], huge.schema);
}

TEST_F(RouteSnapshotTest, AMachineWithThousandsOfRoutesStaysWithinTheBound) {
  win::sim::MakeLaptop();
  std::vector<win::sim::RouteSpec> routes;
  for (int i = 0; i < 3000; ++i) {
    routes.push_back({.destination = "10." + std::to_string(100 + i / 256) + "." +
                                     std::to_string(i % 256) + ".0/24",
                      .index = 7});
  }
  ASSERT_EQ(win::sim::AddRoutes(routes), 0u);
  RouteSnapshotCapture got = CaptureRouteSnapshot(Context(), &manager_);
  ASSERT_TRUE(got.error.ok()) << got.error.text();
  json extra = got.snapshot.Extra();
  EXPECT_LE(extra.dump().size(), kRouteSnapshotMaxBytes);
  EXPECT_EQ(extra["truncated"], true);
  // The laptop's own routes come on top of the 3000 added ones.
  EXPECT_GT(extra["route_count"].get<int>(), 3000);
  EXPECT_EQ(extra["routes"][0]["default"], true);
  EXPECT_EQ(extra["adapters"].size(), 3u);
}

}  // namespace
}  // namespace vx::winnet

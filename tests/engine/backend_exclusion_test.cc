// The service's own addresses are routed around every TUN inbound: its
// host found in any base URL, resolved through the engine's resolver, one
// host prefix per address; nothing changes when it cannot be found.
#include "engine/backend_exclusion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_fixture.h"
#include "prepare/prepare_fixture.h"

namespace vx::engine {
namespace {

// Runs the host extraction alone over a table, then the whole exclusion against configurations
// built in memory. Exclude passes the options to ExcludeBackendFromTun, which changes them in
// place and returns the prefixes it added, so the cases compare both the returned list and the
// lists of the inbounds. A scripted resolver answers the lookups and a console capture collects
// the lines; both belong to the fixture and are new for each case.
TEST(BackendHostTest, FindsTheHostOfAnyBaseUrl) {
  // Scheme, port, path and surrounding blanks are dropped, and an IPv6 literal loses its brackets.
  // Input without a host gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com/v1", "api.example.com"},
      {"  https://api.example.com:8443  ", "api.example.com"},
      {"api.example.com:8443", "api.example.com"},
      {"http://[2001:db8::1]:80/", "2001:db8::1"},
      {"203.0.113.7", "203.0.113.7"},
      {"", ""},
      {"   ", ""},
      {"http://", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(BackendHost(url), host) << url;
}

class BackendExclusionTest : public ::testing::Test {
 protected:
  // The first TUN inbound already has an exclusion, to show that entries are added and not
  // replaced. The mixed inbound between the two shows that the type decides.
  proxyengine::Options TwoTunsAndAMixed() {
    proxyengine::Options o;
    o.inbounds = {{.type = "tun", .tag = "a", .route_exclude_address = {"10.0.0.0/8"}},
                  {.type = "mixed", .tag = "m"},
                  {.type = "tun", .tag = "b"}};
    return o;
  }
  std::vector<std::string> Exclude(proxyengine::Options& o, std::string_view url) {
    return ExcludeBackendFromTun(Context(), o, url, resolver_, console_.Sink());
  }

  ScriptedResolver resolver_;
  ConsoleCapture console_;
};

TEST_F(BackendExclusionTest, EveryTunInboundGetsEveryAddressInTheResolversOrder) {
  resolver_.Answer("api.example.com",
                   {"198.51.100.4", "::ffff:198.51.100.5", "2001:db8::9", "198.51.100.4"});
  proxyengine::Options o = TwoTunsAndAMixed();
  // The IPv4-mapped address is written as plain IPv4 and gets /32, not /128. The repeated address
  // is kept, so four answers give four prefixes.
  const std::vector<std::string> want = {"198.51.100.4/32", "198.51.100.5/32", "2001:db8::9/128",
                                         "198.51.100.4/32"};
  EXPECT_EQ(Exclude(o, "https://api.example.com"), want);
  std::vector<std::string> first = {"10.0.0.0/8"};
  first.insert(first.end(), want.begin(), want.end());
  EXPECT_EQ(o.inbounds[0].route_exclude_address, first);
  EXPECT_TRUE(o.inbounds[1].route_exclude_address.empty());
  EXPECT_EQ(o.inbounds[2].route_exclude_address, want);
  // A single network name was asked for, so both address families come from the same kind of
  // lookup.
  EXPECT_EQ(resolver_.Networks(), std::set<std::string>{"ip"});
  // The 4 counts the repeated address too, and the 2 counts TUN inbounds only.
  EXPECT_TRUE(console_.Has(
      "[engine] split-tunnel: 已把后端 api.example.com 的 4 个 IP 排除出 2 个 tun 路由(改走直连) → "
      "[198.51.100.4/32 198.51.100.5/32 2001:db8::9/128 198.51.100.4/32]\n"));
}

TEST_F(BackendExclusionTest, AnAddressLiteralIsNotLookedUp) {
  proxyengine::Options o = TwoTunsAndAMixed();
  EXPECT_EQ(Exclude(o, "http://[2001:db8::1]:8080"), std::vector<std::string>{"2001:db8::1/128"});
  EXPECT_EQ(resolver_.Lookups("2001:db8::1"), 0);
}

TEST_F(BackendExclusionTest, NothingChangesWhenTheHostCannotBeUsed) {
  // This name resolves, but to no address. nowhere.example has no answer set, so its lookup fails;
  // the two end in different console lines.
  resolver_.Answer("empty.example", {});
  struct Case {
    const char* url;
    const char* line;
  };
  const Case cases[] = {
      {"", "[engine] split-tunnel: 后端地址为空(server=\"\")，跳过路由排除\n"},
      {"https://nowhere.example",
       "[engine] split-tunnel: 解析后端 nowhere.example 失败(跳过，不影响连接): lookup "
       "nowhere.example: no such host\n"},
      {"https://empty.example",
       "[engine] split-tunnel: 后端 empty.example 无有效 IP，跳过路由排除\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Built anew for each case, so that a change made in one cannot show up in the next.
    proxyengine::Options o = TwoTunsAndAMixed();
    EXPECT_TRUE(Exclude(o, c.url).empty());
    EXPECT_EQ(o.inbounds[0].route_exclude_address, std::vector<std::string>{"10.0.0.0/8"});
    EXPECT_TRUE(o.inbounds[2].route_exclude_address.empty());
    EXPECT_TRUE(console_.Has(c.line)) << console_.Lines().back();
  }
}

TEST_F(BackendExclusionTest, AConfigurationWithoutTunInboundSaysSo) {
  proxyengine::Options o;
  o.inbounds = {{.type = "mixed", .tag = "m"}};
  // The address was usable, but without a TUN inbound nothing was excluded: the result lists what
  // was applied, not what was found.
  EXPECT_TRUE(Exclude(o, "203.0.113.7").empty());
  EXPECT_TRUE(o.inbounds[0].route_exclude_address.empty());
  EXPECT_TRUE(
      console_.Has("[engine] split-tunnel: 未找到 tun inbound，后端 203.0.113.7 排除未生效\n"));
}

}  // namespace
}  // namespace vx::engine

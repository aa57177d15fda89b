// Automatic routes cover every IPv4 destination but the excluded ones,
// each more specific than a default route.
#include "proxyengine/auto_route.h"

#include <gtest/gtest.h>

namespace vx::proxyengine {
namespace {

std::vector<std::string> Texts(const std::vector<IpPrefix>& prefixes) {
  std::vector<std::string> out;
  for (const IpPrefix& p : prefixes) out.push_back(p.ToString());
  return out;
}

std::vector<IpPrefix> Prefixes(std::initializer_list<const char*> texts) {
  std::vector<IpPrefix> out;
  for (const char* t : texts) out.push_back(*IpPrefix::Parse(t));
  return out;
}

TEST(AutoRouteTest, CoversAllButTheExcluded) {
  EXPECT_EQ(Texts(AutoRoutePrefixes({})), (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}));
  EXPECT_EQ(Texts(AutoRoutePrefixes(Prefixes({"128.0.0.0/2", "::/0"}))),
            (std::vector<std::string>{"0.0.0.0/1", "192.0.0.0/2"}));
  EXPECT_TRUE(AutoRoutePrefixes(Prefixes({"0.0.0.0/0"})).empty());

  const auto exclude = Prefixes({"203.0.113.7/32", "10.0.0.0/8", "10.1.0.0/16"});
  const auto routes = AutoRoutePrefixes(exclude);
  for (const char* probe : {"203.0.113.6", "203.0.113.8", "9.255.255.255", "11.0.0.0", "1.1.1.1",
                            "255.255.255.255", "0.0.0.0", "216.239.35.0"}) {
    auto a = *IpAddress::Parse(probe);
    int covering = 0;
    for (const IpPrefix& r : routes) covering += r.Contains(a);
    EXPECT_EQ(covering, 1) << probe;
  }
  for (const char* probe : {"203.0.113.7", "10.0.0.1", "10.255.255.255"}) {
    auto a = *IpAddress::Parse(probe);
    for (const IpPrefix& r : routes) EXPECT_FALSE(r.Contains(a)) << probe << " in " << r.ToString();
  }
  for (const IpPrefix& r : routes) EXPECT_GE(r.Bits(), 1);
}

}  // namespace
}  // namespace vx::proxyengine

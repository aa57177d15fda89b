// What another VPN must not capture: endpoints, the control plane, the DNS
// server and the time probe.
#include "wifi/attempt/foreign_tun_destinations.h"

#include <gtest/gtest.h>

namespace vx::wifi {
namespace {

// Gives the same answer to every lookup and records each question as "network host", so tests can
// check both what was asked and that nothing was.
class ScriptedResolver final : public engine::ProxyEndpointResolver {
 public:
  explicit ScriptedResolver(engine::LookupResult answer) : answer_(std::move(answer)) {}
  engine::LookupResult LookupNetIP(const Context&, std::string_view network,
                                   std::string_view host) override {
    asked.push_back(std::string(network) + " " + std::string(host));
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  engine::LookupResult answer_;
};

// The parse result is dereferenced unchecked, so the text must be a valid address literal.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

// Writes each destination as "kind address", so one comparison covers order, kind and the form of
// the address.
std::vector<std::string> Texts(const std::vector<winnet::ForeignTunDestination>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) {
    out.push_back(std::string(winnet::ForeignTunDestinationKindName(d.kind)) + " " +
                  d.address.ToString());
  }
  return out;
}

TEST(ControlPlaneHostTest, HostNameWithoutSchemePortCaseOrTrailingDot) {
  struct Case {
    const char* url;
    const char* host;
  };
  // For example, "  API.Example.COM.:8443  " loses its spaces, the port and the final dot and is
  // lowercased to "api.example.com". An IPv6 literal loses its brackets as well as the port. Input
  // without a host gives an empty string rather than an error.
  const Case cases[] = {
      {"https://api.example.com/v1", "api.example.com"},
      {"  API.Example.COM.:8443  ", "api.example.com"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"https://[2001:DB8::1]:443/", "2001:db8::1"},
      {"   ", ""},
      {"", ""},
      {"https://", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ControlPlaneHost(c.url), c.host);
  }
}

TEST(ForeignTunDestinationsTest, EndpointsThenControlPlaneThenDnsAndTimeProbe) {
  ScriptedResolver resolver({.addresses = {Ip("198.51.100.7"), Ip("::ffff:198.51.100.8")}});
  auto got = ForeignTunDestinations(
      Context(), {Ip("203.0.113.5"), Ip("::ffff:203.0.113.6"), IpAddress(), Ip("203.0.113.5")},
      "Service.Example.:443", resolver);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(Texts(*got), (std::vector<std::string>{
                             "endpoint 203.0.113.5", "endpoint 203.0.113.6", "endpoint 203.0.113.5",
                             "control_plane 198.51.100.7", "control_plane 198.51.100.8",
                             "dns 8.8.8.8", "ntp 216.239.35.0"}));
  // The resolver is asked once, with the normalised host instead of the configured text.
  EXPECT_EQ(resolver.asked, std::vector<std::string>{"ip service.example"});
}

TEST(ForeignTunDestinationsTest, AnAddressLiteralIsNotLookedUp) {
  // Any lookup would return this error and fail the list, so success already shows that the
  // literal was used directly.
  ScriptedResolver resolver({.error = MakeError("must not be asked")});
  auto got = ForeignTunDestinations(Context(), {}, "http://127.0.0.1:8080", resolver);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(Texts(*got), (std::vector<std::string>{"control_plane 127.0.0.1", "dns 8.8.8.8",
                                                   "ntp 216.239.35.0"}));
  EXPECT_TRUE(resolver.asked.empty());
}

TEST(ForeignTunDestinationsTest, NoControlPlaneAddressFailsTheList) {
  // This resolver reports neither an address nor an error. The blank URL fails earlier, for want
  // of a host; the second URL has a host but gets no address for it.
  ScriptedResolver empty({});
  EXPECT_EQ(ForeignTunDestinations(Context(), {}, "  ", empty).error().text(),
            "control plane host unavailable");
  EXPECT_EQ(ForeignTunDestinations(Context(), {}, "https://svc.example", empty).error().text(),
            "control plane address unavailable");
  // A lookup error is passed on with its text unchanged.
  ScriptedResolver failing({.error = MakeError("lookup svc.example: no such host")});
  EXPECT_EQ(ForeignTunDestinations(Context(), {}, "https://svc.example", failing).error().text(),
            "lookup svc.example: no such host");
}

}  // namespace
}  // namespace vx::wifi

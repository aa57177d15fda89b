// The proxy servers of a configuration, resolved into the sorted, hashed
// set the hotspot controller pins routes to.
#include "engine/prepare/endpoint_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/hex.h"
#include "prepare_fixture.h"

namespace vx::engine {
namespace {

// Checks that the outbounds and endpoints of a proxy configuration become one sorted set of
// address and port pairs without duplicates, with a hash over its bytes. Tests build an outline by
// hand or read one from JSON and pass it to ResolveEndpointSet, with a scripted resolver or with
// none where no lookup is due. Sets are compared as text, IPv6 in brackets. A refusal is an
// EndpointPreparationError that carries a code and the type of the outbound at fault.
std::vector<std::string> Texts(const EndpointSet& set) {
  std::vector<std::string> out;
  for (const AddrPort& p : set.AddrPorts()) {
    out.push_back((p.addr.Is6() ? "[" + p.addr.ToString() + "]" : p.addr.ToString()) + ":" +
                  std::to_string(p.port));
  }
  return out;
}

// The tag is the same for each outbound made here, as the set is judged by type, server and port.
OutboundOutline Out(std::string type, std::string server, uint16_t port) {
  return {.type = std::move(type), .tag = "t", .server = std::move(server), .server_port = port};
}

struct HostCase {
  const char* given;
  const char* normal;
};

class NormalizeHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(NormalizeHostTest, Normalizes) {
  EXPECT_EQ(NormalizeEndpointHost(GetParam().given), GetParam().normal);
}

// One trailing dot is removed and no more, so "proxy.example.." keeps a dot. In "[2001:DB8::1]."
// the dot has to go before the brackets can be seen as a pair. Blank input and "[]" both give the
// empty string, which ResolveEndpointSet reports as endpoint_address_missing.
INSTANTIATE_TEST_SUITE_P(Hosts, NormalizeHostTest,
                         ::testing::Values(HostCase{"[2001:DB8::1].", "2001:db8::1"},
                                           HostCase{" [2001:DB8::1] ", "2001:db8::1"},
                                           HostCase{"Proxy.Example.", "proxy.example"},
                                           HostCase{"proxy.example..", "proxy.example."},
                                           HostCase{"  ", ""}, HostCase{"[]", ""}));

TEST(EndpointSetTest, AddressesAreNormalisedAndUnmapped) {
  ScriptedResolver resolver;
  auto set = ResolveEndpointSet(
      Context(),
      {.outbounds = {Out("trojan", "[2001:DB8::1].", 443), Out("vless", "::ffff:192.0.2.1", 443)}},
      &resolver);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"192.0.2.1:443", "[2001:db8::1]:443"}));
}

// IPv4 comes before IPv6, then the address decides, then the port. The resolver is null, which is
// enough when each server is a literal address.
TEST(EndpointSetTest, SortsByFamilyAddressAndPort) {
  auto set = ResolveEndpointSet(
      Context(),
      {.outbounds = {Out("shadowsocks", "10.0.0.2", 443), Out("shadowsocks", "10.0.0.1", 8443),
                     Out("shadowsocks", "2001:db8::1", 443), Out("shadowsocks", "10.0.0.1", 443)}},
      nullptr);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"10.0.0.1:443", "10.0.0.1:8443", "10.0.0.2:443",
                                                   "[2001:db8::1]:443"}));
  EXPECT_EQ(set->Len(), 4u);
  // One byte of length, the address, the port most significant first.
  std::string input;
  for (const auto& [a, port] :
       std::vector<std::pair<std::string, int>>{{std::string("\x0a\x00\x00\x01", 4), 443},
                                                {std::string("\x0a\x00\x00\x01", 4), 8443},
                                                {std::string("\x0a\x00\x00\x02", 4), 443}}) {
    // Port 443 is 0x01bb and gives the bytes 01 bb; 8443 is 0x20fb and gives 20 fb. With the
    // length byte and four address bytes an IPv4 entry takes 7 bytes.
    input += '\x04' + a + static_cast<char>(port >> 8) + static_cast<char>(port & 0xff);
  }
  // Four bytes, eleven zeros and a final 1 make up the 16 bytes of 2001:db8::1, and 0x10 in front
  // is that length. This entry takes 19 bytes, so the whole input is 3 * 7 + 19 = 40 bytes.
  input += '\x10' + std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + '\x01' +
           static_cast<char>(443 >> 8) + static_cast<char>(443 & 0xff);
  // The entries are hashed in sorted order, so the order of outbounds in the configuration does
  // not affect the hash.
  EXPECT_EQ(set->Hash(), HexEncode(*Sha256(input)));
}

// None of these types names a proxy server to reach, so they are skipped and not refused for
// lacking an address.
TEST(EndpointSetTest, OnlySkippedOutboundsGiveTheEmptySet) {
  auto set = ResolveEndpointSet(Context(),
                                {.outbounds = {{.type = "direct"},
                                               {.type = "block"},
                                               {.type = "selector"},
                                               {.type = "dns"},
                                               {.type = "urltest"}}},
                                nullptr);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->Len(), 0u);
  // With no entries there are no bytes to hash, and the result is SHA-256 over empty input. An
  // empty set therefore has a hash of full length, and a default-made set has the same one.
  EXPECT_EQ(set->Hash(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(EndpointSet().Hash(), set->Hash());
}

TEST(EndpointSetTest, EachHostIsLookedUpOnceAndPairsCountOnce) {
  ScriptedResolver resolver;
  resolver.Answer("proxy.example", {"192.0.2.7", "::ffff:192.0.2.7", "2001:db8::7"});
  auto set = ResolveEndpointSet(
      Context(),
      {.outbounds = {Out("vmess", "Proxy.Example", 443), Out("trojan", "proxy.example.", 443),
                     Out("socks", "proxy.example", 1080), Out("http", "192.0.2.7", 443)}},
      &resolver);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(resolver.Lookups("proxy.example"), 1);
  // A single query kind is used, and its answer may mix IPv4 and IPv6.
  EXPECT_EQ(resolver.Networks(), std::set<std::string>{"ip"});
  // 443 stands before 1080, so ports are compared as numbers; as text the order would be the
  // reverse.
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"192.0.2.7:443", "192.0.2.7:1080",
                                                   "[2001:db8::7]:443", "[2001:db8::7]:1080"}));
}

// Peers carry their own address and port, and each one becomes a pair of the set, just as the
// server of an outbound does.
TEST(EndpointSetTest, WireguardPeersAreCollected) {
  auto set =
      ResolveEndpointSet(Context(),
                         {.endpoints = {{.type = "wireguard",
                                         .peers = {{.address = "198.51.100.1", .port = 51820},
                                                   {.address = "198.51.100.2", .port = 51820}}}}},
                         nullptr);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(Texts(*set), (std::vector<std::string>{"198.51.100.1:51820", "198.51.100.2:51820"}));
}

struct RefusalCase {
  const char* name;
  ProxyConfigOutline config;
  std::string code;
  // Reported in its own field beside the code. The error's text ends with the code and does not
  // name the type.
  std::string outbound_type;
};

class EndpointRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EndpointRefusalTest, RefusesWithItsCodeAndType) {
  ScriptedResolver resolver;
  // These are three unusable answers: an address that comes with an error, a success without
  // addresses, and an address with a zone. The table's unknown.example is left unscripted, so its
  // lookup fails outright.
  resolver.Answer("partial.example", {"192.0.2.9"}, MakeError("lookup: server misbehaving"));
  resolver.Answer("empty.example", {});
  resolver.Answer("zoned.example", {"fe80::1%3"});
  auto set = ResolveEndpointSet(Context(), GetParam().config, &resolver);
  ASSERT_FALSE(set.ok());
  // The error is found by its type, so code and outbound_type are read as fields and not parsed
  // out of the message.
  const auto* e = As<EndpointPreparationError>(set.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, GetParam().code);
  EXPECT_EQ(e->outbound_type, GetParam().outbound_type);
  EXPECT_EQ(set.error().text(), "proxy endpoint preparation failed: " + GetParam().code);
}

// PortHopping is refused although it also has a fixed server_port of 443. A lookup that gives an
// address and an error is partial, not failed, and a zone counts as partial whether it is written
// in the configuration or comes from the resolver. FirstFailureEnds holds two faults, a zero port
// and then tor, and reports the first alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointRefusalTest,
    ::testing::Values(
        RefusalCase{"PortHopping",
                    {.outbounds = {{.type = "hysteria2",
                                    .server = "192.0.2.1",
                                    .server_port = 443,
                                    .server_ports = {"20000:30000"}}}},
                    "dynamic_endpoint_unsupported",
                    "hysteria2"},
        RefusalCase{"Tor", {.outbounds = {{.type = "tor"}}}, "dynamic_endpoint_unsupported", "tor"},
        RefusalCase{"WireguardWithoutPeers",
                    {.endpoints = {{.type = "wireguard"}}},
                    "dynamic_endpoint_unsupported",
                    "wireguard"},
        RefusalCase{"OtherEndpoint",
                    {.endpoints = {{.type = "tailscale"}}},
                    "dynamic_endpoint_unsupported",
                    "tailscale"},
        RefusalCase{"NoAddress",
                    {.outbounds = {Out("trojan", " [] ", 443)}},
                    "endpoint_address_missing",
                    "trojan"},
        RefusalCase{"NoPort",
                    {.outbounds = {Out("trojan", "192.0.2.1", 0)}},
                    "endpoint_port_missing",
                    "trojan"},
        RefusalCase{"Zone",
                    {.outbounds = {Out("vless", "fe80::1%3", 443)}},
                    "endpoint_resolve_partial",
                    "vless"},
        RefusalCase{"LookupFails",
                    {.outbounds = {Out("vless", "unknown.example", 443)}},
                    "endpoint_resolve_failed",
                    "vless"},
        RefusalCase{"LookupFailsWithAddresses",
                    {.outbounds = {Out("vless", "partial.example", 443)}},
                    "endpoint_resolve_partial",
                    "vless"},
        RefusalCase{"LookupEmpty",
                    {.outbounds = {Out("vless", "empty.example", 443)}},
                    "endpoint_resolve_empty",
                    "vless"},
        RefusalCase{"LookupZoned",
                    {.outbounds = {Out("vless", "zoned.example", 443)}},
                    "endpoint_resolve_partial",
                    "vless"},
        RefusalCase{"FirstFailureEnds",
                    {.outbounds = {Out("vless", "192.0.2.1", 0), {.type = "tor"}}},
                    "endpoint_port_missing",
                    "vless"}),
    [](const auto& p) { return std::string(p.param.name); });

// The reader is passed in, and its own error is kept in err beneath the code config_invalid. The
// type is empty because the document was refused before an outbound was reached.
TEST(EndpointSetFromConfigTest, ADocumentTheReaderRefusesIsConfigInvalid) {
  auto set = ResolveEndpointSetFromConfig(Context(), "[]", ReadOutline, nullptr);
  ASSERT_FALSE(set.ok());
  const auto* e = As<EndpointPreparationError>(set.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, "config_invalid");
  EXPECT_EQ(e->outbound_type, "");
  EXPECT_EQ(e->err.text(), "configuration is not an object");

  // The same reader and a null resolver succeed on a well-formed document, so the refusal above
  // comes from the document alone.
  auto read = ResolveEndpointSetFromConfig(
      Context(), R"({"outbounds":[{"type":"socks","server":"192.0.2.3","server_port":1080}]})",
      ReadOutline, nullptr);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(Texts(*read), std::vector<std::string>{"192.0.2.3:1080"});
}

}  // namespace
}  // namespace vx::engine

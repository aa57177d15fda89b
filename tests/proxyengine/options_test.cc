// The configuration reader: documents shaped as the service sends them
// parse into editable options; every refusal names what is wrong.
#include "proxyengine/options.h"

#include <gtest/gtest.h>

namespace vx::proxyengine {
namespace {

// The selector comes first and names hk-1 and jp-1, which are defined after it, so references can
// be checked only once the whole list is read. The final route likewise names an outbound by its
// tag.
constexpr const char* kServiceShaped = R"({
  "log": {"level": "warn"},
  "dns": {"servers": [{"tag": "remote", "address": "tls://1.1.1.1"}]},
  "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "vudud",
                "address": ["172.19.0.1/30"], "auto_route": true, "strict_route": true,
                "route_exclude_address": ["203.0.113.0/24"], "stack": "gvisor"}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["hk-1", "jp-1"], "default": "jp-1"},
    {"type": "socks", "tag": "hk-1", "server": "127.0.0.1", "server_port": 1080},
    {"type": "shadowsocks", "tag": "jp-1", "server": "ss.example", "server_port": 8388,
     "method": "aes-256-gcm", "password": "pw"},
    {"type": "direct", "tag": "direct"},
    {"type": "block", "tag": "block"},
    {"type": "dns", "tag": "dns-out"}],
  "endpoints": [{"type": "wireguard", "tag": "wg", "peers": [{"address": "198.51.100.1", "port": 51820}]}],
  "route": {"final": "proxy", "rules": [{"protocol": "dns", "outbound": "dns-out"}]},
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": ""}}
})";

TEST(OptionsTest, ReadsWhatTheServiceSends) {
  auto o = ParseOptions(kServiceShaped);
  // The checks below reach into the result, so a refused document has to end the test here. The
  // same holds for the size checks before an element is indexed.
  ASSERT_TRUE(o.ok()) << o.error().text();
  ASSERT_EQ(o->inbounds.size(), 1u);
  EXPECT_EQ(o->inbounds[0].interface_name, "vudud");
  EXPECT_TRUE(o->inbounds[0].auto_route);
  EXPECT_EQ(o->inbounds[0].route_exclude_address, std::vector<std::string>{"203.0.113.0/24"});
  ASSERT_EQ(o->outbounds.size(), 6u);
  EXPECT_EQ(o->outbounds[0].outbounds, (std::vector<std::string>{"hk-1", "jp-1"}));
  // The default is the second member, jp-1, so a reader that simply took the first would be
  // caught.
  EXPECT_EQ(o->outbounds[0].default_member, "jp-1");
  // Outbounds keep the document's order: index 0 is the selector, 1 is hk-1 and 2 is jp-1.
  EXPECT_EQ(o->outbounds[2].server, "ss.example");
  EXPECT_EQ(o->outbounds[2].server_port, 8388);
  EXPECT_EQ(o->outbounds[2].method, "aes-256-gcm");
  ASSERT_EQ(o->endpoints.size(), 1u);
  EXPECT_EQ(o->endpoints[0].peers[0].port, 51820);
  EXPECT_TRUE(o->has_dns);
  EXPECT_EQ(o->route_final, "proxy");
  // The clash_api settings are optional, so their presence is checked before they are read.
  ASSERT_TRUE(o->clash_api);
  EXPECT_EQ(o->clash_api->external_controller, "127.0.0.1:9090");
  // Editable, as the driver appends its own exclusions.
  o->inbounds[0].route_exclude_address.push_back("192.0.2.7/32");
  EXPECT_EQ(o->inbounds[0].route_exclude_address.size(), 2u);
}

// Each row pairs one faulty document with the start of the message it must give. Paths count list
// entries from 0, so the first outbound is outbounds[0]; faults in references name the tag
// instead.
TEST(OptionsTest, Refusals) {
  struct Case {
    const char* document;
    const char* text;
  };
  // A port is refused both for its type and for its range, in the same words: "1080" is a string,
  // and 70000 is above 65535. Outbounds and endpoints share one set of tags, so a direct outbound
  // "a" and a wireguard endpoint "a" clash just as two outbounds do. A selector's members and its
  // default are reported apart: with member "d" present and default "x", the message is about the
  // default.
  const Case cases[] = {
      {"[]", "decode config: expected one JSON object"},
      {"{} {}", "decode config: "},
      {R"({"outbounds": {}})", "outbounds: expected a list"},
      {R"({"outbounds": [1]})", "outbounds[0]: expected an object"},
      {R"({"outbounds": [{"type": "socks", "tag": "a", "server_port": "1080"}]})",
       "outbounds[0].server_port: expected a number from 0 to 65535"},
      {R"({"outbounds": [{"type": "socks", "tag": "a", "server_port": 70000}]})",
       "outbounds[0].server_port: expected a number from 0 to 65535"},
      {R"({"outbounds": [{"type": 5}]})", "outbounds[0].type: expected a string"},
      {R"({"inbounds": [{"type": "tun", "auto_route": "yes"}]})",
       "inbounds[0].auto_route: expected true or false"},
      {R"({"outbounds": [{"type": "teleport", "tag": "t"}]})",
       "outbounds[0]: unknown outbound type: teleport"},
      {R"({"inbounds": [{"type": "carrier-pigeon"}]})",
       "inbounds[0]: unknown inbound type: carrier-pigeon"},
      {R"({"endpoints": [{"type": "ipsec", "tag": "e"}]})",
       "endpoints[0]: unknown endpoint type: ipsec"},
      {R"({"outbounds": [{"type": "direct", "tag": "a"}, {"type": "block", "tag": "a"}]})",
       "duplicate outbound/endpoint tag: a"},
      {R"({"outbounds": [{"type": "direct", "tag": "a"}], "endpoints": [{"type": "wireguard", "tag": "a"}]})",
       "duplicate outbound/endpoint tag: a"},
      {R"({"outbounds": [{"type": "selector", "tag": "proxy", "outbounds": ["gone"]}]})",
       "selector[proxy]: outbound not found: gone"},
      {R"({"outbounds": [{"type": "direct", "tag": "d"}, {"type": "selector", "tag": "proxy", "outbounds": ["d"], "default": "x"}]})",
       "selector[proxy]: default outbound not found: x"},
      {R"({"outbounds": [{"type": "direct", "tag": "d"}], "route": {"final": "x"}})",
       "route: final outbound not found: x"},
      {R"({"experimental": {"clash_api": {"external_controller": 9090}}})",
       "experimental.clash_api.external_controller: expected a string"},
  };
  for (const Case& c : cases) {
    auto o = ParseOptions(c.document);
    ASSERT_FALSE(o.ok()) << c.document;
    EXPECT_EQ(o.error().code(), kOptionsInvalid) << c.document;
    // Only the start is compared, because some messages go on with details the table leaves open:
    // the row with two objects in one document fixes no more than "decode config: ".
    EXPECT_TRUE(o.error().text().starts_with(c.text)) << o.error().text();
  }
}

TEST(OptionsTest, UnknownKeysAreIgnored) {
  // One unknown key sits at the top level (ntp) and one inside an outbound (udp_fragment); neither
  // may cause a refusal or cost the outbound beside it.
  auto o = ParseOptions(
      R"({"ntp": {"enabled": true}, "outbounds": [{"type": "direct", "tag": "d", "udp_fragment": true}]})");
  ASSERT_TRUE(o.ok()) << o.error().text();
  EXPECT_EQ(o->outbounds.size(), 1u);

  // The adapter's GUID is the driver's to give, never the document's.
  auto tun = ParseOptions(
      R"({"inbounds": [{"type": "tun", "tag": "t", "requested_guid": "6b29fc40-ca47-1067-b31d-00dd010662da"}]})");
  ASSERT_TRUE(tun.ok()) << tun.error().text();
  // The document parses and the field stays unset, so the key is passed over like an unknown one,
  // even though the options have a field of that name.
  EXPECT_FALSE(tun->inbounds[0].requested_guid);
}

}  // namespace
}  // namespace vx::proxyengine

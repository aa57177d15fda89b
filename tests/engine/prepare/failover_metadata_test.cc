// The node naming taken from a configuration as received.
#include "engine/prepare/failover_metadata.h"

#include <gtest/gtest.h>

namespace vx::engine {
namespace {

// Checks that a configuration's text yields a generation id and a map from outbound tag to node
// id, both ids being made by the caller's callbacks. Naming supplies callbacks that show their
// input: the generation is the text's length, and a node id joins type, server and port with bars.
// A wrong field passed on is thus visible in the comparison.
NodeNaming Naming() {
  return {
      .config_generation_id = [](std::string_view c) { return "gen:" + std::to_string(c.size()); },
      .physical_node =
          [](std::string_view type, std::string_view server, uint16_t port) {
            return std::string(type) + "|" + std::string(server) + "|" + std::to_string(port);
          }};
}

// The tag "ss" occurs twice and the later outbound wins, so port 1081 replaces 8388. The port
// "1080" is accepted as a string. Left out are port 70000, which is above the 65535 that uint16_t
// can hold, the empty tag, and the direct outbound, which has no server.
TEST(FailoverMetadataTest, NamesEachOutboundByTypeServerAndPort) {
  const std::string config =
      R"({"outbounds":[{"type":"shadowsocks","tag":"ss","server":"a","server_port":8388},)"
      R"({"type":"socks","tag":"s5","server":"b","server_port":"1080"},)"
      R"({"type":"socks","tag":"ss","server":"c","server_port":1081},)"
      R"({"type":"http","tag":"big","server":"d","server_port":70000},)"
      R"({"type":"http","tag":"","server":"e","server_port":80},)"
      R"({"type":"direct","tag":"direct"}]})";
  ConfigMetadata m = FailoverMetadataFromConfig(config, Naming());
  EXPECT_EQ(m.generation_id, "gen:" + std::to_string(config.size()));
  EXPECT_EQ(m.node_ids,
            (std::map<std::string, std::string>{{"ss", "socks|c|1081"}, {"s5", "socks|b|1080"}}));
}

// The generation id comes from the raw text, so it is present even for "not json". A value of the
// wrong type leaves the map empty and raises no error.
TEST(FailoverMetadataTest, ADocumentOfAnotherShapeHasOnlyItsGeneration) {
  for (const char* config : {"[1]", R"({"outbounds":{}})", R"({"outbounds":[1]})",
                             R"({"outbounds":[{"type":1,"tag":"x","server_port":1}]})",
                             R"({"outbounds":[{"tag":"x","server_port":true}]})", "not json"}) {
    ConfigMetadata m = FailoverMetadataFromConfig(config, Naming());
    EXPECT_TRUE(m.node_ids.empty()) << config;
    EXPECT_FALSE(m.generation_id.empty()) << config;
  }
}

}  // namespace
}  // namespace vx::engine

// The configuration file of vx-devservice.
#include "devservice/service_config.h"

#include <gtest/gtest.h>

#include "service_fixture.h"

namespace vx::devservice {
namespace {

// Checks how JSON text becomes a ServiceConfig and then the state of a running service.
// ParseServiceConfig turns the text into options and optional fixtures, or into an error.
// ApplyServiceConfig puts the parsed state into a Service that already runs, where the model and a
// later configuration request show it. The cases that only parse need no service, and the last
// case starts its own to check the length rule of the envelope key.
TEST_F(DevServiceTest, AConfigurationGivesTheServiceItsState) {
  Result<ServiceConfig> config =
      ParseServiceConfig(R"({"config_document":{"outbounds":[]},"quota_mb":{"left":300,"used":20},)"
                         R"("replay_tokens":"generate"})");
  ASSERT_TRUE(config.ok()) << config.error().text();
  // The result converts to true when it holds an error, so false here means the state was applied.
  ASSERT_FALSE(ApplyServiceConfig(*config, service()));
  EXPECT_EQ(model().config_document(), R"({"outbounds":[]})");
  // The file gives megabytes while the model keeps bytes, so 300 is read back as 300 * kMegabyte.
  EXPECT_EQ(model().left_bytes(), 300 * kMegabyte);
  EXPECT_EQ(model().used_bytes(), 20 * kMegabyte);
  auto res = FetchConfig();
  ASSERT_TRUE(res.ok());
  // The generated token is not known beforehand, so the search ends at its "v1." prefix. An answer
  // that does not open becomes an empty string and fails the search.
  EXPECT_NE(Opened(*res).value_or("").find(R"("traffic_replay_tokens":{"1.9.1":"v1.)"),
            std::string::npos);
}

TEST(ServiceConfigTest, ReadsEachKeyAndRefusesOthers) {
  Result<ServiceConfig> config =
      ParseServiceConfig(R"({"port":8443,"envelope_key":"0123456789abcdef0123456789abcdef",)"
                         R"("replay_tokens":{"1.9.1":"v1.a"}})");
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config->options.port, 8443);
  EXPECT_EQ(config->options.envelope_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(config->replay_tokens.at("1.9.1"), "v1.a");
  // No key is required: an empty object is a valid configuration.
  EXPECT_TRUE(ParseServiceConfig("{}").ok());

  // Values out of range or of the wrong type, unknown keys and a document that is no object are
  // all errors. In the last entry both ports are valid, so it is the repeated key that is refused.
  for (const char* bad : {R"({"port":70000})", R"({"envelope_key":"short"})", R"({"host":"x"})",
                          R"({"quota_mb":{"left":-1}})", R"({"replay_tokens":{"1.9.1":1}})",
                          R"({"replay_tokens":"make"})", "[]", R"({"port":1,"port":2})"}) {
    EXPECT_FALSE(ParseServiceConfig(bad).ok()) << bad;
  }
}

TEST(ServiceConfigTest, ReadsTheFixturesServedBesideTheService) {
  Result<ServiceConfig> config = ParseServiceConfig(
      R"({"time_server":{"port":12345,"answer":"stratum_zero"},)"
      R"("connectivity_target":{"https_port":8443,"names":["a.example","b.example"],)"
      R"("ca_file":"/tmp/ca.pem"}})");
  ASSERT_TRUE(config.ok()) << config.error().text();
  // Asserted rather than expected, because the lines below dereference the optional.
  ASSERT_TRUE(config->time_server);
  EXPECT_EQ(config->time_server->port, 12345);
  EXPECT_EQ(config->time_server->answer, TimeAnswer::kStratumZero);
  ASSERT_TRUE(config->connectivity_target);
  // The text names only https_port; a port left out reads as 0.
  EXPECT_EQ(config->connectivity_target->http_port, 0);
  EXPECT_EQ(config->connectivity_target->https_port, 8443);
  EXPECT_EQ(config->connectivity_target->names,
            (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(config->ca_file, "/tmp/ca.pem");
  // Without its key the fixture stays absent, which differs from a fixture with default values.
  EXPECT_FALSE(ParseServiceConfig("{}")->time_server);
  // Preparing the PC serves both, with their defaults.
  Result<ServiceConfig> prepared =
      ParseServiceConfig(R"({"prepare_pc":true,"pc_browser":"/opt/browser","pc_outside":[
          {"address":"192.0.2.41","port":8388,"protocol":"udp","answered_by_port":20001}]})");
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  EXPECT_TRUE(prepared->prepare_pc);
  EXPECT_TRUE(prepared->time_server && prepared->connectivity_target);
  EXPECT_EQ(prepared->pc_browser, "/opt/browser");
  ASSERT_EQ(prepared->pc_outside.size(), 1u);
  EXPECT_EQ(prepared->pc_outside[0].address, "192.0.2.41");
  EXPECT_EQ(prepared->pc_outside[0].port, 8388);
  // The protocol is given by name and kept as its IP protocol number, which is 17 for UDP.
  EXPECT_EQ(prepared->pc_outside[0].protocol, 17);
  EXPECT_EQ(prepared->pc_outside[0].answered_by_port, 20001);

  // Nested objects are as strict as the outer one. The entry without answered_by_port shows that
  // this field has no default, and "sctp" that not every protocol name is taken.
  for (const char* bad :
       {R"({"time_server":{"answer":"late"}})", R"({"time_server":{"host":1}})",
        R"({"time_server":[]})", R"({"connectivity_target":{"names":[1]}})",
        R"({"connectivity_target":{"http_port":-1}})", R"({"pc_browser":1})",
        R"({"pc_outside":[{"address":"192.0.2.41","port":8388,"protocol":"sctp",)"
        R"("answered_by_port":1}]})",
        R"({"pc_outside":[{"address":"192.0.2.41","port":8388}]})", R"({"pc_outside":[1]})"}) {
    EXPECT_FALSE(ParseServiceConfig(bad).ok()) << bad;
  }
}

TEST(ServiceConfigTest, AServiceTakesAnotherKeyButNoKeyOfAnotherLength) {
  auto other = Service::Start({.envelope_key = std::string(32, 'k')});
  ASSERT_TRUE(other.ok()) << other.error().text();
  EXPECT_EQ((*other)->envelope_key(), std::string(32, 'k'));
  // One character short of 32 makes the start itself fail, so no service runs with such a key.
  EXPECT_FALSE(Service::Start({.envelope_key = std::string(31, 'k')}).ok());
  auto built_in = Service::Start();
  ASSERT_TRUE(built_in.ok());
  EXPECT_EQ((*built_in)->envelope_key(), BuiltInEnvelopeKey());
  EXPECT_EQ(BuiltInEnvelopeKey().size(), 32u);
}

}  // namespace
}  // namespace vx::devservice

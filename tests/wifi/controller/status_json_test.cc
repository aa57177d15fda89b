// The status record's JSON: its keys in their order, and the fields left
// out when empty.
#include <gtest/gtest.h>

#include "wifi/controller/status.h"

namespace vx::wifi {
namespace {

// Fills Status records by hand and compares the text StatusJson produces with a complete literal,
// so that key order, spelling and left-out fields are all fixed at once. One record is nearly
// empty and the other has nearly every field set; together they show which keys depend on a value.
// A new, renamed or moved key in the output has to be matched in these literals.
TEST(StatusJsonTest, AFreshRecordLeavesOutItsEmptyFields) {
  // Members not named here keep their defaults. Designated initialisers must follow the order in
  // which the struct declares its members.
  Status s{.version = "1.9.12",
           .state = "off",
           .ssid = "quest",
           .pass = "40962751",
           .gateway = "192.168.137.1",
           .configured_mode = "auto"};
  // Empty does not always mean left out: step and the engine's node are written as "", clients as
  // 0, and left_mb and used_mb as null. In contrast machine_id, error, backend, attempt_count and
  // active_mode disappear, as does reason_code inside fallback.
  EXPECT_EQ(StatusJson(s).dump(),
            R"({"version":"1.9.12","state":"off","ssid":"quest","pass":"40962751",)"
            R"("gateway":"192.168.137.1","hotspot_on":false,"ics_bound":false,"step":"",)"
            R"("clients":0,"engine":{"state":"disconnected","node":"","up":0,"down":0,)"
            R"("left_mb":null,"used_mb":null,"schema_version":0},"configured_mode":"auto",)"
            R"("fallback":{"offered":false},"gateway_setup":{"setup_ready":false,)"
            R"("device_count":0,"l2_observed":false,"l3_verified":false}})");
}

TEST(StatusJsonTest, EveryFieldSetIsWrittenInOrder) {
  // The engine's node, up and down and the setup's l3_verified stay at their defaults on purpose
  // of the comparison: they must appear even so.
  Status s{.version = "1.9.12",
           .machine_id = "m-1",
           .state = "fallback_offer",
           .ssid = "quest",
           .pass = "p",
           .gateway = "192.168.137.1",
           .hotspot_on = true,
           .ics_bound = true,
           .step = "hotspot_start",
           .clients = 2,
           .error = "boom",
           .engine = {.state = "error", .left_mb = 5, .used_mb = 7, .error = "e"},
           .backend = "legacy",
           .error_code = "legacy_timeout",
           .attempt_count = 3,
           .probe_phase = "ics",
           .configured_mode = "hotspot",
           .active_mode = "hotspot",
           .fallback = {.offered = true, .reason_code = "legacy_timeout"},
           .gateway_setup = {.setup_ready = true,
                             .ip_address = "192.168.1.50",
                             .prefix_length = 24,
                             .subnet_mask = "255.255.255.0",
                             .default_gateway = "192.168.1.10",
                             .dns = "8.8.8.8",
                             .candidate_index = 1,
                             .candidate_count = 4,
                             .device_count = 1,
                             .l2_observed = true,
                             .detection_state = "observed"}};
  // The compiler joins the adjacent raw strings into one, so the line breaks here are not part of
  // the expected JSON. The optional keys take their places between the fixed ones, for example
  // machine_id before state and error before engine.
  EXPECT_EQ(StatusJson(s).dump(),
            R"({"version":"1.9.12","machine_id":"m-1","state":"fallback_offer","ssid":"quest",)"
            R"("pass":"p","gateway":"192.168.137.1","hotspot_on":true,"ics_bound":true,)"
            R"("step":"hotspot_start","clients":2,"error":"boom","engine":{"state":"error",)"
            R"("node":"","up":0,"down":0,"left_mb":5,"used_mb":7,"schema_version":0,)"
            R"("error":"e"},"backend":"legacy","error_code":"legacy_timeout",)"
            R"("attempt_count":3,"probe_phase":"ics","configured_mode":"hotspot",)"
            R"("active_mode":"hotspot","fallback":{"offered":true,)"
            R"("reason_code":"legacy_timeout"},"gateway_setup":{"setup_ready":true,)"
            R"("ip_address":"192.168.1.50","prefix_length":24,"subnet_mask":"255.255.255.0",)"
            R"("default_gateway":"192.168.1.10","dns":"8.8.8.8","candidate_index":1,)"
            R"("candidate_count":4,"device_count":1,"l2_observed":true,"l3_verified":false,)"
            R"("detection_state":"observed"}})");
}

}  // namespace
}  // namespace vx::wifi

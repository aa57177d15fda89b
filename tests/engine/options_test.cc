// The engine's options and their defaults.
#include "engine/options.h"

#include <gtest/gtest.h>

#include "engine/up_error.h"

namespace vx::engine {
namespace {

using namespace std::chrono_literals;

// Checks that Fill gives unset options their defaults and keeps what the caller set, and that the
// code attached by MakeUpError can be read back through wrapped and joined errors. Each test
// builds its own values and shares no state with the others.
TEST(OptionsTest, EmptyOptionsTakeTheirDefaults) {
  Options o;
  o.Fill();
  EXPECT_EQ(o.config_path, "/config/engine");
  EXPECT_EQ(o.clash_api, "127.0.0.1:9090");
  EXPECT_EQ(o.ureport_every, 60s);
  EXPECT_EQ(o.sync_every, 30s);
  EXPECT_EQ(o.mode, "engine");
  EXPECT_FALSE(o.defer_ready_gate);
  EXPECT_FALSE(o.config_telemetry_v2);
  EXPECT_EQ(o.limits.clash_read_timeout, 12s);
  EXPECT_EQ(o.limits.status_read_budget, 2s);
  EXPECT_EQ(o.limits.final_report_timeout, 2s);
  EXPECT_EQ(o.limits.reporter_close_timeout, 3s);
  EXPECT_TRUE(o.console);
}

// A period of -1s counts as unset and becomes 30s, while 5s is kept although it is far below the
// default of 60s.
TEST(OptionsTest, SetValuesAreKeptAndNonPositivePeriodsTakeTheDefault) {
  Options o;
  o.mode = "wifi";
  o.config_path = "/c";
  o.clash_api = "127.0.0.1:19090";
  o.ureport_every = 5s;
  o.sync_every = -1s;
  o.Fill();
  EXPECT_EQ(o.mode, "wifi");
  EXPECT_EQ(o.config_path, "/c");
  EXPECT_EQ(o.clash_api, "127.0.0.1:19090");
  EXPECT_EQ(o.ureport_every, 5s);
  EXPECT_EQ(o.sync_every, 30s);
}

// The code adds nothing to the text. CodeOf finds it under a further Wrap and behind a codeless
// first member of a Join, and gives an empty string for a plain error.
TEST(UpErrorTest, KeepsTheCausesTextAndIsFoundThroughWraps) {
  Error cause = MakeError("dial failed");
  Error up = MakeUpError(kCodeFetchConfig, Wrap(cause, "拉配置失败"));
  EXPECT_EQ(up.text(), "拉配置失败: dial failed");
  EXPECT_EQ(CodeOf(up), kCodeFetchConfig);
  EXPECT_EQ(CodeOf(Wrap(up, "outer")), kCodeFetchConfig);
  EXPECT_EQ(CodeOf(Join({MakeError("a"), up})), kCodeFetchConfig);
  EXPECT_TRUE(Is(up, cause));
  EXPECT_EQ(CodeOf(cause), "");
}

}  // namespace
}  // namespace vx::engine

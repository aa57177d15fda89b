// The controller's settings: the defaults Fill applies, the three
// environment variables and the two mode parsers.
#include "wifi/controller/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/sim_machine.h"
#include "wifi/controller/modes.h"

namespace vx::wifi {
namespace {

// The three variables are not among those a fresh machine starts afresh.
class ControllerOptionsTest : public testing::SimMachineTest {
 protected:
  // Clears first as well, because a value already in the environment would change the defaults
  // that the tests expect.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : {"VX_WIFI_BACKEND", "VX_WIFI_TELEMETRY_V2", "VX_USE_ICS"}) {
      // A null value removes the variable, which the tests keep apart from setting it to an empty
      // text.
      testing::SetEnvironment(name, nullptr);
    }
  }
};

TEST_F(ControllerOptionsTest, EmptyOptionsTakeTheDefaults) {
  Options o;
  o.Fill();
  EXPECT_EQ(o.ssid, "quest");
  EXPECT_EQ(o.pass, "40962751");
  // The literal and the function are both checked, so changing only one of them fails.
  EXPECT_EQ(o.pass, DefaultPassphrase());
  EXPECT_EQ(o.tun_prefix, "vudud");
  EXPECT_EQ(o.hotspot_match, "Hosted Network");
  EXPECT_EQ(o.backend_mode, "auto");
  EXPECT_FALSE(o.modern_telemetry_v2);
}

TEST_F(ControllerOptionsTest, GivenValuesStay) {
  Options o{.ssid = "my net",
            .pass = "secret-pass",
            .backend_mode = " Legacy ",
            .modern_telemetry_v2 = true,
            .tun_prefix = "x",
            .hotspot_match = "Virtual"};
  // A competing value, which must lose: the environment is used only when the option is blank.
  testing::SetEnvironment("VX_WIFI_BACKEND", "modern");
  o.Fill();
  EXPECT_EQ(o.ssid, "my net");
  EXPECT_EQ(o.pass, "secret-pass");
  // A caller's backend mode is kept as given; the controller normalises it.
  EXPECT_EQ(o.backend_mode, " Legacy ");
  EXPECT_EQ(NormalizeBackendMode(o.backend_mode), "legacy");
  EXPECT_FALSE(ValidateBackendMode(o.backend_mode));
  EXPECT_TRUE(o.modern_telemetry_v2);
  EXPECT_EQ(o.tun_prefix, "x");
  EXPECT_EQ(o.hotspot_match, "Virtual");
}

// An option of blanks counts as empty. The environment's word is then trimmed and put in lower
// case, and a blank one gives auto. An unknown word goes through, so "wifi" stays "wifi" and is
// left for ValidateBackendMode to refuse.
TEST_F(ControllerOptionsTest, ABlankBackendModeTakesTheEnvironment) {
  struct Case {
    const char* option;
    const char* env;  // null: unset
    const char* want;
  };
  for (const Case& c :
       {Case{"", nullptr, "auto"}, Case{"  ", " Legacy ", "legacy"}, Case{"", "MODERN", "modern"},
        Case{"", "   ", "auto"}, Case{"", "wifi", "wifi"}}) {
    // Set for every row, null included, so that the value of the row before does not linger.
    testing::SetEnvironment("VX_WIFI_BACKEND", c.env);
    Options o{.backend_mode = c.option};
    o.Fill();
    EXPECT_EQ(o.backend_mode, c.want) << "env " << (c.env ? c.env : "(unset)");
  }
}

// Nothing is trimmed here, unlike the backend mode: " 1" and "1 " are both off, and so are "true"
// and "01".
TEST_F(ControllerOptionsTest, SwitchesAreOnOnlyForExactlyOne) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{" 1", false}, Case{"1 ", false},
                        Case{"true", false}, Case{"01", false}, Case{"", false}}) {
    // A std::string must not be built from a null pointer, so the unset row gets a text for its
    // messages.
    const std::string shown = c.value ? c.value : "(unset)";
    testing::SetEnvironment("VX_WIFI_TELEMETRY_V2", c.value);
    testing::SetEnvironment("VX_USE_ICS", c.value);
    Options o;
    o.Fill();
    EXPECT_EQ(o.modern_telemetry_v2, c.on) << shown;
    // The telemetry switch is read through Fill and this one directly, and both must follow the
    // same rule.
    EXPECT_EQ(EnvironmentSwitch(kEnvUseICS), c.on) << shown;
  }
}

// Blanks around a word and its capitals do not matter, and blank text means auto. The error quotes
// the text as it was given, so " Modern " keeps its blanks and its capital.
TEST(ConnectionModeTest, ParsesTheThreeWordsAndQuotesAnyOther) {
  struct Case {
    const char* text;
    // Without a value the row expects a refusal, and error holds its text.
    std::optional<std::string> mode;
    const char* error;
  };
  const Case cases[] = {
      {"", "auto", ""},
      {"  ", "auto", ""},
      {"auto", "auto", ""},
      {" GATEWAY ", "gateway", ""},
      {"Hotspot", "hotspot", ""},
      {"wifi", std::nullopt, "无效连接方式 \"wifi\"（仅支持 auto/hotspot/gateway）"},
      {" Modern ", std::nullopt, "无效连接方式 \" Modern \"（仅支持 auto/hotspot/gateway）"},
  };
  for (const Case& c : cases) {
    auto mode = ParseConnectionMode(c.text);
    if (c.mode) {
      // Stops before the value is read, since a refused mode has none.
      ASSERT_TRUE(mode.ok()) << c.text;
      EXPECT_EQ(*mode, *c.mode);
    } else {
      ASSERT_FALSE(mode.ok()) << c.text;
      EXPECT_EQ(mode.error().text(), c.error);
    }
  }
}

// Empty text is refused here, unlike in ParseConnectionMode. Fill has already turned a blank
// option into auto, so a filled record does not run into this.
TEST(BackendModeTest, ValidatesTheThreeWords) {
  struct Case {
    const char* text;
    const char* error;  // "" when valid
  };
  for (const Case& c : {Case{"auto", ""}, Case{" Legacy ", ""}, Case{"MODERN", ""},
                        Case{"wifi", "无效 VX_WIFI_BACKEND=\"wifi\"（仅支持 auto/modern/legacy）"},
                        Case{"", "无效 VX_WIFI_BACKEND=\"\"（仅支持 auto/modern/legacy）"}}) {
    EXPECT_EQ(ValidateBackendMode(c.text).text(), c.error) << c.text;
  }
  // Auto counts as modern, and an unknown word counts as not modern, so no modern backend is built
  // for it.
  EXPECT_TRUE(UsesModernBackend("auto"));
  EXPECT_TRUE(UsesModernBackend("modern"));
  EXPECT_FALSE(UsesModernBackend("legacy"));
  EXPECT_FALSE(UsesModernBackend("wifi"));
}

// Takes the first of code and step that is not blank and returns it untrimmed: a code of two
// blanks gives way to " ics_bind ", which keeps its blanks. If both are blank, the answer is
// hotspot_unavailable.
TEST(GatewayFallbackReasonTest, CodeThenStepThenHotspotUnavailable) {
  struct Case {
    const char* code;
    const char* step;
    const char* want;
  };
  for (const Case& c :
       {Case{"band_unsupported", "hotspot_start", "band_unsupported"},
        Case{"", "hotspot_start", "hotspot_start"}, Case{"  ", " ics_bind ", " ics_bind "},
        Case{"", " ", "hotspot_unavailable"}, Case{" x ", "", " x "}}) {
    EXPECT_EQ(GatewayFallbackReason(c.code, c.step), c.want) << c.code << "|" << c.step;
  }
}

}  // namespace
}  // namespace vx::wifi

// The helpers' further arguments as the parent writes them and as the
// child checks them.
#include "winnet/helpers/native_helper_arguments.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Checks the text form of the helpers' arguments: one function writes the time limit, and a parser
// for each flag returns the accepted value or nullopt. The writer drops fractions, so 2900
// microseconds become 2, and it raises anything below one millisecond to 1, because the parser
// refuses 0. The parsers match the flag name with exact case and differ in how much they tolerate
// after it.
TEST(NativeHelperArgumentsTest, TimeLimitIsWrittenInWholeMillisecondsAndAtLeastOne) {
  EXPECT_EQ(NativeICSInspectTimeoutArgument(milliseconds(3000)), "--timeout-ms=3000");
  EXPECT_EQ(NativeICSInspectTimeoutArgument(microseconds(2900)), "--timeout-ms=2");
  EXPECT_EQ(NativeICSInspectTimeoutArgument(microseconds(500)), "--timeout-ms=1");
  EXPECT_EQ(NativeICSInspectTimeoutArgument(milliseconds(0)), "--timeout-ms=1");
  EXPECT_EQ(NativeICSInspectTimeoutArgument(milliseconds(-7)), "--timeout-ms=1");
}

TEST(NativeHelperArgumentsTest, TimeLimitCheck) {
  struct Case {
    const char* argument;
    std::optional<milliseconds> limit;
  };
  // The range is 1 to 60000, both ends included. A plus sign and leading zeros are accepted, but
  // spaces, units and fractions are not, and a number too large for any integer type gives nullopt
  // instead of wrapping round.
  const Case cases[] = {
      {"--timeout-ms=1", milliseconds(1)},
      {"--timeout-ms=60000", milliseconds(60000)},
      {"--timeout-ms=+5", milliseconds(5)},
      {"--timeout-ms=007", milliseconds(7)},
      {"--timeout-ms=60001", std::nullopt},
      {"--timeout-ms=0", std::nullopt},
      {"--timeout-ms=-5", std::nullopt},
      {"--timeout-ms=", std::nullopt},
      {"--timeout-ms=+", std::nullopt},
      {"--timeout-ms= 5", std::nullopt},
      {"--timeout-ms=5ms", std::nullopt},
      {"--timeout-ms=1.5", std::nullopt},
      {"--timeout-ms=99999999999999999999999", std::nullopt},
      {"--Timeout-ms=5", std::nullopt},
      {"timeout-ms=5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNativeICSInspectTimeoutArgument(c.argument), c.limit) << c.argument;
  }
}

// The accepted forms all come out in lower case without braces, so later comparisons can be made
// on plain text.
TEST(NativeHelperArgumentsTest, TunGUIDIsNormalisedAndChecked) {
  struct Case {
    const char* argument;
    std::optional<std::string> guid;
  };
  // Outer spaces and braces are dropped. The first refused GUID has the right length but its first
  // hyphen is one place late; the next two have a letter that is not hexadecimal and a missing
  // last digit.
  const Case cases[] = {
      {"--tun-guid=6b29fc40-ca47-1067-b31d-00dd010662da", "6b29fc40-ca47-1067-b31d-00dd010662da"},
      {"--tun-guid= {6B29FC40-CA47-1067-B31D-00DD010662DA} ",
       "6b29fc40-ca47-1067-b31d-00dd010662da"},
      {"--tun-guid=6b29fc40c-a47-1067-b31d-00dd010662da", std::nullopt},
      {"--tun-guid=6b29fc40-ca47-1067-b31d-00dd010662dg", std::nullopt},
      {"--tun-guid=6b29fc40-ca47-1067-b31d-00dd010662d", std::nullopt},
      {"--tun-guid=", std::nullopt},
      {"--TUN-guid=6b29fc40-ca47-1067-b31d-00dd010662da", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNativeTunGUIDArgument(c.argument), c.guid) << c.argument;
  }
}

// Unlike the GUID, this value is not trimmed; only its case is changed.
TEST(NativeHelperArgumentsTest, TunAuthorityIsSixtyFourHexDigitsLowerCased) {
  const std::string hex64(64, 'a');
  EXPECT_EQ(ParseNativeTunAuthorityArgument("--tun-authority=" + hex64), hex64);
  EXPECT_EQ(ParseNativeTunAuthorityArgument("--tun-authority=" + std::string(32, 'A') +
                                            std::string(32, '9')),
            std::string(32, 'a') + std::string(32, '9'));
  EXPECT_EQ(ParseNativeTunAuthorityArgument("--tun-authority=" + std::string(63, 'a')),
            std::nullopt);
  EXPECT_EQ(ParseNativeTunAuthorityArgument("--tun-authority=" + std::string(65, 'a')),
            std::nullopt);
  // The g and 63 digits make 64 characters, so the length is right and only the digit check can
  // refuse it. The space in the next check works the same way.
  EXPECT_EQ(ParseNativeTunAuthorityArgument("--tun-authority=g" + std::string(63, 'a')),
            std::nullopt);
  EXPECT_EQ(ParseNativeTunAuthorityArgument("--tun-authority= " + std::string(63, 'a')),
            std::nullopt);
}

// The action is compared as it stands, without trimming or change of case, and the bare word
// without its flag is refused too.
TEST(NativeHelperArgumentsTest, FirewallActionIsOneOfThreeExactly) {
  EXPECT_EQ(ParseNativeFirewallActionArgument("--action=ensure"), "ensure");
  EXPECT_EQ(ParseNativeFirewallActionArgument("--action=remove"), "remove");
  EXPECT_EQ(ParseNativeFirewallActionArgument("--action=inspect"), "inspect");
  EXPECT_EQ(ParseNativeFirewallActionArgument("--action=Ensure"), std::nullopt);
  EXPECT_EQ(ParseNativeFirewallActionArgument("--action=ensure "), std::nullopt);
  EXPECT_EQ(ParseNativeFirewallActionArgument("--action="), std::nullopt);
  EXPECT_EQ(ParseNativeFirewallActionArgument("ensure"), std::nullopt);
}

}  // namespace
}  // namespace vx::winnet

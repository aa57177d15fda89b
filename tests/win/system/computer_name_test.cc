// The computer's name in each form, from the machine's own name.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sysinfo.h"

namespace vx::win {
namespace {

// Reads one simulated name through a table of formats, then checks two failures: a format out of
// range and an injected fault. The name has 19 characters and a NetBIOS name holds 15, so those
// forms are cut to "STUDIO-DESKTOP-" and upper-cased, while the DNS host name keeps its length and
// case.
TEST(ComputerNameTest, EachFormOfTheMachinesName) {
  vx::testing::ScopedSimMachine machine({.computer_name = "Studio-Desktop-0042"});
  const std::vector<std::pair<COMPUTER_NAME_FORMAT, std::string>> cases = {
      {ComputerNameNetBIOS, "STUDIO-DESKTOP-"},
      {ComputerNamePhysicalNetBIOS, "STUDIO-DESKTOP-"},
      {ComputerNameDnsHostname, "Studio-Desktop-0042"},
      {ComputerNamePhysicalDnsHostname, "Studio-Desktop-0042"},
      {ComputerNameDnsDomain, ""},
      {ComputerNameDnsFullyQualified, "Studio-Desktop-0042"},
  };
  for (const auto& [format, name] : cases) {
    auto got = GetComputerNameExW(format);
    ASSERT_TRUE(got.ok()) << format;
    EXPECT_EQ(got.value, name) << format;
  }
  // Windows numbers the formats 0 to 7, so 8 is the first invalid one.
  EXPECT_EQ(GetComputerNameExW(8).error, ERROR_INVALID_PARAMETER);
  sim::InjectFault({.function = "GetComputerNameExW", .error = ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(GetComputerNameExW(ComputerNameDnsHostname).error, ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
}  // namespace vx::win

// The Wi-Fi driver's facts: bounded provider and version texts, the
// registry's month-day-year date, and the device's problem code.
#include "modernhotspot/winrt/driver_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "modernhotspot/winrt/guid_text.h"
#include "platform_fixture.h"
#include "win/sim/devices/device_testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

// An empty result means the date was refused. The year must come last, so the ISO form fails, and
// 1999 is too early while 2200 still passes. The day is not checked against its month: 2-30-2021
// becomes 2021-02-30. Repeated separators count as one, but a missing or a fourth field fails.
TEST(DriverTextsTest, DatesAreMonthDayYear) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"6-21-2006", "2006-06-21"},
      {"6/21/2006", "2006-06-21"},
      {"6.21.2006", "2006-06-21"},
      {"2006-06-21", ""},
      {"2-30-2021", "2021-02-30"},
      {"1-5-1999", ""},
      {"6--21-2006", "2006-06-21"},
      {" 12-31-2200 ", "2200-12-31"},
      {"13-1-2020", ""},
      {"6-21", ""},
      {"6-21-2006-1", ""},
      {"6-x-2006", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizedDriverDate(c.in), c.out) << c.in;
}

// Providers are trimmed and lower-cased; a comma, an ampersand or a non-ASCII letter drops the
// whole text instead of being cut out. The limits are inclusive: 128 characters for a provider and
// 40 for a version, with one more giving the empty text.
TEST(DriverTextsTest, ProvidersAndVersionsAreKeptWholeOrDropped) {
  EXPECT_EQ(BoundedDriverProvider(" Intel Corporation "), "intel corporation");
  EXPECT_EQ(BoundedDriverProvider("Realtek, Inc."), "");
  EXPECT_EQ(BoundedDriverProvider("A&B"), "");
  EXPECT_EQ(BoundedDriverProvider("Médiatek"), "");
  EXPECT_EQ(BoundedDriverProvider(std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(BoundedDriverProvider(std::string(129, 'a')), "");
  EXPECT_EQ(BoundedDriverProvider(""), "");
  EXPECT_EQ(BoundedDriverVersion("23.30.0.6"), "23.30.0.6");
  EXPECT_EQ(BoundedDriverVersion("1.2a"), "");
  EXPECT_EQ(BoundedDriverVersion(std::string(41, '1')), "");
  EXPECT_EQ(BoundedDriverVersion(std::string(40, '1')), std::string(40, '1'));
}

using DriverMetadataTest = testing::PlatformTest;

// The provider is set here, while the version and date come from the sample adapter's defaults.
// The problem is set by device instance and must be found starting from the adapter's GUID alone.
TEST_F(DriverMetadataTest, ReadsTheAdaptersClassEntryAndProblem) {
  win::sim::AdapterSpec wifi = win::sim::WifiAdapterSpec();
  wifi.provider_name = "Intel Corporation";
  win::sim::AdapterIdentity made = win::sim::AddAdapter(wifi);
  ASSERT_EQ(win::sim::SetNetDeviceProblem(wifi.pnp_instance_id, 10), 0u);
  DriverMetadata m = QueryWiFiDriverMetadata(*NormalizeGUID(made.guid));
  EXPECT_EQ(m.provider, "intel corporation");
  EXPECT_EQ(m.version, "23.30.0.6");
  EXPECT_EQ(m.date, "2023-06-21");
  EXPECT_EQ(m.problem_code, 10u);
  EXPECT_TRUE(m.problem_code_known);
}

// The two halves fail independently: without an instance ID the version is still read, and only
// the problem code stays unknown.
TEST_F(DriverMetadataTest, WhatCannotBeFoundStaysEmptyOrUnknown) {
  DriverMetadata none =
      QueryWiFiDriverMetadata(*NormalizeGUID("6b29fc40-ca47-1067-b31d-00dd010662da"));
  EXPECT_EQ(none.provider, "");
  EXPECT_FALSE(none.problem_code_known);

  win::sim::AdapterSpec wifi = win::sim::WifiAdapterSpec();
  wifi.pnp_instance_id = "";
  win::sim::AdapterIdentity made = win::sim::AddAdapter(wifi);
  DriverMetadata no_instance = QueryWiFiDriverMetadata(*NormalizeGUID(made.guid));
  EXPECT_EQ(no_instance.version, "23.30.0.6");
  EXPECT_FALSE(no_instance.problem_code_known);
}

// The known flag is what tells a healthy device, code 0, from one whose code could not be read.
TEST_F(DriverMetadataTest, ProblemCodesOfPresentDevicesOnly) {
  win::sim::AdapterSpec wifi = win::sim::WifiAdapterSpec();
  win::sim::AddAdapter(wifi);
  EXPECT_EQ(DeviceProblemCode(wifi.pnp_instance_id).known, true);
  EXPECT_EQ(DeviceProblemCode(wifi.pnp_instance_id).code, 0u);
  EXPECT_FALSE(DeviceProblemCode("  ").known);
  // The explicit length keeps the NUL inside the text; a plain literal would end after five
  // characters and test another ID.
  EXPECT_FALSE(DeviceProblemCode(std::string("PCI\\A\0B", 7)).known);
  win::sim::NetDeviceSpec gone;
  ASSERT_EQ(win::sim::AddNotPresentNetDevice(gone), 0u);
  EXPECT_FALSE(DeviceProblemCode(gone.instance_id).known);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt

// The removal inside the helper child: only the devices whose identity and
// driver-key GUID are the owned TUN's go, every failure is noted with the
// call that failed, and a device left behind is reported.
#include "winnet/tun/tun_device_removal.h"

#include <gtest/gtest.h>

#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "winnet/tun/stale_tun_devices.h"
#include "winnet/tun/stale_tun_fixture.h"

namespace vx::winnet {
namespace {

using namespace testing;
using win::sim::NetDeviceInstanceIds;

// -1 for a count that failed.
int Candidates() {
  // Counts the devices that look like the product's by the marker alone, without asking for a
  // GUID.
  auto n = CountTunDeviceCandidatesSetupAPI("vudud");
  return n.ok() ? *n : -1;
}
int Exact() {
  // Takes the GUID as well, so look-alikes drop out and only owned devices count.
  auto n = CountTunDevicesSetupAPI("vudud", kTunGuid);
  return n.ok() ? *n : -1;
}

// Each test starts from the same machine, with two owned devices among look-alikes, and ends with
// a check that no device information set is still open.
class TunDeviceRemovalTest : public JournalTest {
 protected:
  void SetUp() override {
    win::sim::MakeLaptop();
    // One owned device is present and one is not. They share the GUID under different names, so
    // both must go.
    AddWintunAdapter("vudud", kTunGuid);
    AddWintunPhantom("vudud3", kTunGuid);
    // Look alike, but not the owned device: another GUID, no Wintun, no
    // driver key.
    AddWintunAdapter("vudud1", kOtherTunGuid);
    win::sim::AddAdapter({.friendly_name = "vudud2",
                          .description = "TAP-Windows Adapter V9",
                          .if_type = win::IF_TYPE_PROP_VIRTUAL,
                          .hardware = false,
                          .component_id = "tap0901",
                          .service = "tap0901",
                          .pnp_instance_id = "ROOT\\NET\\0002"});
    // Its friendly name is the marker itself, which shows that a matching name without a GUID does
    // not make a device owned.
    ASSERT_EQ(win::sim::AddNotPresentNetDevice(
                  {.instance_id = "SWD\\WINTUN\\NOKEY", .friendly_name = "vudud", .guid = ""}),
              0u);
  }

  // The phases are cleared first, so after a second run in one test phases_ holds only that run's
  // steps.
  TunDeviceRemoval Run(std::string_view marker = "vudud", std::string_view guid = kTunGuid) {
    phases_.clear();
    return CleanupTunDevicesSetupAPI(marker, guid,
                                     [this](std::string_view p) { phases_.emplace_back(p); });
  }

  // Runs after the injected failures too, so a set left open on an error path fails the test.
  void TearDown() override { EXPECT_EQ(win::sim::OpenDevInfoSets(), 0); }

  std::vector<std::string> phases_;
};

TEST_F(TunDeviceRemovalTest, RemovesExactlyTheOwnedDevices) {
  // Four candidates but two exact ones: the removal below takes the exact pair and leaves 4 - 2 =
  // 2 candidates.
  EXPECT_EQ(Candidates(), 4);
  EXPECT_EQ(Exact(), 2);
  // Covers all network devices, the laptop's own included, so a drop of exactly 2 shows that
  // nothing else went.
  const std::size_t before = NetDeviceInstanceIds().size();

  // The padded marker and the lower-case GUID must match as their plain forms do.
  TunDeviceRemoval r = Run(" vudud ", "{6b29fc40-ca47-1067-b31d-00dd010662da}");
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.removed, 2);
  EXPECT_EQ(r.remaining, 0);
  // Each phase is announced once for the whole run, not once per device.
  EXPECT_EQ(phases_, (std::vector<std::string>{"enumerate", "remove", "verify"}));
  EXPECT_EQ(NetDeviceInstanceIds().size(), before - 2);
  EXPECT_EQ(Candidates(), 2);
  EXPECT_EQ(Exact(), 0);
}

TEST_F(TunDeviceRemovalTest, RefusesAnInvalidRequest) {
  // A blank marker, a GUID cut short and an empty GUID: each must be refused before any device is
  // touched.
  for (auto [marker, guid] : {std::pair<const char*, const char*>{" ", kTunGuid},
                              {"vudud", "6b29fc40-ca47-1067-b31d"},
                              {"vudud", ""}}) {
    TunDeviceRemoval r = CleanupTunDevicesSetupAPI(marker, guid, nullptr);
    EXPECT_TRUE(Is(r.error, InvalidExactTunCleanupAuthority())) << marker << " " << guid;
    EXPECT_EQ(r.removed, 0);
  }
  // The exact count applies the same check and gives an error, not a count of 0 that would read as
  // nothing found.
  EXPECT_TRUE(Is(CountTunDevicesSetupAPI("vudud", "x").error(), InvalidExactTunCleanupAuthority()));
  EXPECT_EQ(Exact(), 2);
}

TEST_F(TunDeviceRemovalTest, EnumerationFailuresRemoveNothing) {
  const std::size_t before = NetDeviceInstanceIds().size();
  struct Case {
    win::sim::Fault fault;
    std::string text;
  };
  // Devices are all listed before the first is removed, so a failure at any point of the listing
  // leaves the machine as it was.
  const Case cases[] = {
      {{.function = "SetupDiGetClassDevsExW", .error = win::ERROR_ACCESS_DENIED},
       "SetupDiGetClassDevsEx(Net): Access is denied."},
      // The last device fails to enumerate: the owned ones before it stay.
      {{.function = "SetupDiEnumDeviceInfo", .argument = "6", .error = win::ERROR_GEN_FAILURE},
       "SetupDiEnumDeviceInfo(6): A device attached to the system is not functioning."},
  };
  for (const Case& c : cases) {
    win::sim::InjectFault(c.fault);
    TunDeviceRemoval r = Run();
    EXPECT_EQ(r.error.text(), c.text);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(phases_, std::vector<std::string>{"enumerate"});
    EXPECT_EQ(NetDeviceInstanceIds().size(), before);
    // No fault may reach the next row, whose text must come from its own failing call.
    win::sim::ClearFaults();
  }
}

TEST_F(TunDeviceRemovalTest, NotesEachFailedDeviceAndGoesOn) {
  // The argument limits the fault to the present adapter; the other owned device is still removed,
  // hence the count of 1.
  win::sim::InjectFault({.function = "SetupDiSetClassInstallParamsW",
                         .argument = WintunInstanceId(kTunGuid),
                         .error = win::ERROR_INVALID_PARAMETER});
  TunDeviceRemoval r = Run();
  EXPECT_EQ(r.removed, 1);
  // Zero here does not mean that nothing is left: after a failed removal the verify phase is
  // skipped, as the phases show, and Exact() below still finds one device.
  EXPECT_EQ(r.remaining, 0);
  EXPECT_EQ(r.error.text(), "SetupDiSetClassInstallParams: The parameter is incorrect.");
  EXPECT_EQ(phases_, (std::vector<std::string>{"enumerate", "remove"}));

  // Both left now fail, each at its own step: one error joins both.
  win::sim::InjectFault(
      {.function = "SetupDiGetDeviceInstallParamsW", .error = win::ERROR_INVALID_HANDLE});
  ASSERT_EQ(Exact(), 1);
  AddWintunPhantom("vudud4", kTunGuid);
  ASSERT_EQ(win::sim::FailNetDeviceRemoval(PhantomInstanceId("vudud4"), win::ERROR_ACCESS_DENIED),
            0u);
  r = Run();
  EXPECT_EQ(r.removed, 0);
  // The messages are joined by a line break, one for each device that failed.
  EXPECT_EQ(r.error.text(),
            "SetupDiGetDeviceInstallParams: The handle is invalid.\n"
            "SetupDiCallClassInstaller(DIF_REMOVE): Access is denied.");
}

TEST_F(TunDeviceRemovalTest, ReportsADeviceThatStays) {
  // The removal calls succeed for both devices, so removed is 2, yet one stays. Only the count in
  // the verify phase finds it and turns the run into an error.
  ASSERT_EQ(win::sim::KeepNetDeviceOnRemoval(WintunInstanceId(kTunGuid)), 0u);
  TunDeviceRemoval r = Run();
  EXPECT_EQ(r.removed, 2);
  EXPECT_EQ(r.remaining, 1);
  EXPECT_EQ(r.error.text(), "owned tun device remains");
  EXPECT_EQ(phases_.back(), "verify");
}

}  // namespace
}  // namespace vx::winnet

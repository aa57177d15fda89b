// The driver entries under the network adapter class key, read as the
// machine has them, with entries that cannot be read left out.
#include "winnet/underlay/network_class_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::winnet {
namespace {

// Reads the network class key of a simulated laptop through ReadNetworkClassMetadata and checks
// the map that comes back, keyed by GUID in lower case without braces. SetUp seeds the machine
// before each test; a test then edits the registry or injects a fault, and only after that reads,
// since the result reflects the registry at the time of the call. Read serves the tests that
// expect success, while the failure test calls the reader directly to look at its error.
const std::string kClassPath = "HKEY_LOCAL_MACHINE\\" + std::string(kNetworkAdapterClassKey);

class NetworkClassMetadataTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { laptop_ = win::sim::MakeLaptop(); }

  // A failed read is recorded as a non-fatal failure and yields an empty map, so the caller's own
  // size and key checks stop the test instead of an error being dereferenced.
  NetworkClassMetadataMap Read() {
    auto map = ReadNetworkClassMetadata();
    EXPECT_TRUE(map.ok()) << map.error().text();
    return map.ok() ? *map : NetworkClassMetadataMap{};
  }

  win::sim::Laptop laptop_;
};

TEST_F(NetworkClassMetadataTest, FilesEachEntryUnderItsNormalisedGuid) {
  NetworkClassMetadataMap map = Read();
  ASSERT_EQ(map.size(), 2u);
  ASSERT_TRUE(map.contains(laptop_.wifi.guid));
  const NetworkClassMetadata& wifi = map.at(laptop_.wifi.guid);
  EXPECT_EQ(wifi.guid, laptop_.wifi.adapter_name);
  EXPECT_EQ(wifi.service, "Netwtw10");
  EXPECT_EQ(wifi.component_id, "pci\\ven_8086&dev_a0f0&subsys_00748086");
  EXPECT_EQ(wifi.provider, "Intel");
  EXPECT_EQ(wifi.description, "Intel(R) Wi-Fi 6 AX201 160MHz");
  EXPECT_EQ(wifi.pnp_instance, "PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20\\3&11583659&0&A3");
  EXPECT_EQ(wifi.characteristics, kNcfPhysical);
  EXPECT_TRUE(map.contains(laptop_.ethernet.guid));
}

TEST_F(NetworkClassMetadataTest, MissingValuesReadEmptyAndEntriesWithoutIdAreSkipped) {
  // The id is written with a leading blank, braces and capitals, so the key looked up below proves
  // that all three are normalised away.
  const std::string sparse = kClassPath + "\\0042";
  ASSERT_EQ(
      win::sim::SetRegistryValue(sparse, "NetCfgInstanceId",
                                 win::RegValue::Sz(" {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}")),
      0u);
  // A 64-bit value is accepted for this number, while a number stored under a string value's name
  // reads as empty.
  ASSERT_EQ(win::sim::SetRegistryValue(sparse, "Characteristics", win::RegValue::Qword(0x84)), 0u);
  // A value of the wrong type proves nothing.
  ASSERT_EQ(win::sim::SetRegistryValue(sparse, "ProviderName", win::RegValue::Dword(7)), 0u);
  ASSERT_EQ(win::sim::SetRegistryValue(kClassPath + "\\0043", "DriverDesc",
                                       win::RegValue::Sz("no instance id")),
            0u);
  ASSERT_EQ(
      win::sim::SetRegistryValue(kClassPath + "\\Properties", "Unrelated", win::RegValue::Dword(1)),
      0u);

  NetworkClassMetadataMap map = Read();
  // The laptop's two adapters and 0042 make three; 0043 and Properties have no NetCfgInstanceId to
  // be keyed by.
  EXPECT_EQ(map.size(), 3u);
  ASSERT_TRUE(map.contains("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
  const NetworkClassMetadata& m = map.at("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(m.characteristics, 0x84u);
  EXPECT_EQ(m.provider, "");
  EXPECT_EQ(m.service, "");
  EXPECT_EQ(m.pnp_instance, "");
}

TEST_F(NetworkClassMetadataTest, EntryThatDoesNotOpenIsSkipped) {
  // Subkey 0000 is the Wi-Fi adapter's entry. Failing to open it costs that entry alone, and the
  // read as a whole still succeeds.
  win::sim::InjectFault({.function = "RegOpenKeyExW",
                         .argument = kClassPath + "\\0000",
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = -1});
  NetworkClassMetadataMap map = Read();
  EXPECT_EQ(map.size(), 1u);
  EXPECT_FALSE(map.contains(laptop_.wifi.guid));
  EXPECT_TRUE(map.contains(laptop_.ethernet.guid));
}

TEST_F(NetworkClassMetadataTest, ClassKeyThatCannotBeOpenedOrListedFails) {
  // An error while listing fails the whole read, so a caller never takes a cut-short list for the
  // full one.
  win::sim::InjectFault({.function = "RegEnumKeyExW",
                         .argument = kClassPath,
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = 1});
  auto listed = ReadNetworkClassMetadata();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(FindWin32(listed.error()), win::ERROR_ACCESS_DENIED);

  // The key is deleted only now because the listing check above needs it to open. A missing class
  // key is an error, not an empty map.
  ASSERT_EQ(win::sim::DeleteRegistryKey(kClassPath), 0u);
  auto opened = ReadNetworkClassMetadata();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(FindWin32(opened.error()), win::ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace vx::winnet

// Network-class devices through SetupAPI: every adapter is a present
// device named by its class entry, devices not present come only without
// DIGCF_PRESENT, and a removal through the class installer takes the
// adapter out of the network and its driver key out of the registry.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/setupapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/devices/device_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::win {
namespace {

// Driver keys are numbered subkeys of this class key; the removal test looks at "\\0000", the key
// of the first adapter added.
constexpr const char* kClassKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{4d36e972-e325-11ce-bfc1-08002be10318}";

// What one device shows through the set, in a form that compares as a whole. A friendly name that
// cannot be read stays nullopt, which keeps it apart from an empty one.
struct Listed {
  std::string instance_id;
  std::optional<std::string> friendly_name;
  std::vector<std::string> hardware_ids;
  std::string net_cfg_instance_id;  // "" when the driver key cannot be read
  friend bool operator==(const Listed&, const Listed&) = default;
};

class SetupApiDevicesTest : public vx::testing::SimMachineTest {
 protected:
  // With flags 0 the set holds present and absent devices alike. The returned owner destroys the
  // set; if opening failed, the expectation reports it and the owner is empty.
  UniqueDevInfo Open(DWORD flags = 0) {
    auto set = SetupDiGetClassDevsExW(&GUID_DEVCLASS_NET, nullptr, nullptr, flags, nullptr, nullptr,
                                      nullptr);
    EXPECT_EQ(set.error, 0u);
    return UniqueDevInfo(set.ok() ? set.value : nullptr);
  }

  // The record belongs to the set it was read from and is refused by other sets, so callers pass
  // both on together.
  static SP_DEVINFO_DATA Device(HDEVINFO set, DWORD index) {
    SP_DEVINFO_DATA d;
    EXPECT_EQ(SetupDiEnumDeviceInfo(set, index, &d), 0u) << index;
    return d;
  }

  static std::vector<Listed> List(HDEVINFO set) {
    std::vector<Listed> out;
    for (DWORD i = 0;; ++i) {
      SP_DEVINFO_DATA d;
      DWORD rc = SetupDiEnumDeviceInfo(set, i, &d);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, 0u);
      // Any other error ends the walk as well; since the index has no upper bound, the loop could
      // otherwise run forever.
      if (rc != 0) break;
      Listed l{.instance_id = SetupDiGetDeviceInstanceIdW(set, &d).value};
      if (auto v = SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_FRIENDLYNAME); v.ok()) {
        l.friendly_name = v.value.text;
      }
      l.hardware_ids = SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_HARDWAREID).value.strings;
      auto key = SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE);
      if (key.ok()) {
        // Takes ownership of the opened key, so it is closed at the end of each round.
        UniqueHkey owned(key.value);
        l.net_cfg_instance_id = RegQueryValueExW(owned.get(), "NetCfgInstanceId").value.text;
      }
      out.push_back(std::move(l));
    }
    return out;
  }

  // Removal takes two steps: the parameters are stored with the device, then the class installer
  // is called with the same DIF_REMOVE. The size passed is that of the whole structure, not of the
  // header the pointer names. The result is the first error, or 0.
  static DWORD Remove(HDEVINFO set, const SP_DEVINFO_DATA& d) {
    SP_REMOVEDEVICE_PARAMS params{.ClassInstallHeader = {.InstallFunction = DIF_REMOVE}};
    if (DWORD rc =
            SetupDiSetClassInstallParamsW(set, &d, &params.ClassInstallHeader, sizeof params)) {
      return rc;
    }
    return SetupDiCallClassInstaller(DIF_REMOVE, set, &d);
  }

  // A Wintun adapter "vudud" and a phantom of an older one.
  void SetUpTun() {
    sim::AdapterSpec tun{.friendly_name = "vudud",
                         .description = "Wintun Userspace Tunnel",
                         .if_type = IF_TYPE_PROP_VIRTUAL,
                         .guid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                         .physical_address = "",
                         .hardware = false,
                         .component_id = "wintun",
                         .provider_name = "WireGuard LLC",
                         .service = "wintun",
                         .pnp_instance_id = "SWD\\WINTUN\\{6B29FC40-CA47-1067-B31D-00DD010662DA}"};
    tun_ = sim::AddAdapter(tun);
    // Added after the adapter, which gives the tests a fixed order: index 0 is the tunnel, index 1
    // the phantom.
    ASSERT_EQ(sim::AddNotPresentNetDevice({.instance_id = "SWD\\WINTUN\\OLD",
                                           .friendly_name = "vudud2",
                                           .guid = "{0000000A-0000-0000-0000-000000000001}"}),
              0u);
  }

  // The first call passes no list and must answer ERROR_BUFFER_OVERFLOW; the second fetches the
  // adapters. -1 marks a failure of either, so it cannot pass for a real count.
  int AdapterCount() {
    ULONG size = 0;
    if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, &size) != ERROR_BUFFER_OVERFLOW) return -1;
    std::vector<IP_ADAPTER_ADDRESSES> list;
    if (GetAdaptersAddresses(AF_UNSPEC, 0, &list, &size) != 0) return -1;
    return static_cast<int>(list.size());
  }

  sim::AdapterIdentity tun_;
};

TEST_F(SetupApiDevicesTest, AdaptersArePresentDevicesAndPhantomsComeWithoutPresentFlag) {
  SetUpTun();
  auto all = Open();
  // The tunnel's hardware ID is the component ID given in its spec. The phantom's spec names none,
  // so its "Wintun" is a default.
  EXPECT_EQ(
      List(all.get()),
      (std::vector<Listed>{
          {"SWD\\WINTUN\\{6B29FC40-CA47-1067-B31D-00DD010662DA}",
           "vudud",
           {"wintun"},
           "{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
          {"SWD\\WINTUN\\OLD", "vudud2", {"Wintun"}, "{0000000A-0000-0000-0000-000000000001}"},
      }));
  auto present = Open(DIGCF_PRESENT);
  EXPECT_EQ(List(present.get()).size(), 1u);
  // Another class has no devices here; a remote machine is refused.
  GUID other{.Data1 = 1};
  // A class without devices gives a valid, empty set and not an error.
  auto none = SetupDiGetClassDevsExW(&other, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(none.ok());
  UniqueDevInfo none_set(none.value);
  EXPECT_TRUE(List(none_set.get()).empty());
  EXPECT_EQ(
      SetupDiGetClassDevsExW(&GUID_DEVCLASS_NET, nullptr, nullptr, 0, nullptr, "\\\\pc", nullptr)
          .error,
      ERROR_INVALID_MACHINENAME);
}

TEST_F(SetupApiDevicesTest, MissingPropertiesAndDriverKeys) {
  ASSERT_EQ(sim::AddNotPresentNetDevice(
                {.instance_id = "ROOT\\NET\\0001", .friendly_name = std::nullopt, .guid = ""}),
            0u);
  auto set = Open();
  SP_DEVINFO_DATA d = Device(set.get(), 0);
  // The device was declared without a friendly name, and a property that is absent reads as
  // ERROR_INVALID_DATA, the same as the compatible IDs below.
  EXPECT_EQ(SetupDiGetDeviceRegistryPropertyW(set.get(), &d, SPDRP_FRIENDLYNAME).error,
            ERROR_INVALID_DATA);
  EXPECT_EQ(SetupDiGetDeviceRegistryPropertyW(set.get(), &d, SPDRP_COMPATIBLEIDS).error,
            ERROR_INVALID_DATA);
  EXPECT_EQ(SetupDiGetDeviceRegistryPropertyW(set.get(), &d, SPDRP_SERVICE).value.text, "wintun");
  EXPECT_EQ(
      SetupDiOpenDevRegKey(set.get(), &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE).error,
      ERROR_KEY_DOES_NOT_EXIST);
  SP_DEVINFO_DATA past;
  EXPECT_EQ(SetupDiEnumDeviceInfo(set.get(), 1, &past), ERROR_NO_MORE_ITEMS);
  // A record made by hand and not filled in by the set, so its number matches none of the set's
  // devices.
  SP_DEVINFO_DATA stranger{.DevInst = 7};
  EXPECT_EQ(SetupDiGetDeviceInstanceIdW(set.get(), &stranger).error, ERROR_INVALID_PARAMETER);
  // A record of another set names no device of this one, even where its
  // index would fit.
  auto other = Open();
  // Both sets list the same single device at index 0, yet the record stays tied to the set that
  // filled it in.
  EXPECT_EQ(SetupDiGetDeviceInstanceIdW(other.get(), &d).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiCallClassInstaller(DIF_REMOVE, other.get(), &d), ERROR_INVALID_PARAMETER);
  // The refused installer call must not have removed the device on the way.
  EXPECT_EQ(sim::NetDeviceInstanceIds().size(), 1u);
  // Kept because reset() destroys the set and gives up the handle. Every later use must fail as an
  // invalid handle, a second destroy included.
  HDEVINFO raw = set.get();
  set.reset();
  EXPECT_EQ(SetupDiGetDeviceInstanceIdW(raw, &d).error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetupDiDestroyDeviceInfoList(raw), ERROR_INVALID_HANDLE);
}

TEST_F(SetupApiDevicesTest, RemovalTakesAdapterAndDriverKey) {
  SetUpTun();
  const int adapters = AdapterCount();
  // Checked before the removal, so that its absence afterwards shows that the removal deleted it.
  ASSERT_TRUE(sim::RegistryValueOf(std::string(kClassKey) + "\\0000", "NetCfgInstanceId"));
  auto set = Open();
  // Both records are read up front and stay usable after the first removal, since the set is a
  // snapshot that keeps its devices.
  SP_DEVINFO_DATA tun = Device(set.get(), 0), phantom = Device(set.get(), 1);
  auto params = SetupDiGetDeviceInstallParamsW(set.get(), &tun);
  ASSERT_TRUE(params.ok());
  params.value.Flags |= DI_QUIETINSTALL;
  EXPECT_EQ(SetupDiSetDeviceInstallParamsW(set.get(), &tun, params.value), 0u);
  // Equality, not a bit test: the quiet flag was the only one added, and no other was set before.
  EXPECT_EQ(SetupDiGetDeviceInstallParamsW(set.get(), &tun).value.Flags, DI_QUIETINSTALL);

  EXPECT_EQ(Remove(set.get(), tun), 0u);
  EXPECT_EQ(AdapterCount(), adapters - 1);
  EXPECT_FALSE(sim::RegistryValueOf(std::string(kClassKey) + "\\0000", "NetCfgInstanceId"));
  // The set still holds the device, which is gone.
  EXPECT_EQ(Remove(set.get(), tun), ERROR_NO_SUCH_DEVINST);
  EXPECT_EQ(Remove(set.get(), phantom), 0u);
  EXPECT_TRUE(sim::NetDeviceInstanceIds().empty());
}

TEST_F(SetupApiDevicesTest, DeclaredFailuresAndSurvivors) {
  SetUpTun();
  // Written in lower case while the device was declared in upper case, so the match must ignore
  // case.
  ASSERT_EQ(sim::FailNetDeviceRemoval("swd\\wintun\\old", ERROR_ACCESS_DENIED), 0u);
  // The newest declaration for a device holds, however its ID is written.
  ASSERT_EQ(sim::FailNetDeviceRemoval("swd\\wintun\\{6b29fc40-ca47-1067-b31d-00dd010662da}",
                                      ERROR_ACCESS_DENIED),
            0u);
  ASSERT_EQ(sim::KeepNetDeviceOnRemoval("SWD\\WINTUN\\{6B29FC40-CA47-1067-B31D-00DD010662DA}"), 0u);
  auto set = Open();
  // The removal reports success although the device stays, because the later "keep" replaced the
  // declared failure for it.
  EXPECT_EQ(Remove(set.get(), Device(set.get(), 0)), 0u);
  EXPECT_EQ(Remove(set.get(), Device(set.get(), 1)), ERROR_ACCESS_DENIED);
  // Both are left: one kept despite the success, one whose removal was refused.
  EXPECT_EQ(sim::NetDeviceInstanceIds().size(), 2u);

  // The argument is the index written as text, so enumerating index 0 still works.
  sim::InjectFault(
      {.function = "SetupDiEnumDeviceInfo", .argument = "1", .error = ERROR_GEN_FAILURE});
  SP_DEVINFO_DATA d;
  EXPECT_EQ(SetupDiEnumDeviceInfo(set.get(), 0, &d), 0u);
  EXPECT_EQ(SetupDiEnumDeviceInfo(set.get(), 1, &d), ERROR_GEN_FAILURE);
}

TEST_F(SetupApiDevicesTest, RemovalNeedsElevationAndRemoveParameters) {
  // Stands in for the fixture's machine until the test ends, so the devices must be added after
  // it.
  vx::testing::ScopedSimMachine plain({.elevated = false});
  SetUpTun();
  auto set = Open();
  SP_DEVINFO_DATA d = Device(set.get(), 0);
  // A bare header names DIF_REMOVE but lacks the rest of SP_REMOVEDEVICE_PARAMS, and its size
  // gives that away.
  SP_CLASSINSTALL_HEADER header{.InstallFunction = DIF_REMOVE};
  EXPECT_EQ(SetupDiSetClassInstallParamsW(set.get(), &d, &header, sizeof header),
            ERROR_INVALID_PARAMETER);
  // Listing works without elevation; the removal does not, and both devices remain.
  EXPECT_EQ(Remove(set.get(), d), ERROR_ACCESS_DENIED);
  EXPECT_EQ(sim::NetDeviceInstanceIds().size(), 2u);
}

}  // namespace
}  // namespace vx::win

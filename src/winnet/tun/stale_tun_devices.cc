#include "winnet/tun/stale_tun_devices.h"

#include "base/strcat.h"
#include "win/errors.h"
#include "winnet/network_guid.h"
#include "winnet/tun/owned_tun.h"

namespace vx::winnet {
namespace {

constexpr win::DWORD kIdentityProperties[] = {
    win::SPDRP_FRIENDLYNAME,  win::SPDRP_DEVICEDESC, win::SPDRP_HARDWAREID,
    win::SPDRP_COMPATIBLEIDS, win::SPDRP_SERVICE,
};

Result<win::UniqueDevInfo> OpenNetDeviceSet() {
  auto set = win::SetupDiGetClassDevsExW(&win::GUID_DEVCLASS_NET, nullptr, nullptr, 0, nullptr,
                                         nullptr, nullptr);
  if (!set.ok()) return Wrap(Win32Error(set.error), "SetupDiGetClassDevsEx(Net)");
  return win::UniqueDevInfo(set.value);
}

Result<std::vector<win::SP_DEVINFO_DATA>> EnumNetDevices(win::HDEVINFO set) {
  std::vector<win::SP_DEVINFO_DATA> out;
  for (win::DWORD index = 0;; ++index) {
    win::SP_DEVINFO_DATA device;
    win::DWORD rc = win::SetupDiEnumDeviceInfo(set, index, &device);
    if (rc == win::ERROR_NO_MORE_ITEMS) return out;
    if (rc != 0) return Wrap(Win32Error(rc), StrCat("SetupDiEnumDeviceInfo(", index, ")"));
    out.push_back(device);
  }
}

}  // namespace

Result<NetDevices> ListNetDevices() {
  auto set = OpenNetDeviceSet();
  if (!set.ok()) return set.error();
  auto devices = EnumNetDevices(set->get());
  if (!devices.ok()) return devices.error();
  return NetDevices{.set = std::move(*set), .devices = std::move(*devices)};
}

const Error& InvalidExactTunCleanupAuthority() {
  static const Error err = MakeError("invalid exact tun cleanup authority");
  return err;
}

std::vector<std::string> SetupDeviceIdentity(win::HDEVINFO set,
                                             const win::SP_DEVINFO_DATA& device) {
  std::vector<std::string> out;
  if (auto id = win::SetupDiGetDeviceInstanceIdW(set, &device); id.ok()) {
    out.push_back(std::move(id.value));
  }
  for (win::DWORD property : kIdentityProperties) {
    auto value = win::SetupDiGetDeviceRegistryPropertyW(set, &device, property);
    if (!value.ok()) continue;
    if (value.value.type == win::REG_MULTI_SZ) {
      for (std::string& s : value.value.strings) out.push_back(std::move(s));
    } else if (value.value.type == win::REG_SZ || value.value.type == win::REG_EXPAND_SZ) {
      out.push_back(std::move(value.value.text));
    }
  }
  return out;
}

Result<std::string> SetupDeviceNetworkGUID(win::HDEVINFO set, const win::SP_DEVINFO_DATA& device) {
  auto key = win::SetupDiOpenDevRegKey(set, &device, win::DICS_FLAG_GLOBAL, 0, win::DIREG_DRV,
                                       win::KEY_QUERY_VALUE);
  if (!key.ok()) return Win32Error(key.error);
  win::UniqueHkey owned(key.value);
  auto value = win::RegQueryValueExW(owned.get(), "NetCfgInstanceId");
  if (!value.ok()) return Win32Error(value.error);
  if (value.value.type != win::REG_SZ && value.value.type != win::REG_EXPAND_SZ) {
    return Win32Error(win::ERROR_INVALID_DATA);
  }
  return NormalizeNetworkGUID(value.value.text);
}

std::vector<win::SP_DEVINFO_DATA> ExactTunDevices(win::HDEVINFO set,
                                                  const std::vector<win::SP_DEVINFO_DATA>& devices,
                                                  std::string_view marker, std::string_view guid) {
  std::vector<win::SP_DEVINFO_DATA> out;
  for (const win::SP_DEVINFO_DATA& device : devices) {
    std::vector<std::string> identity = SetupDeviceIdentity(set, device);
    // The identity first: it is cheap, and most devices fail it.
    if (!OwnedTunDeviceIdentityMatches(marker, identity)) continue;
    auto device_guid = SetupDeviceNetworkGUID(set, device);
    if (!device_guid.ok()) continue;
    if (OwnedTunDeviceExactIdentityMatches(marker, guid, identity, *device_guid)) {
      out.push_back(device);
    }
  }
  return out;
}

Result<int> CountTunDevicesSetupAPI(std::string_view marker, std::string_view guid) {
  if (NormalizeNetworkGUID(guid).size() != 36) return InvalidExactTunCleanupAuthority();
  auto listed = ListNetDevices();
  if (!listed.ok()) return listed.error();
  return static_cast<int>(ExactTunDevices(listed->set.get(), listed->devices, marker, guid).size());
}

Result<int> CountTunDeviceCandidatesSetupAPI(std::string_view marker) {
  auto listed = ListNetDevices();
  if (!listed.ok()) return listed.error();
  int n = 0;
  for (const win::SP_DEVINFO_DATA& device : listed->devices) {
    if (OwnedTunDeviceIdentityMatches(marker, SetupDeviceIdentity(listed->set.get(), device))) ++n;
  }
  return n;
}

}  // namespace vx::winnet

// The network-class devices as SetupAPI lists them, present or not, and
// the counts the stale-TUN cleanup decides on: candidates (the product's
// TUN by identity) and exact devices (the one a journal owns, by identity
// and driver-key GUID).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "win/setupapi.h"

namespace vx::winnet {

// The network-class device information set, devices not present
// included, and every device of it in order; the set stays open while the
// caller holds it. "SetupDiGetClassDevsEx(Net): %w", or
// "SetupDiEnumDeviceInfo(%d): %w" for a failure other than the end.
struct NetDevices {
  win::UniqueDevInfo set;
  std::vector<win::SP_DEVINFO_DATA> devices;
};
Result<NetDevices> ListNetDevices();

// The device instance ID (when it can be read), then the friendly name,
// description, hardware IDs, compatible IDs and service; a property that is
// missing or unreadable adds nothing.
std::vector<std::string> SetupDeviceIdentity(win::HDEVINFO set, const win::SP_DEVINFO_DATA& device);

// NetCfgInstanceId of the device's driver key, in normal form; errors as
// Windows gives them.
Result<std::string> SetupDeviceNetworkGUID(win::HDEVINFO set, const win::SP_DEVINFO_DATA& device);

// The devices of `set` whose driver-key GUID can be read and whose exact
// identity matches `marker` and `guid`, in enumeration order.
std::vector<win::SP_DEVINFO_DATA> ExactTunDevices(win::HDEVINFO set,
                                                  const std::vector<win::SP_DEVINFO_DATA>& devices,
                                                  std::string_view marker, std::string_view guid);

// "invalid exact tun cleanup authority" for a GUID that is not 36
// characters in normal form.
Result<int> CountTunDevicesSetupAPI(std::string_view marker, std::string_view guid);
// Devices whose identity matches `marker`; no GUID is read.
Result<int> CountTunDeviceCandidatesSetupAPI(std::string_view marker);

// "invalid exact tun cleanup authority".
const Error& InvalidExactTunCleanupAuthority();

}  // namespace vx::winnet

// Network-class devices for tests, declared on the machine VX_SIM_MACHINE
// names. Every adapter added through network_testing.h is already a
// present device (instance ID its class entry's PnPInstanceID, hardware ID
// its ComponentId, service its Service); here come the devices that are
// installed but not present, and removals that fail or leave the device.
// What went wrong goes to standard error; calls that can fail return the
// Windows error number.
//
// Faults (testing.h) match SetupDiGetClassDevsExW by no argument,
// SetupDiEnumDeviceInfo by the index in decimal, and the calls on one
// device by its instance ID. The driver key is opened with RegOpenKeyExW,
// whose faults match the key's whole path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

struct NetDeviceSpec {
  std::string instance_id = "SWD\\WINTUN\\{6B29FC40-CA47-1067-B31D-00DD010662DA}";
  std::optional<std::string> friendly_name = "vudud";
  std::optional<std::string> description = "Wintun Userspace Tunnel";
  std::vector<std::string> hardware_ids = {"Wintun"};
  std::vector<std::string> compatible_ids;
  std::optional<std::string> service = "wintun";
  // Its driver key's NetCfgInstanceId; "": the device has no driver key.
  std::string guid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
};

// A device that is installed but not present: no adapter lists it.
DWORD AddNotPresentNetDevice(const NetDeviceSpec& spec);

// The class installer's removal of the device with this instance ID fails
// with `error` from now on.
DWORD FailNetDeviceRemoval(const std::string& instance_id, DWORD error);
// The class installer's removal of the device succeeds and leaves it.
DWORD KeepNetDeviceOnRemoval(const std::string& instance_id);

// The device reports problem number `code` to the configuration manager
// (0: no problem again).
DWORD SetNetDeviceProblem(const std::string& instance_id, ULONG code);

// Every network-class device, present ones first.
std::vector<std::string> NetDeviceInstanceIds();

// Device information sets this process holds and has not destroyed.
int OpenDevInfoSets();

}  // namespace vx::win::sim

/*
 * Removes the network devices that match an owned marker and GUID, then counts again to confirm
 * that none is left. CleanupTunDevicesSetupAPI normalizes its input, and RemoveExactDevices lists
 * the class, selects the matches and runs RemoveDevice on each. The count is made only when no
 * selected removal failed.
 */
#include "winnet/tun/tun_device_removal.h"

#include <vector>

#include "base/text.h"
#include "winnet/network_guid.h"
#include "winnet/tun/stale_tun_devices.h"

namespace vx::winnet {
namespace {

// The four steps of one device's removal; the error names the step that
// failed.
Error RemoveDevice(win::HDEVINFO set, const win::SP_DEVINFO_DATA& device) {
  auto params = win::SetupDiGetDeviceInstallParamsW(set, &device);
  if (!params.ok()) return Wrap(Win32Error(params.error), "SetupDiGetDeviceInstallParams");
  // The parameters are read first and written back with one bit added, so the device's other
  // install flags survive.
  params.value.Flags |= win::DI_QUIETINSTALL;
  if (win::DWORD rc = win::SetupDiSetDeviceInstallParamsW(set, &device, params.value)) {
    return Wrap(Win32Error(rc), "SetupDiSetDeviceInstallParams");
  }
  // The class installer takes its parameters from the set, so they must be stored for this device
  // before DIF_REMOVE is called. Global scope means all hardware profiles.
  win::SP_REMOVEDEVICE_PARAMS remove{
      .ClassInstallHeader = {.InstallFunction = win::DIF_REMOVE},
      .Scope = win::DI_REMOVEDEVICE_GLOBAL,
      .HwProfile = 0,
  };
  // The pointer is to the header, but the size is that of the whole structure, so Scope and
  // HwProfile go along.
  if (win::DWORD rc = win::SetupDiSetClassInstallParamsW(set, &device, &remove.ClassInstallHeader,
                                                         sizeof remove)) {
    return Wrap(Win32Error(rc), "SetupDiSetClassInstallParams");
  }
  if (win::DWORD rc = win::SetupDiCallClassInstaller(win::DIF_REMOVE, set, &device)) {
    return Wrap(Win32Error(rc), "SetupDiCallClassInstaller(DIF_REMOVE)");
  }
  return {};
}

// Phases "enumerate" and "remove": the whole class is enumerated before
// anything is removed, so an enumeration failure removes nothing. A
// failed device is noted and the next one tried.
TunDeviceRemoval RemoveExactDevices(std::string_view marker, std::string_view guid,
                                    const PhaseSetter& phase) {
  phase("enumerate");
  auto listed = ListNetDevices();
  if (!listed.ok()) return {.error = listed.error()};
  // `listed` owns the set and must outlive each use of this raw handle.
  const win::HDEVINFO set = listed->set.get();
  std::vector<win::SP_DEVINFO_DATA> selected = ExactTunDevices(set, listed->devices, marker, guid);

  phase("remove");
  TunDeviceRemoval out;
  std::vector<Error> notes;
  for (const win::SP_DEVINFO_DATA& device : selected) {
    if (Error err = RemoveDevice(set, device)) {
      notes.push_back(std::move(err));
    } else {
      ++out.removed;
    }
  }
  // With two matches and one failure, removed is 1 and the error is set, so the caller skips
  // verification.
  if (!notes.empty()) out.error = Join(std::move(notes));
  return out;
}

}  // namespace

TunDeviceRemoval CleanupTunDevicesSetupAPI(std::string_view marker, std::string_view guid,
                                           const PhaseSetter& set_phase) {
  const std::string_view owned_marker = TrimSpace(marker);
  const std::string owned_guid = NormalizeNetworkGUID(guid);
  if (owned_marker.empty() || owned_guid.size() != 36) {
    return {.error = InvalidExactTunCleanupAuthority()};
  }
  const PhaseSetter phase = set_phase ? set_phase : [](std::string_view) {};

  // No match at all is not an error: removed stays 0 and the count below decides.
  TunDeviceRemoval out = RemoveExactDevices(owned_marker, owned_guid, phase);
  if (out.error) return out;

  phase("verify");
  auto remaining = CountTunDevicesSetupAPI(owned_marker, owned_guid);
  if (!remaining.ok()) {
    out.error = remaining.error();
  } else if (*remaining > 0) {
    out.remaining = *remaining;
    out.error = MakeError("owned tun device remains");
  }
  return out;
}

}  // namespace vx::winnet

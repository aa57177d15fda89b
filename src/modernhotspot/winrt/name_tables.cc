/*
 * Turns Windows' raw enumeration numbers into texts and into the closed values that records use.
 * The text functions index an array by the number, so the order of each array is its mapping, and
 * a shared bounds check handles values outside it. The record mappings use a switch, comparisons
 * or their own table, and fold unlisted values into one fallback.
 */
#include "modernhotspot/winrt/name_tables.h"

#include <array>

#include "base/strcat.h"

namespace vx::modernhotspot::winrt {
namespace {

template <std::size_t N>
std::string Named(const std::array<const char*, N>& names, std::int32_t value) {
  // The sign is tested before the cast to an unsigned index. With four names, 3 gives the last
  // one, 4 gives "unknown_4" and -1 gives "unknown_-1".
  if (value >= 0 && static_cast<std::size_t>(value) < N)
    return names[static_cast<std::size_t>(value)];
  return StrCat("unknown_", value);
}

}  // namespace

std::string CapabilityName(std::int32_t capability, bool checked) {
  // Must come first: an unread capability may still hold its default 0, which the table would
  // report as "enabled".
  if (!checked) return "not_checked";
  static constexpr std::array<const char*, 8> kNames = {
      "enabled",      "disabled_group_policy", "disabled_hardware", "disabled_operator",
      "disabled_sku", "required_app_missing",  "disabled_unknown",  "disabled_system_capability"};
  return Named(kNames, capability);
}

std::string WiFiAccessName(std::int32_t access) {
  static constexpr std::array<const char*, 4> kNames = {"unspecified", "allowed", "denied_by_user",
                                                        "denied_by_system"};
  return Named(kNames, access);
}

std::string ClosedWiFiAccessName(std::int32_t access) {
  // The range has to match the four names in WiFiAccessName. For 4 this gives "unknown", where the
  // open form gives "unknown_4".
  return access >= 0 && access <= 3 ? WiFiAccessName(access) : "unknown";
}

std::string StateName(std::int32_t state) {
  static constexpr std::array<const char*, 4> kNames = {"unknown", "on", "off", "in_transition"};
  return Named(kNames, state);
}

OperationalState MapState(std::int32_t state) {
  switch (state) {
    case 1:
      return kStateOn;
    case 2:
      return kStateOff;
    // Records word 3 as starting even when the hotspot is going down; StateName calls the same
    // value "in_transition".
    case 3:
      return kStateStarting;
    default:
      return kStateUnknown;
  }
}

WinRTStatus WinRTStatusOf(std::int32_t status) {
  // Position is the status number, so entries may not be reordered: index 9, for example, is the
  // already-on status.
  static constexpr std::array<EnumValue<WinRTStatusTag>, 12> kStatuses = {
      kWinRTStatusSuccess,
      kWinRTStatusUnknown,
      kWinRTStatusMobileBroadbandDeviceOff,
      kWinRTStatusWiFiDeviceOff,
      kWinRTStatusEntitlementCheckTimeout,
      kWinRTStatusEntitlementCheckFailure,
      kWinRTStatusOperationInProgress,
      kWinRTStatusBluetoothDeviceOff,
      kWinRTStatusNetworkLimitedConnectivity,
      kWinRTStatusAlreadyOn,
      kWinRTStatusRadioRestriction,
      kWinRTStatusBandInterference,
  };
  // -1 is no index but the marker ApplyNativeFailure stores when no status was obtained, so it
  // stays apart from unlisted numbers such as 12, which become "other".
  if (status == -1) return kWinRTStatusStatusUnavailable;
  if (status >= 0 && static_cast<std::size_t>(status) < kStatuses.size()) {
    return kStatuses[static_cast<std::size_t>(status)];
  }
  return kWinRTStatusOther;
}

OperationStatus MapOperationStatus(std::int32_t status) {
  if (status == 0) return kOperationSuccess;
  // 9 is the already-on status: the hotspot was running before this operation, so it is neither a
  // success of ours nor a plain failure.
  if (status == 9) return kOperationNotOwned;
  return kOperationFailed;
}

std::string ConnectivityName(std::int32_t level) {
  static constexpr std::array<const char*, 4> kNames = {"none", "local", "constrained_internet",
                                                        "internet"};
  return Named(kNames, level);
}

ProfileSource ProfileSourceOf(ProfileSourceBits bits) {
  switch (bits) {
    case 1:
      return kProfileSourceConnectionProfiles;
    case 2:
      return kProfileSourceInternetConnectionProfile;
    // 3 is both source bits set, 1 | 2: the profile turned up in the list and as the Internet
    // connection profile.
    case 3:
      return kProfileSourceBoth;
    default:
      return kProfileSourceNone;
  }
}

}  // namespace vx::modernhotspot::winrt

/*
 * Asks Windows about the hosted network through short-lived WLAN client handles and turns the raw
 * answers into plain words or an SSID string. The profile query goes from the service state to the
 * interface list to the hosted network status, and stops at the first step that fails or settles
 * the answer. Both queries open their own handle, so they share no state and can be called in
 * either order.
 */
#include "winnet/legacy/hosted_network_query.h"

#include "base/byte_order.h"
#include "base/strcat.h"
#include "win/errors.h"
#include "win/services.h"
#include "win/wlanapi.h"
#include "winnet/legacy/hosted_network_status.h"
#include "winnet/legacy/legacy_service_control.h"

namespace vx::winnet {

// Both texts start as "unknown" and are overwritten only once an answer is in, so an early return
// still hands back a usable profile. If the interface list was read and the status call then
// fails, the profile keeps the real count beside two "unknown" texts.
WLANProfileQuery QueryLegacyWLANProfileReadOnly() {
  WLANProfileQuery q;
  q.profile = {.interface_count = 0,
               .hosted_network_supported = std::string(kHostedUnknown),
               .hosted_network_status = std::string(kHostedUnknown)};
  auto service = QueryServiceState(kWlanServiceName);
  if (!service.ok()) {
    q.error = Wrap(service.error(), "query WlanSvc");
    return q;
  }
  // Only a fully stopped service ends the query here. One that is still starting or stopping goes
  // on to WlanOpenHandle, whose result then decides.
  if (*service == win::SERVICE_STOPPED) {
    q.profile.hosted_network_status = std::string(kHostedStatusUnavailable);
    return q;
  }
  win::DWORD negotiated = 0;
  win::HANDLE raw = nullptr;
  if (win::DWORD err = win::WlanOpenHandle(win::WLAN_API_VERSION_2_0, nullptr, &negotiated, &raw)) {
    q.error = MakeError(StrCat("WlanOpenHandle native=", err));
    return q;
  }
  // Ownership begins only after a successful open, so a failed one leaves nothing to close, and
  // each return below closes the handle.
  win::UniqueWlanHandle handle(raw);
  {
    win::WlanMemory<win::WLAN_INTERFACE_INFO_LIST> list;
    if (win::DWORD err = win::WlanEnumInterfaces(handle.get(), nullptr, list.out())) {
      q.error = MakeError(StrCat("WlanEnumInterfaces native=", err));
      return q;
    }
    // A null list leaves the count at 0 and is not an error.
    if (list.get() != nullptr)
      q.profile.interface_count = static_cast<int>(list.get()->dwNumberOfItems);
  }
  win::WlanMemory<win::WLAN_HOSTED_NETWORK_STATUS> status;
  win::DWORD err = win::WlanHostedNetworkQueryStatus(handle.get(), status.out(), nullptr);
  // This result is an answer rather than a failure: it yields "no" and "unavailable" with an empty
  // error, the same as the unavailable state below.
  if (err == win::ERROR_NOT_SUPPORTED) {
    q.profile.hosted_network_supported = std::string(kHostedSupportedNo);
    q.profile.hosted_network_status = std::string(kHostedStatusUnavailable);
    return q;
  }
  if (err != 0) {
    q.error = MakeError(StrCat("WlanHostedNetworkQueryStatus native=", err));
    return q;
  }
  if (status.get() == nullptr) {
    q.error = MakeError("WlanHostedNetworkQueryStatus returned nil");
    return q;
  }
  win::DWORD state = HostedNetworkStatusState(status.get());
  switch (state) {
    case win::wlan_hosted_network_unavailable:
      q.profile.hosted_network_supported = std::string(kHostedSupportedNo);
      q.profile.hosted_network_status = std::string(kHostedStatusUnavailable);
      break;
    case win::wlan_hosted_network_idle:
      q.profile.hosted_network_supported = std::string(kHostedSupportedYes);
      q.profile.hosted_network_status = std::string(kHostedStatusInactive);
      break;
    case win::wlan_hosted_network_active:
      q.profile.hosted_network_supported = std::string(kHostedSupportedYes);
      q.profile.hosted_network_status = std::string(kHostedStatusActive);
      break;
    // A state outside the three known ones leaves both texts "unknown" and is reported with its
    // number.
    default:
      q.error = MakeError(StrCat("unknown hosted network state=", state));
      break;
  }
  return q;
}

// Unlike the profile query, this does not look at the service first, so a WLAN API that cannot be
// reached comes back as an error from the open.
Result<std::string> QueryHostedNetworkSsidReadOnly() {
  win::DWORD negotiated = 0;
  win::HANDLE raw = nullptr;
  if (win::DWORD err = win::WlanOpenHandle(win::WLAN_API_VERSION_2_0, nullptr, &negotiated, &raw)) {
    return MakeError(StrCat("WlanOpenHandle native=", err));
  }
  win::UniqueWlanHandle handle(raw);
  win::DWORD size = 0;
  win::WLAN_OPCODE_VALUE_TYPE type = win::wlan_opcode_value_type_invalid;
  win::WlanMemory<void> settings;
  if (win::DWORD err = win::WlanHostedNetworkQueryProperty(
          handle.get(), win::wlan_hosted_network_opcode_connection_settings, &size, settings.out(),
          &type, nullptr)) {
    return MakeError(StrCat("WlanHostedNetworkQueryProperty native=", err));
  }
  // The size has to be checked before the bytes are read, since the length and SSID below are
  // taken from fixed places in the buffer.
  if (settings.get() == nullptr || size < win::kHostedNetworkConnectionSettingsSize) {
    return MakeError("WlanHostedNetworkQueryProperty returned short settings");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(settings.get());
  const std::uint32_t length = LoadLittleEndian32(bytes);
  if (length > win::kDot11SsidMaxLength) {
    return MakeError(StrCat("hosted network SSID length ", length));
  }
  // The SSID is cut by its length field, not by a zero byte. The bytes 04 00 00 00 63 61 66 65
  // give length 4 and "cafe"; length 0 gives "".
  return std::string(reinterpret_cast<const char*>(bytes + 4), length);
}

}  // namespace vx::winnet

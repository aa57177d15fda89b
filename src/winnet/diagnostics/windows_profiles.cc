/*
 * Gathers two records about the machine, each filled in as far as the system answers. The system
 * profile combines the locale, two service states, the manager's view of elevation and values
 * under the Windows version key; the WLAN profile opens a client handle, counts interfaces and
 * asks for the hosted network's state. Neither collector reports an error: a failed read leaves a
 * neutral value in its field, and reads that do not depend on it still run.
 */
#include "winnet/diagnostics/windows_profiles.h"

#include <charconv>

#include "win/errors.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/winnls.h"
#include "win/wlanapi.h"
#include "winnet/diagnostics/diagnostic_string.h"
#include "winnet/legacy/hosted_network_status.h"
#include "winnet/legacy/legacy_service_control.h"
#include "winnet/manager.h"
#include "winnet/sharing/sharing_control.h"

namespace vx::winnet {
namespace {

constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string WindowsLocale() {
  std::string name;
  // The call returns the length written, so 0 means failure.
  if (win::GetUserDefaultLocaleName(&name, win::LOCALE_NAME_MAX_LENGTH) == 0) return "";
  return name;
}

std::string RegistryText(win::HKEY key, std::string_view name) {
  auto v = win::RegQueryValueExW(key, name);
  // The type is tested because a registry value can hold any type whatever its name; a number
  // stored under a text name counts as missing.
  if (!v.ok() || (v.value.type != win::REG_SZ && v.value.type != win::REG_EXPAND_SZ)) return "";
  return v.value.text;
}

}  // namespace

std::string DiagnosticServiceState(std::string_view service_name) {
  auto state = QueryServiceState(service_name);
  if (!state.ok()) return "unknown";
  switch (*state) {
    case win::SERVICE_STOPPED:
      return "stopped";
    case win::SERVICE_START_PENDING:
      return "start_pending";
    case win::SERVICE_STOP_PENDING:
      return "stop_pending";
    case win::SERVICE_RUNNING:
      return "running";
    // Paused, pause-pending and continue-pending services end here, so "unknown" does not by
    // itself mean that the query failed.
    default:
      return "unknown";
  }
}

SystemProfile CollectWindowsSystemProfile(Manager* manager) {
  SystemProfile p;
  p.locale = WindowsLocale();
  p.wlan_service_state = DiagnosticServiceState(kWlanServiceName);
  p.shared_access_state = DiagnosticServiceState(kSharedAccessService);
  if (manager != nullptr) {
    auto elevated = manager->IsElevated();
    p.elevated = elevated.ok() && *elevated;
  }
  auto opened = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kVersionKey, 0, win::KEY_QUERY_VALUE);
  if (opened.ok()) {
    // Owns the key from here, so it is closed when the block ends, after the last read.
    win::UniqueHkey key(opened.value);
    p.windows_product_name = RegistryText(key.get(), "ProductName");
    p.display_version = RegistryText(key.get(), "DisplayVersion");
    std::string build = RegistryText(key.get(), "CurrentBuildNumber");
    std::uint32_t number = 0;
    auto [end, ec] = std::from_chars(build.data(), build.data() + build.size(), number);
    // The whole text must be a number: "22631" gives 22631, while "22631a" stops before the end,
    // and "" or a value above 32 bits sets ec, so those three give 0.
    p.build_number = ec == std::errc() && end == build.data() + build.size() ? number : 0;
    // Either integer type is accepted, but only up to 0xFFFFFFFF, so the cast below cannot cut off
    // high bits; 0x100000000 leaves the field untouched.
    auto ubr = win::RegQueryValueExW(key.get(), "UBR");
    if (ubr.ok() && (ubr.value.type == win::REG_DWORD || ubr.value.type == win::REG_QWORD) &&
        ubr.value.number <= 0xFFFFFFFFu) {
      p.ubr = static_cast<std::uint32_t>(ubr.value.number);
    }
  }
  p.windows_product_name = SanitizeDiagnosticString(p.windows_product_name, 80);
  p.display_version = SanitizeDiagnosticString(p.display_version, 32);
  p.locale = SanitizeDiagnosticString(p.locale, 32);
  return p;
}

WLANProfile CollectWLANProfile() {
  // Each early return below hands back this record, so it must be a valid answer before the first
  // call.
  WLANProfile p{.interface_count = 0,
                .hosted_network_supported = std::string(kHostedUnknown),
                .hosted_network_status = std::string(kHostedUnknown)};
  win::DWORD negotiated = 0;
  win::HANDLE raw = nullptr;
  if (win::WlanOpenHandle(win::WLAN_API_VERSION_2_0, nullptr, &negotiated, &raw) != 0) return p;
  win::UniqueWlanHandle handle(raw);
  {
    // The inner scope frees the list before the hosted network is queried. A failed enumeration
    // leaves the count at 0 and does not stop that query.
    win::WlanMemory<win::WLAN_INTERFACE_INFO_LIST> list;
    if (win::WlanEnumInterfaces(handle.get(), nullptr, list.out()) == 0 && list.get() != nullptr) {
      p.interface_count = static_cast<int>(list.get()->dwNumberOfItems);
    }
  }
  win::WlanMemory<win::WLAN_HOSTED_NETWORK_STATUS> status;
  win::DWORD err = win::WlanHostedNetworkQueryStatus(handle.get(), status.out(), nullptr);
  // This error answers the support question, so only the status stays unknown; other errors leave
  // both fields unknown.
  if (err == win::ERROR_NOT_SUPPORTED) {
    p.hosted_network_supported = std::string(kHostedSupportedNo);
    return p;
  }
  if (err != 0 || status.get() == nullptr) return p;
  switch (HostedNetworkStatusState(status.get())) {
    case win::wlan_hosted_network_unavailable:
      p.hosted_network_supported = std::string(kHostedSupportedNo);
      p.hosted_network_status = std::string(kHostedStatusUnavailable);
      break;
    case win::wlan_hosted_network_idle:
      p.hosted_network_supported = std::string(kHostedSupportedYes);
      p.hosted_network_status = std::string(kHostedStatusInactive);
      break;
    case win::wlan_hosted_network_active:
      p.hosted_network_supported = std::string(kHostedSupportedYes);
      p.hosted_network_status = std::string(kHostedStatusActive);
      break;
    default:
      break;
  }
  return p;
}

}  // namespace vx::winnet

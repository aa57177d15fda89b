/*
 * Replaces empty options in place with defaults, consulting the environment only for the backend
 * mode and the telemetry switch.
 */
#include "wifi/controller/options.h"

#include "base/environment.h"
#include "base/text.h"
#include "hotspot_pass_setting.h"

namespace vx::wifi {

std::string_view DefaultPassphrase() { return kHotspotDefaultPassSetting; }

bool EnvironmentSwitch(std::string_view name) { return EnvironmentValue(name) == kSwitchOn; }

void Options::Fill() {
  if (ssid.empty()) ssid = kDefaultSSID;
  if (pass.empty()) pass = DefaultPassphrase();
  // Blanks alone count as unset here, unlike in the other fields; a caller's " Modern " is kept as
  // given, not normalised.
  if (TrimSpace(backend_mode).empty()) {
    backend_mode = NormalizeBackendMode(EnvironmentValue(kEnvWifiBackend));
    if (backend_mode.empty()) backend_mode = kBackendAuto;
  }
  if (EnvironmentSwitch(kEnvWifiTelemetryV2)) modern_telemetry_v2 = true;
  if (tun_prefix.empty()) tun_prefix = kDefaultTunPrefix;
  if (hotspot_match.empty()) hotspot_match = kDefaultHotspotMatch;
}

}  // namespace vx::wifi

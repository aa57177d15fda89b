/*
 * Sets up, starts and stops the hosted network through the native WLAN calls. Each operation runs
 * as a callback inside one helper that opens and closes the client handle, and each call's result
 * and reason code become an Error. The start entry point clears the log, runs the configure and
 * then the force-start as separate operations, and records each outcome before deciding what to
 * return. A failed configure ends it before the force-start.
 */
#include "winnet/legacy/legacy_hosted_network.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/strcat.h"
#include "win/errors.h"
#include "win/wlanapi.h"
#include "winnet/legacy/hosted_network_query.h"
#include "winnet/legacy/legacy_start_error.h"
#include "winnet/legacy/wlan_native_error.h"

namespace vx::winnet {
namespace {

constexpr std::size_t kMinKeyBytes = 8;
constexpr std::size_t kMaxKeyBytes = 63;

// Accepts 0x20 (space) to 0x7E (tilde), both included. An empty text passes, so the length has to
// be checked separately.
bool PrintableAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Writes the lowest byte first whatever the host's byte order: 100 becomes 64 00 00 00 in hex.
void PutU32(std::uint8_t* at, win::DWORD v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}

// Layout: a 4-byte SSID length, the SSID in a 32-byte field, then the 4-byte peer limit at offset
// 36. For "cafe" that is 04 00 00 00, 63 61 66 65, 28 zero bytes, 64 00 00 00. The array starts
// zeroed, so the unused part of the SSID field holds no stray bytes.
std::array<std::uint8_t, win::kHostedNetworkConnectionSettingsSize> ConnectionSettings(
    std::string_view ssid) {
  std::array<std::uint8_t, win::kHostedNetworkConnectionSettingsSize> settings{};
  // The cap keeps the copy inside the SSID field. The configure has already refused longer names,
  // so nothing is cut on that path.
  std::size_t n = std::min(ssid.size(), win::kDot11SsidMaxLength);
  PutU32(settings.data(), static_cast<win::DWORD>(n));
  std::memcpy(settings.data() + 4, ssid.data(), n);
  PutU32(settings.data() + 4 + win::kDot11SsidMaxLength, kHostedNetworkMaxPeers);
  return settings;
}

}  // namespace

Error WithHostedNetworkHandle(std::string_view scope,
                              const std::function<Error(win::HANDLE)>& work) {
  win::DWORD negotiated = 0;
  win::HANDLE raw = nullptr;
  if (win::DWORD err = win::WlanOpenHandle(win::WLAN_API_VERSION_2_0, nullptr, &negotiated, &raw)) {
    return MakeWlanHostedNetworkNativeError(StrCat(scope, "/open"), err, 0);
  }
  // The handle is closed as soon as `work` returns, so `work` must not keep it for later use.
  win::UniqueWlanHandle handle(raw);
  return work(handle.get());
}

// Lengths count bytes, not characters: eleven characters of three bytes each make 33 and are
// refused as an SSID. Steps already carried out are not rolled back when a later one fails.
Error ConfigureHostedNetworkNative(std::string_view ssid, std::string_view key) {
  if (ssid.empty() || ssid.size() > win::kDot11SsidMaxLength) {
    return MakeWlanHostedNetworkNativeError(kWlanOpValidateSsid, win::ERROR_INVALID_PARAMETER, 0);
  }
  if (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes || !PrintableAscii(key)) {
    return MakeWlanHostedNetworkNativeError(kWlanOpValidateKey, win::ERROR_INVALID_PARAMETER, 0);
  }
  return WithHostedNetworkHandle(kWlanScopeSet, [&](win::HANDLE h) -> Error {
    win::DWORD reason = 0;
    win::DWORD r = win::WlanHostedNetworkInitSettings(h, &reason, nullptr);
    if (Error err = HostedNetworkCallError(kWlanOpInit, r, reason)) return err;

    auto settings = ConnectionSettings(ssid);
    // The reason is cleared before each call, so that an error never carries the reason of the
    // step before it.
    reason = 0;
    r = win::WlanHostedNetworkSetProperty(h, win::wlan_hosted_network_opcode_connection_settings,
                                          static_cast<win::DWORD>(settings.size()), settings.data(),
                                          &reason, nullptr);
    if (Error err = HostedNetworkCallError(kWlanOpConnection, r, reason)) return err;

    // The passphrase goes over with its terminating zero byte.
    std::vector<std::uint8_t> passphrase(key.begin(), key.end());
    // The size passed on includes this byte: an 8-character key goes over as 9 bytes.
    passphrase.push_back(0);
    reason = 0;
    r = win::WlanHostedNetworkSetSecondaryKey(h, static_cast<win::DWORD>(passphrase.size()),
                                              passphrase.data(), /*is_pass_phrase=*/true,
                                              /*persistent=*/true, &reason, nullptr);
    if (Error err = HostedNetworkCallError(kWlanOpKey, r, reason)) return err;

    // The enable property is a 4-byte flag, here 01 00 00 00. It comes last, so a configure that
    // fails earlier does not reach it.
    std::array<std::uint8_t, 4> allowed{};
    PutU32(allowed.data(), 1);
    reason = 0;
    r = win::WlanHostedNetworkSetProperty(h, win::wlan_hosted_network_opcode_enable,
                                          static_cast<win::DWORD>(allowed.size()), allowed.data(),
                                          &reason, nullptr);
    return HostedNetworkCallError(kWlanOpEnable, r, reason);
  });
}

Error ForceStartHostedNetworkNative() {
  return WithHostedNetworkHandle(kWlanScopeStart, [](win::HANDLE h) {
    win::DWORD reason = 0;
    win::DWORD r = win::WlanHostedNetworkForceStart(h, &reason, nullptr);
    return HostedNetworkCallError(kWlanOpForceStart, r, reason);
  });
}

Error StopHostednetwork() {
  Error err = WithHostedNetworkHandle(kWlanScopeStop, [](win::HANDLE h) {
    win::DWORD reason = 0;
    win::DWORD r = win::WlanHostedNetworkForceStop(h, &reason, nullptr);
    return HostedNetworkCallError(kWlanOpForceStop, r, reason);
  });
  return Wrap(err, "stop hostednetwork failed");
}

// A configure failure is returned together with a fresh look at the hosted network; a force-start
// failure is returned only if `ctx` has ended too. An empty error therefore does not prove that
// the network runs: the start outcome in `log` has to be looked at as well.
Error StartHostednetworkContext(const Context& ctx, std::string_view ssid, std::string_view key,
                                HotspotCommandLog& log) {
  log.Clear();
  HotspotCommandOutcome set =
      RunHotspotWLANOperation(ctx, [&] { return ConfigureHostedNetworkNative(ssid, key); });
  log.StoreSet(set.result);
  if (set.error) {
    WLANProfile profile{.interface_count = 0,
                        .hosted_network_supported = std::string(kHostedUnknown),
                        .hosted_network_status = std::string(kHostedUnknown)};
    Error profile_error;
    // Once `ctx` is done no further WLAN calls are made for the diagnosis, and the classifier gets
    // the "unknown" profile with no profile error.
    if (!ctx.Done()) {
      WLANProfileQuery query = QueryLegacyWLANProfileReadOnly();
      profile = query.profile;
      profile_error = query.error;
    }
    return ClassifyLegacyHotspotStartError(kLegacyPhaseSet, set.result, profile, profile_error,
                                           set.error);
  }
  // A start Windows carried out is a start, however late it answered: the
  // hosted network now runs by this command, and only the attempt that
  // issued it can still prove it its own and stop it.
  bool started = false;
  // `started` records what the native call itself returned, apart from the outcome of the run
  // around it, which can carry an error of its own when `ctx` ends.
  HotspotCommandOutcome start = RunHotspotWLANOperation(ctx, [&started] {
    Error err = ForceStartHostedNetworkNative();
    started = !err;
    return err;
  });
  // The outcome is rebuilt without an error and against a background context, so an ended `ctx`
  // has no part in it; the measured duration is kept.
  if (started)
    start = NativeHotspotCommandResult(Context::Background(), {}, start.result.duration_ms);
  // Stored after the correction above and before the early return, so the log shows the final
  // outcome on both paths.
  log.StoreStart(start.result);
  if (start.error && ctx.Done()) {
    return ClassifyLegacyHotspotStartError(kLegacyPhaseStart, start.result, WLANProfile{}, {},
                                           start.error);
  }
  return {};
}

}  // namespace vx::winnet

// The legacy hotspot: the PC's Wi-Fi adapter in access-point mode through
// the WLAN hosted network. Configure writes SSID, passphrase (persistent),
// 100 peers and the allowed flag, which Windows keeps after a stop; the
// start then force-starts it. Every WLAN handle lives within one call.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "win/types.h"
#include "winnet/legacy/hosted_network_command.h"

namespace vx::winnet {

// What the configure always writes as the maximum number of peers.
inline constexpr win::DWORD kHostedNetworkMaxPeers = 100;

// Opens a client handle (version 2), runs `work` with it and closes it;
// a failed open is "<scope>/open" with its result and `work` is not run.
Error WithHostedNetworkHandle(std::string_view scope,
                              const std::function<Error(win::HANDLE)>& work);

// SSID of 1 to 32 bytes and a passphrase of 8 to 63 printable ASCII bytes,
// both checked before any WLAN call; then init, connection settings, key
// and the allowed flag, the first failing step ending it.
Error ConfigureHostedNetworkNative(std::string_view ssid, std::string_view key);
Error ForceStartHostedNetworkNative();
// Force-stops; errors read "stop hostednetwork failed: <cause>".
Error StopHostednetwork();

// Configures and force-starts, recording both outcomes in `log`. Every
// error returned carries a LegacyHotspotStartError. A force-start that
// fails while `ctx` is still live is not returned: it shows only in the
// log.
Error StartHostednetworkContext(const Context& ctx, std::string_view ssid, std::string_view key,
                                HotspotCommandLog& log);

}  // namespace vx::winnet

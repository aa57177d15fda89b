// Where the proxy engine's local API listens: the configured loopback
// address, written into the configuration document; when that port is
// taken and the program version allows it, a free loopback port instead.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "engine/prepare/loopback_ports.h"

namespace vx::engine {

// The document key that names the API address.
inline constexpr std::string_view kClashControllerPath =
    "experimental.clash_api.external_controller";
// Said when the port is taken, whatever the configured port.
inline constexpr std::string_view kPortBusyText =
    "检测到加速程序可能已在后台运行（本地端口 9090 被占用）";

// "major.minor.patch" of non-negative decimals, 1.9.9 or later.
bool SupportsClashAPIRelocation(std::string_view version);

// The address of a free port of the configured loopback host (which must
// be an IP literal), for the API to move to. Only the port is judged here:
// whether the document can name it is PatchClashAPI's to say.
Result<std::string> AlternateClashAPI(std::string_view address, LoopbackPorts& ports);
// The document naming `address` as its API address.
Result<std::string> PatchClashAPI(std::string_view config, std::string_view address);

// host and port of "host:port" or "[v6]:port"; false when it is not one.
bool SplitHostPort(std::string_view address, std::string* host, std::string* port);

}  // namespace vx::engine

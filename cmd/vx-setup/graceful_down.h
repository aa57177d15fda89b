// Asking a running engine to disconnect through its local control API.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "net/http_client.h"

namespace vx::setup {

// The engine's default listen address.
inline constexpr std::string_view kControlApiBase = "http://127.0.0.1:9091";
// The most of a "/down" answer that is read.
inline constexpr std::size_t kMaxDownBodyBytes = 64 * 1024;

// What the installer reads of a "/down" answer.
struct DownResponse {
  bool ok = false;
  std::string state;
  bool hotspot_on = false;
  bool ics_bound = false;
  std::string engine_state;
};

// Fields that are absent keep their zero value; a field of another type
// is an error.
Result<DownResponse> DecodeDownResponse(std::string_view body);

// Success only when the engine answers 200 and proves a full cleanup: ok,
// state "off", neither hotspot nor sharing on, engine "disconnected". An
// empty token sends nothing ("control token unavailable").
Error GracefulDown(const Context& ctx, std::string_view base, std::string_view token,
                   const net::HttpClient& client);

// The token in the data folder under ProgramData: read without following
// links, at most 4 KiB, and used only when it is exactly 64 lower-case
// hexadecimal characters (its bytes go into a header); "" otherwise.
std::string ReadControlToken();

}  // namespace vx::setup

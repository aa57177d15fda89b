// The engine's status record, as the controller, the control API and the
// page read it, and the four states of a connection.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vx::engine {

// A State is one of these four words.
using State = std::string;
inline constexpr std::string_view kStateDisconnected = "disconnected";
inline constexpr std::string_view kStateConnecting = "connecting";
inline constexpr std::string_view kStateConnected = "connected";
inline constexpr std::string_view kStateError = "error";

struct Status {
  State state = State(kStateDisconnected);
  // HashNodeTag of the selector member in use; empty but while connected.
  std::string node;
  // Bytes through the proxy engine since its instance started; only in
  // the copies Status hands out while connected.
  int64_t up = 0;
  int64_t down = 0;
  // From the last successful quota sync; none before one.
  std::optional<int64_t> left_mb;
  std::optional<int64_t> used_mb;
  // Of the running configuration; 0 before its start and after any end.
  int schema_version = 0;
  // Why the last connect failed (state "error").
  std::string error;

  friend bool operator==(const Status&, const Status&) = default;
};

// {"state","node","up","down","left_mb","used_mb","schema_version"[,"error"]}
// in that order; the quota values null until known, "error" only when set.
nlohmann::ordered_json StatusJson(const Status& status);

}  // namespace vx::engine

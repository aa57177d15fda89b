// The controller event: one compact JSON line per noteworthy moment of an
// attempt (its start and end, each operation, the Mobile Hotspot
// backend's diagnostic records), printed for people reading the program's
// output and never uploaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::wifi {

inline constexpr std::string_view kControllerAttemptSchema = "wifi_controller_attempt_v2";

struct ControllerAttemptEvent {
  std::string schema = std::string(kControllerAttemptSchema);
  uint64_t generation = 0;
  std::string backend;
  // "attempt", "modern_diagnostic" or an operation's name.
  std::string operation;
  std::string outcome;
  std::string reason;
  int64_t elapsed_ms = 0;
  std::string step;
  std::string detail;

  friend bool operator==(const ControllerAttemptEvent&, const ControllerAttemptEvent&) = default;
};

// Keys in the record's order, "reason", "step" and "detail" left out when
// empty; none when the record cannot be encoded (a text that is not
// UTF-8).
std::optional<std::string> ControllerAttemptEventJson(const ControllerAttemptEvent& event);

// "[wifi] controller_event=<json>\n"; none when the record cannot be
// encoded.
std::optional<std::string> ControllerAttemptEventLine(const ControllerAttemptEvent& event);

// The detail of an event: "" for no error; a modern backend error's own
// text ("modernhotspot <phase>: <code>", without its cause) when the chain
// holds one; else the error's whole text.
std::string LocalErrorDetail(const Error& err);

// Whole milliseconds, truncated.
int64_t WholeMillis(std::chrono::nanoseconds d);

}  // namespace vx::wifi

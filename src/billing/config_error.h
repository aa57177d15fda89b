// The one failure of the configuration fetch. Its fields become telemetry
// and the connect failure "fetch_config"; `safe_detail` is always one of
// the fixed words below, never text of the server or the transport (that
// stays in the cause).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::billing {

// Phases.
inline constexpr std::string_view kConfigPhasePrepare = "prepare";
inline constexpr std::string_view kConfigPhaseInvoke = "invoke";
inline constexpr std::string_view kConfigPhaseVerify = "verify";
inline constexpr std::string_view kConfigPhaseWait = "wait";
// Domains.
inline constexpr std::string_view kConfigDomainInternal = "internal";
inline constexpr std::string_view kConfigDomainNetwork = "network";
inline constexpr std::string_view kConfigDomainTimeout = "timeout";

struct ConfigError {
  std::string phase;
  std::string domain;
  int status = 0;  // HTTP status; 0 when none
  bool timed_out = false;
  bool temporary = false;  // may pass on a later attempt
  std::string safe_detail;
  std::string request_id;
  std::string role;
  int attempts = 0;  // attempts made (0 before sending)
  Error err;         // the cause, when there is one

  // "config <phase>/<domain>: <detail> (http <status>)", without the
  // status part when it is 0; an empty detail reads "unknown".
  std::string Text() const;
};

// The error carrying `fields`: its text is fields.Text(), its code the
// detail word, its cause fields.err.
Error MakeConfigError(ConfigError fields);

// The ConfigError in `err`'s chain, or nullptr.
const ConfigError* AsConfigError(const Error& err);

}  // namespace vx::billing

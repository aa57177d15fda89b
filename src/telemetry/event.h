// What producers of engine events name: the extra map's type, the outcome
// words and the scope an event is stamped with. Light on purpose: most of
// the program includes it through reporter.h.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace vx::telemetry {

// Step-specific fields of an event: a JSON object (texts, booleans,
// integers, lists, nested objects), written with its keys sorted. Callers
// that build one include <nlohmann/json.hpp>.
using Extra = nlohmann::json;

// What every event says about the program.
inline constexpr std::string_view kOs = "windows/amd64";

// The outcome words producers use.
inline constexpr std::string_view kResultOk = "ok";
inline constexpr std::string_view kResultFail = "fail";
inline constexpr std::string_view kResultSkip = "skip";

// The sessions and identity of one moment, copied under the reporter's
// lock. A scope of an absent reporter is all empty.
struct EventScope {
  std::string session;
  std::string app_session;
  std::string attempt_session;
  std::string machine_id;
  std::string version;
  std::string build_commit;
  std::string build_time;
  std::string os;
  std::string locale;
};

}  // namespace vx::telemetry

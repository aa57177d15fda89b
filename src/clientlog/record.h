// One line of the client log: what the program did, in fixed-form
// identifiers, lower_snake_case words and small integers only, so that the
// file never holds free text, addresses or names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace vx::clientlog {

inline constexpr int kSchemaVersion = 1;

// An attribute's value. Only booleans, texts and non-negative integers are
// written; an absent value (monostate) or a floating one is refused, so
// that a caller mapping loosely typed data can hand it over as it is.
using AttrValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;
using Attrs = std::map<std::string, AttrValue, std::less<>>;

// Fields in line order. The writer stamps schema_version, ts, app_version,
// build_commit, build_time and app_session itself; whatever the caller put
// there is replaced.
struct Record {
  int schema_version = 0;
  std::string ts;
  std::string app_version;
  std::string build_commit;  // left out when empty
  std::string build_time;    // left out when empty
  std::string app_session;
  std::string attempt_session;  // left out when empty
  std::string event_id;
  std::string event;
  std::string result;
  std::string error_code;   // left out when empty
  int64_t duration_ms = 0;  // left out when zero
  Attrs attrs;              // left out when empty
};

}  // namespace vx::clientlog

// What the reporter hands to the local client log: one record per engine
// event, funnel event and spool operation, holding only fixed-form
// identifiers, lower_snake_case words and small integers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

inline constexpr std::string_view kClientLogFolderName = "logs";

// A record's attributes by key; the only value types the log takes.
using ClientAttrValue = std::variant<bool, int64_t, std::string>;
using ClientAttrs = std::map<std::string, ClientAttrValue, std::less<>>;

// The fields the bridge fills; the writer stamps time, versions and the
// app session itself.
struct ClientLogRecord {
  std::string attempt_session;
  std::string event_id;
  std::string event;
  std::string result;
  std::string error_code;
  int64_t duration_ms = 0;
  ClientAttrs attrs;  // empty for none
};

// The client log's writer, as the reporter sees it.
class ClientLog {
 public:
  virtual ~ClientLog() = default;
  // Hands `record` over without waiting; false when it was dropped.
  virtual bool TryWrite(ClientLogRecord record) = 0;
  // Stops accepting records; does not wait for the writer.
  virtual void Close() = 0;
  // Close, then waits for the writer within `ctx`.
  virtual Error CloseContext(const Context& ctx) = 0;
};

struct ClientLogSettings {
  std::string dir;  // "" lets the log choose its default folder
  std::string app_version;
  std::string build_commit;
  std::string build_time;
  std::string app_session;
};

// The client log for a reporter (default limits), or null when none can
// be had: a folder that is not absolute, no folder at all, a bad app
// session.
std::shared_ptr<ClientLog> OpenClientLog(const ClientLogSettings& settings);

// Builds a record (event name and error code through SafeLocalIdentifier,
// attributes without the keys the log does not take) and offers it to
// `log`; nothing when `log` is null. Takes no lock of the reporter's, so it
// may run under it.
void WriteClientLogLocked(ClientLog* log, std::string_view event, std::string_view result,
                          std::string_view error_code, int64_t duration_ms, ClientAttrs attrs,
                          std::string event_id, std::string attempt_session);

// `text` trimmed and lower-cased when that is a lower_snake_case word of at
// most 64 characters starting with a letter; "" otherwise.
std::string SafeLocalIdentifier(std::string_view text);

// The entries of `attrs` (an event's extra map) the client log may hold:
// known keys only; booleans; texts trimmed, lower-cased and of their key's
// form; integers that are not negative and within their key's bound. Empty
// when nothing is left.
ClientAttrs SafeClientAttrs(const nlohmann::json& attrs);

}  // namespace vx::telemetry

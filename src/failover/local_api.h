// The proxy engine's local API as node selection uses it: the selector's
// members and current one, a delay test through one member, and the
// switch. Plain HTTP to host:port; no authorization header is sent.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace vx::failover {

// The selector group the members belong to.
inline constexpr const char* kSelectorTag = "proxy";
// How much of an answer is read.
inline constexpr std::size_t kMaxGetBody = 1 << 20;
inline constexpr std::size_t kMaxPutBody = 64 << 10;

struct SelectorState {
  std::vector<std::string> all;  // member tags, in the group's order
  std::string now;
};

struct LocalApi {
  std::string address;                          // "127.0.0.1:9090"
  std::chrono::milliseconds timeout{10'000};    // per exchange
  std::string delay_target;                     // the URL the engine fetches
  std::chrono::milliseconds delay_limit{5000};  // the engine's own limit

  // GET "/proxies/proxy". A non-200 answer: "clash GET status <n>", class
  // "control_plane".
  Result<SelectorState> Selector(const Context& ctx) const;
  // GET "/proxies/<tag>/delay?url=<target>&timeout=<limit>": the delay in
  // milliseconds (positive), or the failure: a non-200 answer classed by
  // its body, "invalid delay response", or the exchange's own error.
  Result<int> DelayOf(const Context& ctx, const std::string& tag) const;
  // PUT "/proxies/proxy" {"name": tag}: 200 or 204, else "selector PUT
  // status <n>".
  Error SelectNode(const Context& ctx, const std::string& tag) const;
};

// Percent-escapes for one path segment and for one query component.
std::string EscapePathSegment(std::string_view s);
std::string EscapeQueryComponent(std::string_view s);

}  // namespace vx::failover

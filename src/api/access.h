// Who may call the control API: checked on every request before its
// handler runs, from the connection's peer and the request's headers only.
#pragma once

#include <string>
#include <string_view>

namespace vx::api {

enum class Access {
  kLocal,        // a loopback peer sending the exact Host (the page itself)
  kToken,        // and the token, with an Origin absent, empty or ours
  kStrictToken,  // and the token, with exactly our Origin
};

// What the server accepts, fixed when it is built.
struct AccessExpectation {
  std::string host;    // the only Host
  std::string origin;  // the only Origin
  std::string secret;  // the token; an empty one lets nobody in
};

// What a request shows.
struct AccessRequest {
  std::string_view peer;              // the peer's address, without its port
  const std::string* host = nullptr;  // each header: null when absent
  const std::string* origin = nullptr;
  const std::string* token = nullptr;
};

// Loopback peer, then Host, then Origin, then token.
bool AccessAllowed(Access access, const AccessRequest& request, const AccessExpectation& expected);

// Equal texts, compared in a time that does not depend on where they
// differ; false for texts of different lengths and for an empty `secret`.
bool TokenMatches(std::string_view presented, std::string_view secret);

}  // namespace vx::api

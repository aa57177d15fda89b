/*
 * Decides whether a request may go on, through a chain of checks in which the first failure
 * refuses it and a missing required header counts as a failure.
 */
#include "api/access.h"

#include "base/ip_address.h"

namespace vx::api {
namespace {

bool IsLoopbackPeer(std::string_view peer) {
  auto ip = IpAddress::Parse(peer);
  // A dual-stack listener sees an IPv4 peer in its mapped form.
  return ip && ip->Unmap().IsLoopback();
}

bool OriginAllowed(Access access, const std::string* origin, const std::string& ours) {
  if (access == Access::kStrictToken) return origin != nullptr && *origin == ours;
  return origin == nullptr || origin->empty() || *origin == ours;
}

}  // namespace

bool TokenMatches(std::string_view presented, std::string_view secret) {
  if (secret.empty() || presented.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < secret.size(); ++i) {
    // Differences pile up with no early exit: 'a' against 'b' leaves 3, which no later byte can
    // clear.
    diff |= static_cast<unsigned char>(presented[i] ^ secret[i]);
  }
  return diff == 0;
}

bool AccessAllowed(Access access, const AccessRequest& request, const AccessExpectation& expected) {
  if (!IsLoopbackPeer(request.peer)) return false;
  if (request.host == nullptr || *request.host != expected.host) return false;
  // Local access ends here, so its Origin and token are never looked at.
  if (access == Access::kLocal) return true;
  if (!OriginAllowed(access, request.origin, expected.origin)) return false;
  return request.token != nullptr && TokenMatches(*request.token, expected.secret);
}

}  // namespace vx::api

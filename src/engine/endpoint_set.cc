/*
 * Turns a std::set of pairs into a vector in ascending order and hashes it, so equal sets give
 * equal hashes whatever order they were filled in.
 */
#include "engine/endpoint_set.h"

#include "base/digest.h"
#include "base/hex.h"

namespace vx::engine {
namespace {

std::string HashPairs(const std::vector<AddrPort>& pairs) {
  std::string input;
  for (const AddrPort& p : pairs) {
    if (p.addr.Is4()) {
      const auto bytes = p.addr.As4();
      input.push_back(4);
      input.append(bytes.begin(), bytes.end());
    } else {
      const auto bytes = p.addr.As16();
      input.push_back(16);
      input.append(bytes.begin(), bytes.end());
    }
    // Port 443 is 0x01BB and goes in as 0x01, then 0xBB.
    input.push_back(static_cast<char>(p.port >> 8));
    input.push_back(static_cast<char>(p.port & 0xff));
  }
  Result<std::string> digest = Sha256(input);
  // A failed digest gives an empty string, not an error, so Hash() can be empty.
  return digest.ok() ? HexEncode(*digest) : std::string();
}

}  // namespace

EndpointSet::EndpointSet() : hash_(HashPairs({})) {}

EndpointSet NewEndpointSet(const std::set<AddrPort>& pairs) {
  std::vector<AddrPort> sorted(pairs.begin(), pairs.end());
  std::string hash = HashPairs(sorted);
  return EndpointSet(std::move(sorted), std::move(hash));
}

}  // namespace vx::engine

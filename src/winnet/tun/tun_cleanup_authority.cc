/*
 * Makes and checks the identity that ties a journal to one TUN device. NewTunCleanupIdentity
 * supplies the generation and the attempt identifier, and Fingerprint hashes these with the source
 * and GUID once Valid accepts all four.
 */
#include "winnet/tun/tun_cleanup_authority.h"

#include <algorithm>

#include "base/digest.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/strcat.h"
#include "base/unicode_lower.h"
#include "winnet/network_guid.h"
#include "winnet/text_forms.h"

namespace vx::winnet {

bool TunCleanupAuthority::Valid() const {
  bool known_source = source == kTunAuthorityBypass || source == kTunAuthorityGateway ||
                      source == kTunAuthorityModern || source == kTunAuthorityEngine;
  // The length needs its own check, because all_of is true for an empty string.
  return known_source && generation != 0 && ValidNetworkGUID(guid) && attempt_id.size() == 32 &&
         std::all_of(attempt_id.begin(), attempt_id.end(),
                     [](char c) { return HexDigitValue(c) >= 0; });
}

std::string TunCleanupAuthority::Fingerprint() const {
  if (!Valid()) return {};
  auto digest = Sha256(
      StrCat(source, "|", generation, "|", LowerText(attempt_id), "|", NormalizeNetworkGUID(guid)));
  // Without a digest there is no proof to hand over.
  return digest.ok() ? HexEncode(*digest) : std::string();
}

Result<TunCleanupIdentity> NewTunCleanupIdentity(std::chrono::system_clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The count is signed: refusing zero and below keeps the cast from wrapping and the generation
  // nonzero, as Valid requires.
  if (ns <= 0) return MakeError("invalid TUN ownership generation");
  // 16 bytes become the 32 hex digits that Valid asks for.
  auto bytes = RandomBytes(16);
  if (!bytes.ok()) return bytes.error();
  return TunCleanupIdentity{.generation = static_cast<std::uint64_t>(ns),
                            .attempt_id = HexEncode(*bytes)};
}

}  // namespace vx::winnet

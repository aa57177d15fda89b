// The proof that a journal owns one TUN device: the router journals store
// one when they set up, the engine's TUN journal before it creates its
// adapter, and the stale-TUN cleanup removes a device only against valid
// proofs that all name it, one of them handed to its helper as a
// fingerprint.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::winnet {

// The journals an authority may come from.
inline constexpr std::string_view kTunAuthorityBypass = "bypass";
inline constexpr std::string_view kTunAuthorityGateway = "gateway";
inline constexpr std::string_view kTunAuthorityModern = "modern";
inline constexpr std::string_view kTunAuthorityEngine = "engine";

struct TunCleanupAuthority {
  std::string source;            // one of the four above
  std::string guid;              // the TUN adapter's GUID as the journal keeps it
  std::uint64_t generation = 0;  // when it was made, ns since the Unix epoch
  std::string attempt_id;        // 32 hex digits

  // A known source, a generation, a valid network GUID and 32 hex digits
  // (either case) of attempt identifier.
  bool Valid() const;
  // Lower-case hex SHA-256 of "source|generation|attempt id in lower
  // case|GUID in normal form"; "" for an invalid authority.
  std::string Fingerprint() const;
};

struct TunCleanupIdentity {
  std::uint64_t generation = 0;
  std::string attempt_id;  // 32 lower-case hex digits
};

// A fresh identity for a journal made at `now`: a time at or before
// the Unix epoch is "invalid TUN ownership generation"; a failing random
// source's error comes back as it is.
Result<TunCleanupIdentity> NewTunCleanupIdentity(std::chrono::system_clock::time_point now);

}  // namespace vx::winnet

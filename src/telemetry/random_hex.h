// Identifiers of sessions, attempts and events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::telemetry {

inline constexpr size_t kSessionBytes = 8;   // 16 hex characters
inline constexpr size_t kEventIdBytes = 32;  // 64 hex characters

// `n` (at most 32) secure random bytes as 2·n lower-case hex digits. Never
// fails: when the random source does, the bytes are the head of the digest
// of FallbackSeed with a process-wide counter, so identifiers stay distinct.
std::string RandomHex(size_t n);

// "<unix ns>:<this process's id>:<counter>", what the fall-back digests.
std::string FallbackSeed(int64_t unix_nanos, uint64_t counter);

// The first `n` (at most 32) bytes of SHA-256(`seed`), in hex.
std::string FallbackHex(size_t n, std::string_view seed);

}  // namespace vx::telemetry

// How nodes and configurations are named in events and telemetry: short
// lower-case hex digests that stay the same for the same node or document
// however it is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::failover {

// The first 6 bytes of SHA-256 over the tag: 12 hex digits.
std::string HashNodeTag(std::string_view tag);

// The server as one node: trimmed, without surrounding brackets, an IP
// address in its canonical text (IPv4-mapped as plain IPv4), a name
// lower-cased without one trailing dot.
std::string NormalizePhysicalServer(std::string_view server);

// 12 hex digits over the lower-cased type, the normalised server and the
// port; "" when the type or the server is empty or the port is 0.
std::string HashPhysicalNode(std::string_view type, std::string_view server, std::uint16_t port);

// Exactly 12 lower-case hex digits.
bool ValidNodeId(std::string_view id);

// 16 hex digits over the document re-encoded compactly (members sorted,
// the last of duplicate keys kept, numbers as written, "<" ">" "&"
// escaped), so white space and member order do not change it; text that
// is not exactly one JSON value is hashed as it stands, trimmed.
std::string ConfigGenerationId(std::string_view config);

}  // namespace vx::failover

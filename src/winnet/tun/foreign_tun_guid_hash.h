// A network GUID as the foreign-TUN reports may show it: a short digest,
// so that reports can tell adapters apart without naming them.
#pragma once

#include <string>
#include <string_view>

namespace vx::winnet {

// "" unless `guid` is a valid network GUID; otherwise the first 6 bytes of
// SHA-256 over its normal form, as 12 lower-case hex digits.
std::string HashForeignTunGUID(std::string_view guid);

}  // namespace vx::winnet

// Whether an interface's index, LUID and GUID name one and the same
// interface in every direction Windows converts them.
#pragma once

#include <cstdint>
#include <string_view>

namespace vx::winnet {

// False for index or LUID 0. Otherwise index → LUID, LUID → index,
// LUID → GUID (equal to `guid` in normal form) and that GUID → LUID must
// all succeed and agree.
bool ProveInterfaceIdentityRoundTrip(std::uint32_t if_index, std::uint64_t luid,
                                     std::string_view guid);

}  // namespace vx::winnet

#include "engine/node_selection.h"

#include "base/digest.h"
#include "base/hex.h"

namespace vx::engine {

std::string HashNodeTag(std::string_view tag) {
  Result<std::string> digest = Sha256(tag);
  if (!digest.ok()) return {};
  return HexEncode(std::string_view(*digest).substr(0, 6));
}

}  // namespace vx::engine

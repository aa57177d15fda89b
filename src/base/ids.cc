/*
 * Makes random hex identifiers, drawing half as many random bytes as characters asked for because
 * each byte becomes two digits.
 */
#include "base/ids.h"

#include "base/hex.h"
#include "base/random.h"
#include "base/strcat.h"

namespace vx {

Result<std::string> RandomHexId(size_t chars) {
  if (chars == 0 || chars % 2 != 0 || chars > 1024) {
    return MakeError("invalid_argument", StrCat("hex id: bad length ", chars));
  }
  auto bytes = RandomBytes(chars / 2);
  if (!bytes) return Wrap(bytes.error(), "hex id");
  return HexEncode(*bytes);
}

}  // namespace vx

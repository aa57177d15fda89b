/*
 * Searches the whole view for a NUL; empty text passes.
 */
#include "base/wide_string.h"

namespace vx {

Error CheckWideString(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return MakeError("invalid_argument", "invalid argument");
  return {};
}

}  // namespace vx

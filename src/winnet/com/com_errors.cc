/*
 * Searches an error and its nested causes for the file-not-found code, in the HRESULT or in an
 * attached exception record.
 */
#include "winnet/com/com_errors.h"

namespace vx::winnet {
namespace {

constexpr int kLevels = 4;

}  // namespace

bool FirewallRuleItemNotFound(const Error& err) {
  const Error* level = &err;
  for (int depth = 0; depth < kLevels && *level; ++depth) {
    if (level->hresult() == kHresultFileNotFound) return true;
    const auto* info = dynamic_cast<const ComExceptionInfo*>(level->detail());
    if (info != nullptr && info->scode == kHresultFileNotFound) return true;
    const Error& nested = level->cause();
    // An error that is its own cause would only repeat the same check.
    if (!nested || nested.SameAs(*level)) return false;
    level = &nested;
  }
  return false;
}

}  // namespace vx::winnet

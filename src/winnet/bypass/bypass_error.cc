/*
 * Carries a failure code from a native step to the caller: the code is wrapped with its cause,
 * later found again in the error chain, and finally reduced to bare text.
 */
#include "winnet/bypass/bypass_error.h"

#include <memory>

#include "base/strcat.h"
#include "winnet/bypass/bypass_codes.h"
#include "winnet/debug_line.h"

namespace vx::winnet {

Error BypassCodedError(std::string_view code) { return MakeError(StrCat("bypass:", code)); }

std::string_view BypassNativeFailureCode(const Error& err, std::string_view fallback) {
  if (const auto* native = As<BypassNativeError>(err)) {
    if (IsBypassFailureCode(native->code())) {
      // Looked up again to get the table's own view; a view of the record's string could dangle
      // once the error is released.
      std::string_view code = BypassFailureCode({}, native->code());
      Dbg("native bypass ", code, ": ", native->cause() ? native->cause().text() : "<nil>");
      return code;
    }
  }
  if (err) Dbg("native bypass ", fallback, ": ", err.text());
  return BypassFailureCode({}, fallback);
}

Error MakeBypassNativeError(std::string_view code, const Error& cause) {
  std::string kept(IsBypassFailureCode(code) ? code : kBypassUnknownCode);
  auto record = std::make_shared<const BypassNativeError>(kept, cause);
  return WithDetail(record, {}, kept, cause);
}

Error ClassifyBypassNativeMutation(const Context& ctx, std::string_view code, const Error& cause) {
  // Comes first because a cancelled context can itself make the step fail, and that is not a
  // native failure.
  if (ctx.Done()) return ctx.Err();
  return MakeBypassNativeError(code, cause);
}

}  // namespace vx::winnet

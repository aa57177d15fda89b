// The errors of the bypass router's native setup and teardown: the record
// that carries a failure code with its cause, and the "bypass:CODE" form
// the controller sees.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::winnet {

// Rides on the error ClassifyBypassNativeMutation makes; the error's text
// is the code alone and its cause is `cause`.
class BypassNativeError : public ErrorDetail {
 public:
  BypassNativeError(std::string code, Error cause) : code_(std::move(code)), cause_(cause) {}
  // A member of the code set, or "UNKNOWN".
  const std::string& code() const { return code_; }
  const Error& cause() const { return cause_; }

 private:
  std::string code_;
  Error cause_;
};

// A coded failure as the controller sees it: the text "bypass:CODE" and
// nothing wrapped, so no cause leaks past the debug line.
Error BypassCodedError(std::string_view code);

// The code of the BypassNativeError anywhere in `err` when it is a member;
// otherwise BypassFailureCode("", fallback). Either way the cause goes to
// the debug line "native bypass CODE: cause".
std::string_view BypassNativeFailureCode(const Error& err, std::string_view fallback);

// A BypassNativeError with `code` ("UNKNOWN" outside the set) and `cause`,
// made directly: for the failures no context check precedes.
Error MakeBypassNativeError(std::string_view code, const Error& cause = {});

// The context's own error once it is done, so a cancelled step never
// reports a code; otherwise a BypassNativeError with `code` ("UNKNOWN"
// outside the set) and `cause`.
Error ClassifyBypassNativeMutation(const Context& ctx, std::string_view code, const Error& cause);

}  // namespace vx::winnet

/*
 * Builds and reads the errors of a failed connect: MakeUpError attaches the code and cause as a
 * detail, which AsUpError and CodeOf find again.
 */
#include "engine/up_error.h"

#include <memory>

#include "base/context.h"

namespace vx::engine {

Error MakeUpError(std::string_view code, const Error& cause) {
  auto detail = std::make_shared<UpError>();
  detail->code = std::string(code);
  detail->err = cause;
  return WithDetail(std::move(detail), code, cause.text(), cause);
}

const UpError* AsUpError(const Error& err) { return As<UpError>(err); }

Code CodeOf(const Error& err) {
  const UpError* up = AsUpError(err);
  return up != nullptr ? up->code : Code();
}

Error CancelledError(const Error& cause) {
  // An empty cause becomes ContextCanceled(), so there is an error to wrap.
  return Wrap(cause ? cause : ContextCanceled(), kCancelledText);
}

}  // namespace vx::engine

/*
 * Carries a ConfigError through code that knows only Error. MakeConfigError stores the fields as a
 * typed detail, and AsConfigError finds them again by that type.
 */
#include "billing/config_error.h"

#include <memory>

#include "base/strcat.h"

namespace vx::billing {
namespace {

struct ConfigErrorDetail final : ErrorDetail {
  explicit ConfigErrorDetail(ConfigError f) : fields(std::move(f)) {}
  ConfigError fields;
};

}  // namespace

std::string ConfigError::Text() const {
  const std::string_view detail = safe_detail.empty() ? "unknown" : std::string_view(safe_detail);
  // Phase "invoke", domain "network", detail "http_status" and status 503 read "config
  // invoke/network: http_status (http 503)".
  if (status != 0)
    return StrCat("config ", phase, "/", domain, ": ", detail, " (http ", status, ")");
  return StrCat("config ", phase, "/", domain, ": ", detail);
}

Error MakeConfigError(ConfigError fields) {
  // Copied out before `fields` is moved into the detail; call arguments have no fixed order of
  // evaluation, so reading them in the call could find them emptied.
  std::string text = fields.Text();
  std::string code = fields.safe_detail;
  Error cause = fields.err;
  return WithDetail(std::make_shared<ConfigErrorDetail>(std::move(fields)), code, std::move(text),
                    cause);
}

// The pointer leads into the detail that the error holds, so it must not outlive it.
const ConfigError* AsConfigError(const Error& err) {
  const ConfigErrorDetail* detail = As<ConfigErrorDetail>(err);
  return detail != nullptr ? &detail->fields : nullptr;
}

}  // namespace vx::billing

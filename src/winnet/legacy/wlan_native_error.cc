/*
 * Builds the error detail for a failed WLAN step and reduces its two numbers to one exit code.
 */
#include "winnet/legacy/wlan_native_error.h"

#include <memory>

#include "base/strcat.h"

namespace vx::winnet {

int WlanHostedNetworkNativeError::NativeExitCode() const {
  // Code 5 with reason 7 gives 5; code 0 with reason 7 gives 7. Values above the int range come
  // out negative.
  return static_cast<int>(code != 0 ? code : reason);
}

Error MakeWlanHostedNetworkNativeError(std::string_view operation, std::uint32_t code,
                                       std::uint32_t reason) {
  auto detail = std::make_shared<WlanHostedNetworkNativeError>();
  detail->operation = std::string(operation);
  detail->code = code;
  detail->reason = reason;
  std::string text =
      StrCat("WLAN Hosted Network operation=", operation, " native=", code, " reason=", reason);
  return WithDetail(std::move(detail), "wlan_hosted_network", std::move(text));
}

Error HostedNetworkCallError(std::string_view operation, std::uint32_t code, std::uint32_t reason) {
  if (code == 0 && reason == 0) return {};
  return MakeWlanHostedNetworkNativeError(operation, code, reason);
}

}  // namespace vx::winnet

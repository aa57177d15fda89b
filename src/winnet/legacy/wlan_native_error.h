// The error of every WLAN step of the legacy hosted network: which step,
// what the function returned and the hosted-network reason it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::winnet {

// Operation names.
inline constexpr std::string_view kWlanOpValidateSsid = "set/validate_ssid";
inline constexpr std::string_view kWlanOpValidateKey = "set/validate_key";
inline constexpr std::string_view kWlanOpInit = "set/init";
inline constexpr std::string_view kWlanOpConnection = "set/connection";
inline constexpr std::string_view kWlanOpKey = "set/key";
inline constexpr std::string_view kWlanOpEnable = "set/enable";
inline constexpr std::string_view kWlanOpForceStart = "start/force";
inline constexpr std::string_view kWlanOpForceStop = "stop/force";
// Handle scopes; a failed open reads "<scope>/open".
inline constexpr std::string_view kWlanScopeSet = "set";
inline constexpr std::string_view kWlanScopeStart = "start";
inline constexpr std::string_view kWlanScopeStop = "stop";

// An error that knows the exit code a command result reports for it.
class NativeExitCoder : public ErrorDetail {
 public:
  virtual int NativeExitCode() const = 0;
};

struct WlanHostedNetworkNativeError final : NativeExitCoder {
  std::string operation;
  std::uint32_t code = 0;    // what the WLAN function returned
  std::uint32_t reason = 0;  // the WLAN_HOSTED_NETWORK_REASON it wrote
  // `code` when it is not 0, else `reason`.
  int NativeExitCode() const override;
};

// "WLAN Hosted Network operation=<op> native=<code> reason=<reason>".
Error MakeWlanHostedNetworkNativeError(std::string_view operation, std::uint32_t code,
                                       std::uint32_t reason);
// Empty when both are 0: a step failed when either is not.
Error HostedNetworkCallError(std::string_view operation, std::uint32_t code, std::uint32_t reason);

}  // namespace vx::winnet

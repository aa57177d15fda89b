// Every gateway operation's failure: a GatewayError with a stable code, the
// step that failed and the snapshot known then. Its text is the code alone,
// so a caller that wraps it shows only the code; the cause is reached by
// unwrapping.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "winnet/gateway/gateway_preflight.h"

namespace vx::winnet {

using GatewayErrorCode = std::string_view;

inline constexpr GatewayErrorCode kGatewayAdminRequired = "gateway_admin_required";
inline constexpr GatewayErrorCode kGatewayNoDefaultRoute = "gateway_no_default_route";
inline constexpr GatewayErrorCode kGatewayAdapterUnsupported = "gateway_adapter_unsupported";
inline constexpr GatewayErrorCode kGatewayNoPrivateIPv4 = "gateway_no_private_ipv4";
inline constexpr GatewayErrorCode kGatewayPrefixUnsupported = "gateway_prefix_unsupported";
inline constexpr GatewayErrorCode kGatewayNetworkProfileUnavailable =
    "gateway_network_profile_unavailable";
inline constexpr GatewayErrorCode kGatewayEnterpriseNetworkUnsupported =
    "gateway_enterprise_network_unsupported";
inline constexpr GatewayErrorCode kGatewayIPv6BypassRisk = "gateway_ipv6_bypass_risk";
inline constexpr GatewayErrorCode kGatewayCandidateProbeFailed = "gateway_candidate_probe_failed";
inline constexpr GatewayErrorCode kGatewayForwardingSetup = "gateway_forwarding_setup";
inline constexpr GatewayErrorCode kGatewayForwardingVerify = "gateway_forwarding_verify";
inline constexpr GatewayErrorCode kGatewayOwnershipJournal = "gateway_ownership_journal";
inline constexpr GatewayErrorCode kGatewayCleanupFailed = "gateway_cleanup_failed";

// The 34 step names a GatewayError keeps; any other is kept as "".
std::span<const std::string_view> GatewayStages();
bool IsGatewayStage(std::string_view stage);

class GatewayError final : public ErrorDetail {
 public:
  GatewayError(std::string code, std::string stage)
      : code_(std::move(code)), stage_(std::move(stage)) {}
  const std::string& code() const { return code_; }
  const std::string& stage() const { return stage_; }
  GatewayPreflight preflight() const {
    std::lock_guard lock(mu_);
    return preflight_;
  }
  // The snapshot is the one part that changes after the error is made
  // (WithGatewayPreflight), as the failing step learns more.
  void SetPreflight(const GatewayPreflight& preflight) const {
    std::lock_guard lock(mu_);
    preflight_ = preflight;
  }

 private:
  std::string code_;
  std::string stage_;
  mutable std::mutex mu_;
  mutable GatewayPreflight preflight_;
};

// `cause` may be empty.
Error NewGatewayError(GatewayErrorCode code, const Error& cause);
// The stage is kept only when it is one of GatewayStages().
Error NewGatewayStageError(GatewayErrorCode code, std::string_view stage, const Error& cause);

// `err` itself. A non-zero snapshot replaces the one on the first
// GatewayError of the chain; without one nothing changes.
Error WithGatewayPreflight(const Error& err, const GatewayPreflight& preflight);
// The first non-empty stage, depth first: an error's own before its
// cause's, joined parts in order.
std::string GatewayStageOf(const Error& err);
// The code of the first GatewayError in the chain; "" when there is none.
std::string GatewayCodeOf(const Error& err);
// The snapshot of the first GatewayError in the chain; zero when none.
GatewayPreflight GatewayPreflightOf(const Error& err);

}  // namespace vx::winnet

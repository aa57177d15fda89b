/*
 * Builds gateway errors and reads their code, stage and snapshot back out of an error chain. The
 * constructors attach a GatewayError record to an error that keeps the cause beneath it. The code
 * and snapshot readers take the first record in the chain, while the stage reader searches on past
 * records that have no stage.
 */
#include "winnet/gateway/gateway_error.h"

#include <algorithm>
#include <array>
#include <memory>

namespace vx::winnet {
namespace {

// The size is fixed at 34: one entry more does not compile, but one fewer does and leaves an empty
// name at the end, which IsGatewayStage would then accept. Change the number together with the
// list.
constexpr std::array<std::string_view, 34> kStages = {
    "validate_input",
    "adapter_inventory",
    "physical_adapter_missing",
    "physical_adapter_identity",
    "adapter_identity",
    "physical_row_read",
    "tun_row_read",
    "interface_baseline",
    "router_registry_read",
    "journal_create",
    "router_registry_write",
    "physical_forwarding_set",
    "tun_forwarding_set",
    "tun_metric_set",
    "router_registry_verify",
    "verify_input",
    "physical_forwarding_verify",
    "tun_forwarding_verify",
    "tun_metric_verify",
    "tun_adapter_missing",
    "physical_adapter_down",
    "tun_adapter_down",
    "physical_guid_mismatch",
    "tun_device_identity_probe",
    "tun_adapter_identity",
    "adapter_guid_ownership",
    "journal_load",
    "cleanup_input",
    "cleanup_adapter_identity",
    "physical_forwarding_restore",
    "tun_forwarding_restore",
    "tun_metric_restore",
    "router_registry_restore",
    "journal_remove",
};

}  // namespace

std::span<const std::string_view> GatewayStages() { return kStages; }

bool IsGatewayStage(std::string_view stage) {
  return std::find(kStages.begin(), kStages.end(), stage) != kStages.end();
}

Error NewGatewayError(GatewayErrorCode code, const Error& cause) {
  return NewGatewayStageError(code, {}, cause);
}

Error NewGatewayStageError(GatewayErrorCode code, std::string_view stage, const Error& cause) {
  // An unlisted stage is dropped silently, so a new step must be added to kStages before its name
  // shows up in errors.
  std::string kept(IsGatewayStage(stage) ? stage : std::string_view{});
  return WithDetail(std::make_shared<GatewayError>(std::string(code), std::move(kept)), code,
                    std::string(code), cause);
}

Error WithGatewayPreflight(const Error& err, const GatewayPreflight& preflight) {
  if (!err || preflight.IsZero()) return err;
  // The record is updated in place and the error itself is returned, so code, stage and cause stay
  // as they were.
  if (const GatewayError* record = As<GatewayError>(err)) record->SetPreflight(preflight);
  return err;
}

std::string GatewayStageOf(const Error& err) {
  if (!err) return {};
  // Looks at this error's own detail alone; the recursion below does the walking, which lets an
  // outer record without a stage give way to an inner one with "journal_load".
  if (const auto* record = dynamic_cast<const GatewayError*>(err.detail())) {
    if (!record->stage().empty()) return record->stage();
  }
  if (!err.parts().empty()) {
    for (const Error& part : err.parts()) {
      if (std::string stage = GatewayStageOf(part); !stage.empty()) return stage;
    }
    // For a joined error the parts decide, and its cause is not searched.
    return {};
  }
  return GatewayStageOf(err.cause());
}

std::string GatewayCodeOf(const Error& err) {
  const GatewayError* record = As<GatewayError>(err);
  return record ? record->code() : std::string();
}

GatewayPreflight GatewayPreflightOf(const Error& err) {
  const GatewayError* record = As<GatewayError>(err);
  return record ? record->preflight() : GatewayPreflight{};
}

}  // namespace vx::winnet

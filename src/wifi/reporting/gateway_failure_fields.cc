/*
 * Flattens a gateway error into telemetry fields and a short message, with text from the preflight
 * trimmed and cut to a byte limit.
 */
#include "wifi/reporting/gateway_failure_fields.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "wifi/reporting/redaction.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {
namespace {

// Trims first, so surrounding whitespace does not use up the byte limit.
std::string Bounded(std::string_view text, int max_bytes) {
  return TruncateDiagnosticUTF8(TrimSpace(text), max_bytes);
}

}  // namespace

GatewayFailureTelemetry GatewayFailureTelemetryOf(const Error& err) {
  const std::string code = winnet::GatewayCodeOf(err);
  const std::string stage = winnet::GatewayStageOf(err);
  GatewayFailureTelemetry out;
  out.fields = telemetry::Extra::object();
  // Code and stage are written even when empty, so both keys are present for any error.
  out.fields["gateway_code"] = code;
  out.fields["gateway_stage"] = stage;
  const winnet::GatewayPreflight preflight = winnet::GatewayPreflightOf(err);
  // A zero preflight adds no keys, which keeps absent data distinct from real zeros or empty text.
  if (!preflight.IsZero()) {
    out.fields["physical_if_index"] = preflight.physical_if_index;
    out.fields["physical_guid"] = Bounded(preflight.physical_guid, kGatewayAddressFieldMaxBytes);
    out.fields["local_ipv4"] = Bounded(preflight.local_ipv4, kGatewayAddressFieldMaxBytes);
    out.fields["default_gateway"] =
        Bounded(preflight.default_gateway, kGatewayAddressFieldMaxBytes);
    out.fields["prefix_length"] = preflight.prefix_length;
    out.fields["interface_kind"] = Bounded(preflight.interface_kind, kGatewayKindFieldMaxBytes);
    out.fields["network_profile"] = Bounded(preflight.network_profile, kGatewayKindFieldMaxBytes);
  }
  // The separator stays even if one side is empty.
  out.message = TruncateDiagnosticUTF8(code + "|" + stage, kGatewayFailureMessageMaxBytes);
  return out;
}

}  // namespace vx::wifi

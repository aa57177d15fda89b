/*
 * Cuts texts by code points and bounds whole events by their encoded size. The normalisers run
 * first, so the size is measured on what they leave.
 */
#include "telemetry/event_size.h"

#include "base/text.h"
#include "telemetry/metadata/metadata_normalizers.h"

namespace vx::telemetry {

std::string CutToCodePoints(std::string_view text, size_t max) {
  std::string_view head = CutCodePoints(text, max);
  // Equal sizes mean nothing was cut. Otherwise the mark comes on top of `max`: "abcd" with 3
  // becomes "abc…", four code points.
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out.append("\u2026");
  return out;
}

Event NormalizeEventSize(Event event) {
  event = NormalizeNodeTelemetryMetadata(std::move(event));
  event = NormalizeRouteSnapshotMetadata(std::move(event));
  event = NormalizeWinRTOperationMetadata(std::move(event));
  event = NormalizeForeignTunTelemetry(std::move(event));
  event = NormalizeGatewayIPv6Preflight(std::move(event));
  if (EncodeEvent(event).size() > kMaxEventJsonBytes) {
    event.extra = {{"truncated", true}};
    event.error_msg = CutToCodePoints(event.error_msg, kTruncatedErrorMsgCodePoints);
  }
  return event;
}

}  // namespace vx::telemetry

// "/traffic/ureport": one idempotent usage report.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/strcat.h"
#include "billing/client.h"
#include "billing/client_state.h"
#include "billing/service_json.h"

namespace vx::billing {
namespace {

// 1 GiB, 1,073,741,824 bytes; a report of exactly this size still passes.
constexpr int64_t kMaxReportBytes = int64_t{1} << 30;

}  // namespace

// Sends one usage report and succeeds only when the answer confirms this very report. The client,
// the token and the arguments are checked before the post, so a refusal there means that nothing
// was sent.
Result<UreportAck> Client::UreportIdempotent(const Context& ctx, std::string_view machine_id,
                                             std::string_view mode, std::string_view request_id,
                                             int64_t bytes) const {
  if (!s_) return MakeError("billing_nil_client", "ureport: nil client");
  // Held in a local, so that the emptiness test and the header below use the same token.
  const std::string token = GetToken();
  if (token.empty()) {
    return MakeError("ureport_missing_token", "ureport: missing authenticated config token");
  }
  if (machine_id.empty() || request_id.empty() || bytes < 1 || bytes > kMaxReportBytes) {
    return MakeError("ureport_invalid_request", "ureport: invalid immutable request");
  }

  PostResult answer = PostFormResponseContextWithHeaders(ctx, "/traffic/ureport",
                                                         {{"machineId", std::string(machine_id)},
                                                          {"traffic", StrCat(bytes)},
                                                          {"requestId", std::string(request_id)},
                                                          {"version", s_->version},
                                                          {"mode", std::string(mode)}},
                                                         {{"X-Engine-Telemetry-Token", token}});
  // A failure from here on does not prove that the service ignored the report, because the answer
  // may have been lost after it was counted. A repeat should therefore carry the same request_id,
  // by which the service recognises duplicates.
  if (answer.error) return answer.error;
  if (answer.status != 200) {
    return MakeError("ureport_http_status", StrCat("/traffic/ureport: http ", answer.status, ": ",
                                                   ShortBody(answer.body)));
  }

  UreportAck ack;
  Error decode_err;
  if (Result<nlohmann::json> body = ParseJson(answer.body); !body) {
    decode_err = body.error();
  } else {
    JsonObjectReader r(*body,
                       {"ok", "status", "requestId", "accepted", "acceptedTraffic", "duplicate",
                        "deduplicated", "left_traffic", "used_traffic"},
                       "", kServiceJson);
    r.OptionalBool("ok", &ack.ok);
    r.OptionalString("status", &ack.status);
    r.OptionalString("requestId", &ack.request_id);
    r.OptionalInt("accepted", &ack.accepted);
    r.OptionalInt("acceptedTraffic", &ack.accepted_traffic);
    r.OptionalBool("duplicate", &ack.duplicate);
    r.OptionalBool("deduplicated", &ack.deduplicated);
    r.OptionalInt("left_traffic", &ack.left_traffic_bytes);
    r.OptionalInt("used_traffic", &ack.used_traffic_bytes);
    decode_err = r.error();
  }
  if (decode_err) {
    return WrapCode("ureport_decode_ack", decode_err, "ureport: decode acknowledgement");
  }

  // Either key may carry the amount, and a non-zero "accepted" wins. For 500 bytes, accepted 0
  // with acceptedTraffic 500 matches; accepted 400 with acceptedTraffic 500 does not. An answer
  // with neither gives 0, which cannot match since bytes is at least 1.
  const int64_t accepted = ack.accepted != 0 ? ack.accepted : ack.accepted_traffic;
  // The duplicate flags are not tested: a report the service already had succeeds too, provided
  // its identifier and amount are echoed.
  if (!ack.ok || ack.status != "ok" || ack.request_id != request_id || accepted != bytes) {
    return MakeError("ureport_ack_mismatch", "ureport: acknowledgement mismatch");
  }
  return ack;
}

}  // namespace vx::billing

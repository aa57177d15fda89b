// "/traffic/sync": one quota sync.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/strcat.h"
#include "billing/client.h"
#include "billing/client_state.h"
#include "billing/envelope.h"
#include "billing/service_json.h"

namespace vx::billing {

// Seals the request, posts it, takes the sealed text out of the answer, deciphers it and reads the
// payload. From the status check on, each stage fails under a code of its own, so a caller can
// tell a refused request from a bad wrapper, envelope or payload.
Result<SyncResult> Client::SyncContext(const Context& ctx, std::string_view machine_id) const {
  // Must precede the first use of s_, which is the version on the next line.
  if (!s_) return MakeError("billing_nil_client", "sync: nil client");
  Result<std::string> envelope = SealedMachineRequest(machine_id, s_->version);
  if (!envelope) return envelope.error();

  PostResult answer =
      PostFormResponseContextWithHeaders(ctx, "/traffic/sync", {{"data", *envelope}});
  if (answer.error) return answer.error;
  if (answer.status != 200) {
    return MakeError("sync_http_status",
                     StrCat("/traffic/sync: http ", answer.status, ": ", ShortBody(answer.body)));
  }

  Result<std::string> data = EnvelopeField(answer.body);
  if (!data) {
    return WrapText(data.error(),
                    StrCat("sync: decode wrapper: ", data.error().text(),
                           " (body=", ShortBody(answer.body), ")"),
                    "sync_decode_wrapper");
  }

  // An answer without "data" arrives here as an empty string, not as an error. It cannot hold the
  // 32 bytes Decode needs, so it ends as "sync_decrypt".
  Result<std::string> plaintext = Decode(*data);
  if (!plaintext) return WrapCode("sync_decrypt", plaintext.error(), "sync: decrypt");

  // The deciphered answer is the service's, not ours to spread: the error
  // names the kind of fault and the length, and keeps the parser's own
  // message (which quotes what it read) as its cause only.
  SyncResult result;
  // Takes the parser's failure or the reader's, so that both are wrapped in one place below.
  Error payload_err;
  if (Result<nlohmann::json> payload = ParseJson(*plaintext); !payload) {
    payload_err = payload.error();
  } else {
    JsonObjectReader r(*payload, {"salt", "machineId", "left_traffic", "used_traffic"}, "",
                       kServiceJson);
    // A missing or null field is no error: a payload of {} succeeds with empty strings and 0 for
    // both amounts.
    r.OptionalString("salt", &result.salt);
    r.OptionalString("machineId", &result.machine_id);
    r.OptionalInt("left_traffic", &result.left_traffic_mb);
    r.OptionalInt("used_traffic", &result.used_traffic_mb);
    payload_err = r.error();
  }
  if (payload_err) {
    return WrapText(payload_err,
                    StrCat("sync: decode payload: ", FirstCode(payload_err),
                           " (payload_bytes=", plaintext->size(), ")"),
                    "sync_decode_payload");
  }
  return result;
}

}  // namespace vx::billing

#include "telemetry/funnel/funnel_batch.h"

#include <utility>

#include "base/json.h"
#include "telemetry/event_batch.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {

FunnelBatch CutFunnelBatch(FunnelQueue& waiting, std::string_view machine_id,
                           std::string_view version) {
  FunnelBatch batch;
  if (machine_id.empty() || version.empty()) return batch;
  // The envelope is the head, the events joined by commas and the tail: its
  // length with one more event is known without serialising it again.
  nlohmann::ordered_json head = nlohmann::ordered_json::object();
  head["machine_id"] = machine_id;
  head["version"] = version;
  std::string prefix = DumpJson(head);
  prefix.pop_back();  // the closing brace
  prefix.append(R"(,"events":[)");
  constexpr std::string_view kTail = "]}";

  FunnelQueue stays;
  std::string joined;
  for (QueuedFunnelEvent& record : waiting) {
    if (batch.sent.size() < kMaxBatch && record.machine_id == machine_id &&
        record.version == version) {
      const std::string encoded = DumpJson(FunnelEventJson(record.event));
      const size_t with =
          prefix.size() + joined.size() + (joined.empty() ? 0 : 1) + encoded.size() + kTail.size();
      if (with < kBatchBodyLimit) {
        if (!joined.empty()) joined.push_back(',');
        joined.append(encoded);
        batch.sent.push_back(std::move(record));
        continue;
      }
    }
    stays.push_back(std::move(record));
  }
  waiting = std::move(stays);
  if (!batch.sent.empty()) batch.body = prefix + joined + std::string(kTail);
  return batch;
}

}  // namespace vx::telemetry

#include "telemetry/event_batch.h"

#include <utility>

#include "telemetry/event_size.h"

namespace vx::telemetry {
namespace {

constexpr std::string_view kBodyHead = R"({"events":[)";
constexpr std::string_view kBodyTail = "]}";

}  // namespace

Batch CutBatch(std::deque<Event>& waiting, std::string_view machine_id, std::string_view version) {
  Batch batch;
  std::deque<Event> stays;
  // The body is the head, the encodings joined by commas, and the tail: its
  // length with one more event is known without encoding it again.
  std::string joined;
  for (Event& e : waiting) {
    const bool candidate = batch.sent.size() < kMaxBatch && !machine_id.empty() &&
                           !version.empty() && e.machine_id == machine_id && e.version == version;
    if (candidate) {
      const std::string encoded = EncodeEvent(NormalizeEventSize(e));
      const size_t with = kBodyHead.size() + joined.size() + (joined.empty() ? 0 : 1) +
                          encoded.size() + kBodyTail.size();
      if (with < kBatchBodyLimit) {
        if (!joined.empty()) joined.push_back(',');
        joined.append(encoded);
        batch.sent.push_back(std::move(e));
        continue;
      }
    }
    stays.push_back(std::move(e));
  }
  waiting = std::move(stays);
  if (!batch.sent.empty()) {
    batch.body.reserve(kBodyHead.size() + joined.size() + kBodyTail.size());
    batch.body.append(kBodyHead).append(joined).append(kBodyTail);
  }
  return batch;
}

}  // namespace vx::telemetry

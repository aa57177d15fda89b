// Cutting one upload batch from the funnel send queue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "telemetry/funnel/funnel_event.h"

namespace vx::telemetry {

struct FunnelBatch {
  std::vector<QueuedFunnelEvent> sent;  // oldest first
  // {"machine_id","version","events":[...]}; empty for an empty batch.
  std::string body;
};

// Walks `waiting` oldest first and takes each record of this machine and
// version (both non-empty) while the batch holds fewer than kMaxBatch and
// its envelope stays below kBatchBodyLimit bytes. A record that does not
// fit stays behind without ending the walk. What is not taken stays in
// `waiting`, in order.
FunnelBatch CutFunnelBatch(FunnelQueue& waiting, std::string_view machine_id,
                           std::string_view version);

}  // namespace vx::telemetry

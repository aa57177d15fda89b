// Cutting one upload batch from the waiting engine events.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/event_record.h"

namespace vx::telemetry {

// Upload bodies stay below this many bytes.
inline constexpr size_t kBatchBodyLimit = 196608;

struct Batch {
  std::vector<Event> sent;  // the events as they wait, oldest first
  std::string body;         // {"events":[...]} of their bounded copies
};

// Walks `waiting` oldest first and takes each event of this machine and
// version (both non-empty) while the batch holds fewer than kMaxBatch and
// its body, with the event's NormalizeEventSize copy, stays below
// kBatchBodyLimit. An event that does not fit stays behind without ending
// the walk, so a smaller later one can still join. What is not taken stays
// in `waiting`, in order. An empty batch has an empty body.
Batch CutBatch(std::deque<Event>& waiting, std::string_view machine_id, std::string_view version);

}  // namespace vx::telemetry

// The extra fields of the engine's node events: a probe event of node
// selection, and a selection that found no usable node.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "engine/node_selection.h"
#include "telemetry/event.h"

namespace vx::engine {

// At most this many candidates are listed in a no-usable-node event.
inline constexpr size_t kMaxReportedCandidates = 32;

// node_hash and rank always; the others only when set (queued_ms for a
// "node_probe_udp" step with an exec_state, 0 included).
telemetry::Extra NodeProbeExtra(const ProbeEvent& event);

// config_generation_id, candidate_count, node_candidates (the first 32)
// and, past 32, candidates_truncated; an empty object when `err` holds no
// NoUsableNodeError.
telemetry::Extra NoUsableNodeExtra(const Error& err);

}  // namespace vx::engine

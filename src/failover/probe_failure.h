// How failed probes are named and sorted: the classes of failure, the
// error of a failed selection with its sentinel, and the local API's
// non-200 answers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "failover/probe_types.h"

namespace vx::failover {

// The sentinel every failed selection wraps: "no selector member passed
// both HTTP and UDP readiness probes".
const Error& NoUsableNode();
// "invalid delay response": a delay answer that does not decode or is not
// positive.
const Error& InvalidDelayResponse();
// "invalid NTP response".
const Error& InvalidNtpResponse();

// Rides on the error of a failed selection; its text is the cause's.
struct NoUsableNodeError final : ErrorDetail {
  std::string config_generation_id;
  std::vector<CandidateOutcome> candidates;  // none when the members were not read
};
// The selection error: `cause` (which wraps NoUsableNode()) with the record.
Error MakeNoUsableNodeError(const Error& cause, std::string config_generation_id,
                            std::vector<CandidateOutcome> candidates);

// A non-200 answer of the local API to a GET: "clash GET status <n>".
struct ClashApiStatusError final : ErrorDetail {
  int status = 0;
  std::string failure_class;
};
Error MakeClashApiStatusError(int status, std::string failure_class);

// The class of a delay answer's body: "timeout", "tls", "dns" or
// "proxy_return", by the words it holds.
std::string ClassifyProbeResponse(std::string_view body);
// The class of a failed delay test in a selection.
std::string ClassifyHttpProbeFailure(const Error& err);
// The class of an error code ("http_failed" → "proxy_return", ...).
std::string NormalizeProbeFailure(std::string_view code);

// A context deadline or the socket's own time-out anywhere in the chain.
bool IsDeadline(const Error& err);

}  // namespace vx::failover

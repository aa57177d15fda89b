// One prepared configuration: made by a connect's preparation, consumed
// exactly once by the dataplane start (Take) or dropped (Discard).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "engine/endpoint_set.h"
#include "engine/node_selection.h"
#include "engine/run_context.h"

namespace vx::engine {

class Engine;

using ReplayTokens = std::map<std::string, std::string>;

// What Take hands over (the endpoints stay readable on the Prepared).
struct PreparedSnapshot {
  uint64_t epoch = 0;
  Context ctx;
  RunHandle cancel;  // ends ctx
  std::string config;
  int schema_version = 0;
  ConfigMetadata failover_config;
  ReplayTokens replay_tokens;
  std::string clash_api;

  // Empties everything but epoch and cancel.
  void Clear();
};

struct PreparedContents {
  const Engine* owner = nullptr;
  uint64_t epoch = 0;
  RunHandle run;  // the preparation's context and its cancel
  std::string config;
  int schema_version = 0;
  EndpointSet endpoints;
  ConfigMetadata failover_config;
  ReplayTokens replay_tokens;
  std::string clash_api;
};

class Prepared {
 public:
  explicit Prepared(PreparedContents contents);
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  // Once: "prepared engine configuration already consumed" afterwards;
  // "prepared engine configuration belongs to another engine" for another
  // engine (nothing changes then).
  Result<PreparedSnapshot> Take(const Engine* engine);
  // Marks it consumed and drops its contents; does not cancel its context
  // (the callers do).
  void Discard();

  // The resolved proxy servers; readable after Take too.
  engine::EndpointSet EndpointSet() const;

 private:
  mutable std::mutex mu_;
  bool consumed_ = false;
  PreparedContents c_;
};

// Take of `prepared`; "prepared engine configuration is nil" when absent.
Result<PreparedSnapshot> TakePrepared(const std::shared_ptr<Prepared>& prepared,
                                      const Engine* engine);

}  // namespace vx::engine

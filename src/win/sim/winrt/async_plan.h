// How an asynchronous operation of the machine goes: its planned outcome,
// when it was made and cancelled, and where that puts it at a given moment
// of the machine clock. A pure function, so an operation kept in a state
// file (the tethering start) and one kept in memory agree.
#pragma once

#include <cstdint>
#include <optional>

#include "win/sim/winrt/winrt_testing.h"
#include "win/winrt.h"

namespace vx::win::sim {

struct AsyncPlan {
  AsyncOutcomeKind kind = AsyncOutcomeKind::kComplete;
  std::int64_t delay_ms = 0;
  HRESULT error_code = 0;
};

struct AsyncTimeline {
  AsyncPlan plan;
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> cancel_ms;
};

struct AsyncProgress {
  AsyncStatus status = Started;
  // What get_ErrorCode answers.
  HRESULT error_code = S_OK;
};

// Where the operation stands at `now_ms` (steady clock).
AsyncProgress EvaluateAsync(const AsyncTimeline& timeline, std::int64_t now_ms);

// Text forms for state files ("complete", "until_cancelled", ...).
const char* AsyncKindName(AsyncOutcomeKind kind);
// Throws on a name it does not know, for the loader to report.
AsyncOutcomeKind AsyncKindFromName(const std::string& name);

}  // namespace vx::win::sim

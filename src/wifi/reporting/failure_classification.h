// The failure vocabulary of a connect attempt: every failure code with its
// class, whether a retry can help and the action the user is offered;
// every step name an attempt passes through with its funnel step and
// whether the safe failure status may show it; and the functions that turn
// a failure into one classification. The only list of these words: every
// other place refers to it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::wifi {

struct FailureCodeRow {
  std::string_view code;
  std::string_view failure_class;
  int retryable = 0;  // 0 or 1, sent as a number
  std::string_view next_action;
};

struct AttemptStepRow {
  std::string_view step;
  std::string_view funnel_step;
  // The safe failure status passes this step through.
  bool safe = false;
};

inline constexpr std::string_view kUnknownCode = "unknown";
inline constexpr std::string_view kUnknownFunnelStep = "unknown";

// The 111 codes ("unknown" among them), the 43 steps, the 13 funnel steps.
std::span<const FailureCodeRow> FailureCodeTable();
std::span<const AttemptStepRow> AttemptStepTable();
std::span<const std::string_view> FunnelSteps();

// The row of `code` (exact bytes), or null.
const FailureCodeRow* FindFailureCode(std::string_view code);
const AttemptStepRow* FindAttemptStep(std::string_view step);

struct FailureClassification {
  std::string code;
  std::string failure_class;
  int retryable = 0;
  std::string next_action;

  friend bool operator==(const FailureClassification&, const FailureClassification&) = default;
};

// A listed code (other than "unknown") classifies as itself; otherwise a
// step with a code of its own, then the funnel step's default code, then
// "unknown". A code outside the set never comes back.
FailureClassification ClassifyFunnelFailure(std::string_view code, std::string_view step);

// One of the 13 funnel steps; "unknown" for any step not mapped.
std::string_view CanonicalFunnelStep(std::string_view step);

// The failure code of a legacy attempt's error chain (preflight, preheal
// or hosted-network start failure); "" when it holds none.
using LegacyFailureCodeFunc = std::function<std::string(const Error& err)>;

// The code to classify, never empty: the status error code, then the
// codes of a gateway, foreign-TUN, physical-underlay, legacy, engine and
// modern backend error in the chain, then the step, then "unknown".
// `legacy_code` may be empty (no controller).
std::string FunnelFailureInputCode(std::string_view status_code, const Error& err,
                                   std::string_view step, const LegacyFailureCodeFunc& legacy_code);

// An input code worth sending beside an "unknown" classification: 1 to 64
// characters of lower-case ASCII letters, digits and underscores, and not
// "unknown" itself.
bool SafeOriginalFailureCode(std::string_view code);

}  // namespace vx::wifi

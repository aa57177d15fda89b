// The funnel catalogue: every funnel event name, the attribute keys each
// may and must carry, and the value set or integer range of each key. An
// event that does not fit it is refused when emitted and dropped before
// upload. The control API validates the page's UI events against the first
// kUIEventRows rows of the same table.
//
// Validation is a pure function of the name and the attribute map, safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "telemetry/funnel/funnel_attributes.h"

namespace vx::telemetry {

// A check of one attribute value.
using FunnelValueCheck = std::function<bool(const nlohmann::json&)>;
using FunnelChecks = std::map<std::string, FunnelValueCheck, std::less<>>;

// Refusal texts (they name neither the key nor the value).
inline constexpr std::string_view kUnsupportedFunnelEvent = "unsupported funnel event";
inline constexpr std::string_view kFunnelAttributeCountMismatch = "funnel attribute count mismatch";
inline constexpr std::string_view kInvalidRequiredFunnelAttribute =
    "invalid required funnel attribute";
inline constexpr std::string_view kInvalidOptionalFunnelAttribute =
    "invalid optional funnel attribute";
inline constexpr std::string_view kFunnelAttributesNotObject =
    "funnel attributes must be an object";

// Error codes of the refusals, in the same order.
inline constexpr std::string_view kFunnelEventCode = "funnel_event";
inline constexpr std::string_view kFunnelCountCode = "funnel_attribute_count";
inline constexpr std::string_view kFunnelRequiredCode = "funnel_required_attribute";
inline constexpr std::string_view kFunnelOptionalCode = "funnel_optional_attribute";

// The value as a signed 64-bit integer: integers (unsigned ones up to
// 2^63-1) and doubles that are exact integers within range. Booleans,
// texts and everything else are not integers.
std::optional<int64_t> FunnelInt64(const nlohmann::json& value);

// Value checks: a text member of `members` (exact, case-sensitive); an
// integer within [min, max]; an integer equal to one of `members`.
FunnelValueCheck FunnelEnum(std::initializer_list<std::string_view> members);
FunnelValueCheck FunnelInteger(int64_t min, int64_t max);
FunnelValueCheck FunnelIntegerSet(std::initializer_list<int64_t> members);

// The named value sets; each accepts only a text member.
bool FunnelFailureCode(const nlohmann::json& value);
bool FunnelFailureClass(const nlohmann::json& value);
bool FunnelNextAction(const nlohmann::json& value);
bool FunnelScreen(const nlohmann::json& value);
bool FunnelLeftBucket(const nlohmann::json& value);
bool FunnelRechargeContext(const nlohmann::json& value);
bool FunnelUptimeBucket(const nlohmann::json& value);
bool FunnelStep(const nlohmann::json& value);
bool FunnelDeviceSource(const nlohmann::json& value);

// The 111 failure codes, in their fixed order.
std::span<const std::string_view> FunnelFailureCodes();

enum class FunnelAttempt { kForbidden, kRequired, kOptional };

struct FunnelRow {
  std::string name;
  FunnelAttempt attempt = FunnelAttempt::kRequired;
  bool device_hash = false;  // device events must carry one, others must not
  FunnelChecks required;
  FunnelChecks optional;
  // "compatibility_preflight" only: the required keys when `result` is the
  // text "ok" (then `required` is the "fail" form).
  std::optional<FunnelChecks> required_when_ok;
};

// The catalogue, rows in their fixed order; the first kUIEventRows are the
// UI events.
inline constexpr size_t kFunnelCatalogueRows = 29;
inline constexpr size_t kUIEventRows = 18;
std::span<const FunnelRow> FunnelCatalogue();
// The row of `name`, or null.
const FunnelRow* FindFunnelRow(std::string_view name);

// Event classes.
bool IsAppFunnelEvent(std::string_view name);              // app_started, app_exited
bool IsAttemptBoundFunnelEvent(std::string_view name);     // must carry an attempt
bool IsAttemptOptionalFunnelEvent(std::string_view name);  // may carry one
bool IsDeviceFunnelEvent(std::string_view name);           // must carry a device hash
bool AllowsChargeJourney(std::string_view name);           // the two recharge events

// Ok when `attrs` (null: absent, like an empty map) holds every key of
// `required`, no key outside `required` and `optional` (null: none), and
// only values that pass their key's check. The count is checked first.
Error ValidateFunnelAttrs(const FunnelAttributes& attrs, const FunnelChecks& required,
                          const FunnelChecks* optional);

// Ok when `name` is in the catalogue and `attrs` fits its row.
Error ValidateFunnelAttributes(std::string_view name, const FunnelAttributes& attrs);

}  // namespace vx::telemetry

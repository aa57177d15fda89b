// The trace of one tethering start (or of a start refused before it was
// issued) and of the clean-up after it. The platform fills what it saw
// before and how the start ended, the backend fills the defaults, and the
// hotspot controller adds the clean-up and reports it, in the key names and
// omission rules of ToJson.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modernhotspot/enums.h"

namespace vx::modernhotspot {

// What was seen before the start.
struct WinRTOperationPre {
  OperationalState tethering_state;
  ProfileSource profile_source;
  int64_t profile_match_count = 0;
  int64_t profile_candidate_count = 0;
  // Wi-Fi adapters that matched.
  int64_t adapter_match_count = 0;
  RadioState radio_state;
  // "unspecified", "allowed", "denied_by_user", "denied_by_system",
  // "unknown" or "unknown_<n>".
  std::string wifi_access;
  Capability capability;
  TetheringBand requested_band;
  // The band read back after configuration.
  TetheringBand band_readback;
  // The connection-sharing service: "running", "stopped", "start_pending",
  // "stop_pending" or "unknown".
  std::string ics_state;
  // The tethering state was in transition before the start.
  bool concurrent_operation = false;
  std::string driver_provider;
  std::string driver_version;
  // YYYY-MM-DD.
  std::string driver_date;
  int64_t driver_problem_code = 0;
  // Never rendered.
  bool driver_problem_code_known = false;

  friend bool operator==(const WinRTOperationPre&, const WinRTOperationPre&) = default;
};

// How the start ended.
struct WinRTOperationResult {
  WinRTStatus status;
  // The status as a number; -1 when none was obtained.
  int32_t status_code = 0;
  NativeFailureFamily hresult_family;
  // The HRESULT as an unsigned 32-bit value.
  int64_t native_code = 0;
  // Never rendered.
  bool native_code_present = false;
  AdditionalErrorClass additional_error_class;
  int64_t async_elapsed_ms = 0;
  bool timed_out = false;
  bool cancelled = false;
  OperationFailureLayer failure_layer;
  // The recovery action decided for this status.
  WinRTAction action;

  friend bool operator==(const WinRTOperationResult&, const WinRTOperationResult&) = default;
};

// What the clean-up did.
struct WinRTOperationCleanup {
  OperationalState tethering_pre_state;
  OperationalState tethering_post_state;
  // A hotspot found already on was proven to be this attempt's.
  bool owned_by_us = false;
  std::vector<CleanupStep> stop_steps;
  bool radio_changed = false;
  bool adapter_changed = false;
  std::vector<ResidualKind> residual;

  friend bool operator==(const WinRTOperationCleanup&, const WinRTOperationCleanup&) = default;
};

struct WinRTOperationTrace {
  // The generation of the attempt; 0 means there is no trace.
  uint64_t operation_generation = 0;
  WinRTOperationPre pre;
  WinRTOperationResult result;
  WinRTOperationCleanup cleanup;

  friend bool operator==(const WinRTOperationTrace&, const WinRTOperationTrace&) = default;
};

// A copy with lists of its own (a C++ copy already is one; the name is the
// one every caller uses, so a later change of the record's lists to shared
// storage keeps this promise in one place).
WinRTOperationTrace CloneWinRTOperationTrace(const WinRTOperationTrace& trace);

// The trace's JSON object: keys in declaration order, the driver fields
// left out when empty or 0, the native code when 0; the two "known" and
// "present" flags are never rendered.
nlohmann::ordered_json ToJson(const WinRTOperationTrace& trace);

}  // namespace vx::modernhotspot

// The work of the legacy IPv6 helper: the hotspot's TCP/IPv6 binding set
// back to what a bypass journal of an earlier version recorded, and read
// back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "winnet/helpers/native_helper_phases.h"
#include "winnet/ipv6_binding.h"

namespace vx::winnet {

// What the restore needs of the bypass journal.
struct BypassJournalIPv6 {
  int version = 0;
  bool hotspot_ipv6_managed = false;
  std::string hotspot_guid;
  bool hotspot_ipv6_old = false;
};

// The steps the restore is made of; the defaults reach the bypass journal
// and the INetCfg bindings.
struct LegacyIPv6RestoreSteps {
  // No journal: nullopt.
  std::function<Result<std::optional<BypassJournalIPv6>>()> load_journal;
  std::function<Error(const Context&, std::string_view guid, bool enabled)> set_binding =
      SetIPv6BindingEnabledNative;
  std::function<Result<IPv6BindingState>(const Context&, std::string_view guid)> read_binding =
      ReadIPv6BindingStateNative;
};
LegacyIPv6RestoreSteps DefaultLegacyIPv6RestoreSteps();

// Phase "journal" is the caller's; this sets "write" and "verify". Only a
// journal of version 3, or one marked hotspot_ipv6_managed, asks for it.
Error RestoreLegacyBypassIPv6Direct(const PhaseSetter& set_phase);
Error RestoreLegacyBypassIPv6Direct(const PhaseSetter& set_phase,
                                    const LegacyIPv6RestoreSteps& steps);

}  // namespace vx::winnet

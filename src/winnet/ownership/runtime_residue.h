// What a crashed or failed legacy attempt left behind, undone as far as the
// journals prove it the program's own: sharing on the recorded pair, the
// bypass router from its journal, the hosted network once proven the owned
// one; the ownership journal removed only after all of it. The decisions
// take their Windows steps as function values, so each is table-tested.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "winnet/journals/runtime_ownership_journal.h"

namespace vx::winnet {

// The hosted network as read without changing anything: "active",
// "inactive", "unavailable" or "unknown".
using HostedReadOnlyState = std::string;

// What the full mode's inspection of a journal left at hotspot_starting
// finds: the hosted state and one conflict probe's evidence.
struct HotspotStartingObservation {
  HostedReadOnlyState hosted;
  bool active_sharing = false;
  bool udp67_owner_present = false;
  int hosted_adapters = 0;
  int gateway_addresses = 0;
  int firewall_rules = 0;
};

using StartingInspection = std::function<Result<HotspotStartingObservation>()>;
using HostedStateRead = std::function<Result<HostedReadOnlyState>()>;
using JournalClear = std::function<Error()>;

// The verdict on a journal left at hotspot_starting: "hosted_active",
// "residue_present", "proven_inactive" or "hosted_unknown".
std::string HotspotStartingVerdict(const HotspotStartingObservation& o);

// Full mode: the journal is cleared only when the hosted network is not
// running and nothing an attempt would leave is present.
Error RecoverHotspotStartingIntent(const StartingInspection& inspect, const JournalClear& clear);
// Owned-only mode: cleared unless the hosted network is active.
Error RecoverOwnedStartingIntent(const HostedStateRead& state, const JournalClear& clear);

// Proves, then stops, then (after a failed stop) reads the state again.
using HotspotStopProof = std::function<Result<HostedReadOnlyState>()>;
using HotspotStop = std::function<Error()>;
Error StopOwnedHotspotIdempotent(const HotspotStopProof& prove, const HotspotStop& stop,
                                 const HostedStateRead& state);

// The user's reset forgets a journal left at hotspot_starting, after which
// no attempt may stop the hosted network that start left running, and
// every pre-heal refuses it as foreign. So a hosted network found active
// and configured with the SSID that journal was written for is stopped
// first. Any other journal, state or SSID, or one that cannot be read,
// changes nothing; only a failed stop is an error.
using HostedSsidRead = std::function<Result<std::string>()>;
Error StopHotspotLeftStarting(const std::optional<RuntimeOwnershipJournal>& journal,
                              const HostedStateRead& state, const HostedSsidRead& ssid,
                              const HotspotStop& stop);
// Over the machine: the journal on disk, the WLAN API, the forced stop.
Error StopHotspotLeftStarting();

// The hosted state read through the WLAN API ("Hosted Network state
// unknown: <cause>" when it cannot be told).
Result<HostedReadOnlyState> ReadHostedStateReadOnly();
// For "active": exactly one up hosted network adapter, with `index`;
// "active Hosted Network does not match exact ownership (count=N)"
// otherwise. The other states come back as they are.
Result<HostedReadOnlyState> ProveOwnedHotspotForStop(std::uint32_t hotspot_if_index);

}  // namespace vx::winnet

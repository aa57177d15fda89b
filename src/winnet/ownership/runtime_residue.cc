/*
 * Decides when a leftover hosted network may be stopped and when a journal at hotspot_starting may
 * be cleared. The deciding functions receive their reads, stop and clear as callables; the
 * functions at the end supply the real state read and ownership proof. Control runs from evidence
 * to action: a failed read or proof returns before anything is stopped or cleared.
 */
#include "winnet/ownership/runtime_residue.h"

#include "base/strcat.h"
#include "base/text.h"
#include "winnet/adapter.h"
#include "winnet/legacy/hosted_network_query.h"
#include "winnet/legacy/legacy_hosted_network.h"
#include "winnet/text_forms.h"

namespace vx::winnet {
namespace {

// "unknown" is not settled, so uncertainty never passes for a stopped network.
bool Settled(const HostedReadOnlyState& s) {
  return s == kHostedStatusInactive || s == kHostedStatusUnavailable;
}

}  // namespace

std::string HotspotStartingVerdict(const HotspotStartingObservation& o) {
  // The order matters: leftovers are weighed only once the network is known not to run. Inactive
  // with one firewall rule gives "residue_present"; an unknown state gives "hosted_unknown"
  // whatever else was found.
  if (o.hosted == kHostedStatusActive) return "hosted_active";
  if (!Settled(o.hosted)) return "hosted_unknown";
  // Active sharing is no evidence of this attempt.
  if (o.udp67_owner_present || o.hosted_adapters > 0 || o.gateway_addresses > 0 ||
      o.firewall_rules > 0) {
    return "residue_present";
  }
  return "proven_inactive";
}

Error RecoverHotspotStartingIntent(const StartingInspection& inspect, const JournalClear& clear) {
  auto observed = inspect();
  if (!observed.ok()) {
    return Wrap(observed.error(), "hotspot_starting read-only recovery failed; journal retained");
  }
  std::string verdict = HotspotStartingVerdict(*observed);
  if (verdict == "proven_inactive") return clear();
  return MakeError(StrCat("hotspot_starting ownership unproven; journal retained: ", verdict));
}

Error RecoverOwnedStartingIntent(const HostedStateRead& state, const JournalClear& clear) {
  auto hosted = state();
  if (!hosted.ok()) return hosted.error();
  // Only this state blocks the clear. Leftover addresses or firewall rules are not looked at in
  // this mode.
  if (*hosted == kHostedStatusActive) {
    return MakeError("hotspot_starting ownership unresolved: Hosted Network active");
  }
  return clear();
}

Error StopOwnedHotspotIdempotent(const HotspotStopProof& prove, const HotspotStop& stop,
                                 const HostedStateRead& state) {
  auto proven = prove();
  if (!proven.ok()) return Wrap(proven.error(), "hotspot ownership proof failed");
  // Nothing is left to stop, so a repeated cleanup succeeds without calling stop.
  if (Settled(*proven)) return {};
  Error stopped = stop();
  if (!stopped) return {};
  // The network may have gone down although stop reported an error, so the state reached decides.
  // If it is still active, the message ends "(post_state=active post_err=<nil>)".
  auto after = state();
  if (after.ok() && Settled(*after)) return {};
  return WrapText(
      stopped, StrCat("stop hotspot failed: ", stopped.text(),
                      " (post_state=", after.ok() ? *after : std::string(),
                      " post_err=", after.ok() ? std::string("<nil>") : after.error().text(), ")"));
}

Error StopHotspotLeftStarting(const std::optional<RuntimeOwnershipJournal>& journal,
                              const HostedStateRead& state, const HostedSsidRead& ssid,
                              const HotspotStop& stop) {
  if (!journal || journal->stage != kOwnershipHotspotStarting) return {};
  auto hosted = state();
  if (!hosted.ok() || *hosted != kHostedStatusActive) return {};
  auto configured = ssid();
  // The SSID ties the running network to this journal; without an exact match it may belong to
  // someone else and is left alone.
  if (!configured.ok() || *configured != journal->ssid) return {};
  return Wrap(stop(), "停止 hotspot_starting 遗留的热点");
}

Error StopHotspotLeftStarting() {
  LoadedRuntimeOwnershipJournal loaded = LoadRuntimeOwnershipJournal();
  if (loaded.error) return {};
  return StopHotspotLeftStarting(loaded.journal, ReadHostedStateReadOnly,
                                 QueryHostedNetworkSsidReadOnly, StopHostednetwork);
}

Result<HostedReadOnlyState> ReadHostedStateReadOnly() {
  WLANProfileQuery query = QueryLegacyWLANProfileReadOnly();
  if (query.error) return Wrap(query.error, "Hosted Network state unknown");
  const std::string& status = query.profile.hosted_network_status;
  if (status == kHostedStatusActive || Settled(status)) return status;
  // Any other status becomes an error, so callers receive one of three known states or a failure.
  return Wrap(MakeError(StrCat("unexpected Hosted Network status ", QuoteText(status))),
              "Hosted Network state unknown");
}

Result<HostedReadOnlyState> ProveOwnedHotspotForStop(std::uint32_t hotspot_if_index) {
  auto hosted = ReadHostedStateReadOnly();
  if (!hosted.ok()) return hosted;
  if (Settled(*hosted)) return hosted;
  auto adapters = ListAdapters();
  if (!adapters.ok()) return adapters.error();
  int count = 0;
  bool same = false;
  for (const Adapter& a : *adapters) {
    if (!a.up || !IsHostedNetworkAdapter(a)) continue;
    ++count;
    // This keeps the answer for the last adapter counted, which is enough because only a count of
    // 1 is accepted. With two adapters up the proof fails even if one has the recorded index.
    same = a.index == hotspot_if_index;
  }
  if (count == 1 && same) return hosted;
  return MakeError(
      StrCat("active Hosted Network does not match exact ownership (count=", count, ")"));
}

}  // namespace vx::winnet

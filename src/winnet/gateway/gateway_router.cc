/*
 * Switches IPv4 routing on for the physical and the TUN interface and takes it back later, with a
 * stored journal as the link between the two. Enable proves the adapters, reads the old values,
 * stores them in the journal, and only then changes settings and verifies them. It undoes nothing
 * itself when a step fails: the journal it leaves is what a stop or a recovery works from. Both of
 * those load the journal and go through DisableGatewayRouterJournal, which restores each setting
 * and then moves the journal on.
 */
#include "winnet/gateway/gateway_router.h"

#include <chrono>
#include <string>
#include <vector>

#include "winnet/gateway/gateway_error.h"
#include "winnet/gateway/gateway_router_adapters.h"
#include "winnet/gateway/gateway_router_settings.h"
#include "winnet/ipv4/ipv4_interface.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {
namespace {

// `first` (when there is one) and the text, joined.
Error Joined(const Error& first, std::string_view text) {
  return Join({first, MakeError(std::string(text))});
}

Error SetupFailed(std::string_view stage, const Error& cause) {
  return NewGatewayStageError(kGatewayForwardingSetup, stage, cause);
}

Error VerifyFailed(std::string_view stage, const Error& cause) {
  return NewGatewayStageError(kGatewayForwardingVerify, stage, cause);
}

// Enable refuses bytes above 1 before it journals them, so no odd value is flattened to true on
// its way into the record.
bool Flag(win::BOOLEAN value) { return value != 0; }

// Each undo failure with the step it belongs to; the first one's step
// names the whole.
class UndoFailures {
 public:
  // A null error is ignored, so each restore's result can be passed in without a test. If the TUN
  // forwarding and the registry restore both fail, the stage is "tun_forwarding_restore" and both
  // errors are joined as the cause.
  void Add(std::string_view stage, const Error& err) {
    if (!err) return;
    if (stage_.empty()) stage_ = std::string(stage);
    errors_.push_back(err);
  }
  bool empty() const { return errors_.empty(); }
  // Meant for a set that is not empty; without a failure the stage name would be blank.
  Error Result() const {
    return NewGatewayStageError(kGatewayCleanupFailed, stage_, Join(errors_));
  }

 private:
  std::string stage_;
  std::vector<Error> errors_;
};

Error CleanupFailed(std::string_view stage, const Error& cause) {
  return NewGatewayStageError(kGatewayCleanupFailed, stage, cause);
}

}  // namespace

Error EnableGatewayRouter(const Context& ctx, const GatewayPreflight& preflight,
                          std::uint32_t tun_index, const GatewayAdapterLister& list_adapters) {
  Error invalid = preflight.Validate();
  // One index for both roles would make a single interface both ends of the route, so it is
  // refused before anything is read or journaled.
  if (invalid || tun_index == 0 || tun_index == preflight.physical_if_index) {
    return SetupFailed("validate_input", Joined(invalid, "invalid indices"));
  }
  if (Error err = ctx.Err()) return err;
  GatewayAdapterCheck check = GatewaySetupAdapters(list_adapters(), tun_index, preflight);
  if (check.error) return SetupFailed(check.stage, check.error);
  // Both names refer into `check`, which therefore has to live as long as they are used.
  const Adapter& physical = check.adapters.physical;
  const Adapter& tun = check.adapters.tun;

  // The baseline has to be read before the first change. Read later, it would record the router's
  // own settings as the old ones, and the undo would then keep them.
  auto physical_row = GetIPv4InterfaceEntryNative(physical.index);
  if (!physical_row.ok()) return SetupFailed("physical_row_read", physical_row.error());
  auto tun_row = GetIPv4InterfaceEntryNative(tun.index);
  if (!tun_row.ok()) return SetupFailed("tun_row_read", tun_row.error());
  // The journal holds these as booleans, so a byte such as 2 could not be put back as it was. The
  // physical row's automatic metric is not tested, because it is neither changed nor journaled.
  if (physical_row->ForwardingEnabled > 1 || tun_row->ForwardingEnabled > 1 ||
      tun_row->UseAutomaticMetric > 1) {
    return SetupFailed("interface_baseline", MakeError("invalid interface baseline"));
  }
  auto router = ReadGatewayIPEnableRouter();
  if (!router.ok()) return SetupFailed("router_registry_read", router.error());

  // One clock reading serves both the cleanup identity and the journal's created_at, so the two
  // agree.
  const auto now = std::chrono::system_clock::now();
  auto identity = NewTunCleanupIdentity(now);
  if (!identity.ok()) return NewGatewayError(kGatewayOwnershipJournal, identity.error());
  GatewayRouterJournal journal{.version = kGatewayRouterJournalVersion,
                               .stage = std::string(kGatewayStagePrepared),
                               .physical_if_index = physical.index,
                               .physical_guid = physical.guid,
                               .tun_if_index = tun.index,
                               .tun_guid = tun.guid,
                               .cleanup_generation = identity->generation,
                               .cleanup_attempt_id = identity->attempt_id,
                               .physical_forward_old = Flag(physical_row->ForwardingEnabled),
                               .tun_forward_old = Flag(tun_row->ForwardingEnabled),
                               .tun_metric_old = tun_row->Metric,
                               .tun_automatic_old = Flag(tun_row->UseAutomaticMetric),
                               .ip_enable_router_present = router->present,
                               .ip_enable_router_old = router->value,
                               .created_at = now};
  // This must come before the first write: if the process died between a change and its record,
  // the old values would be lost. When the journal cannot be created, no setting has been touched
  // yet.
  if (Error err = CreateGatewayRouterJournal(journal)) {
    return NewGatewayStageError(kGatewayOwnershipJournal, "journal_create", err);
  }
  // From here on the journal stays "prepared" whatever happens: the
  // teardown or the next recovery undoes what was done.
  if (Error err = ctx.Err()) return err;

  if (Error err = WriteGatewayIPEnableRouter(1)) return SetupFailed("router_registry_write", err);
  // The value is read again before any interface is touched, so a write that did not take effect
  // stops the setup here. A failed read adds its own error to the text; a wrong or absent value
  // gives the text alone.
  auto back = ReadGatewayIPEnableRouter();
  if (!back.ok() || !back->present || back->value != 1) {
    return VerifyFailed("router_registry_verify", Joined(back.ok() ? Error() : back.error(),
                                                         "IPEnableRouter readback mismatch"));
  }
  if (Error err = SetIPv4InterfaceForwardingNative(physical.index, true)) {
    return SetupFailed("physical_forwarding_set", err);
  }
  if (Error err = SetIPv4InterfaceForwardingNative(tun.index, true)) {
    return SetupFailed("tun_forwarding_set", err);
  }
  // `false` turns the automatic metric off, since Windows would otherwise work out the metric by
  // itself and the fixed one would not hold.
  if (Error err = SetIPv4InterfaceMetricNative(tun.index, false, kGatewayTunMetric)) {
    return SetupFailed("tun_metric_set", err);
  }
  // Enable succeeds only if the complete readback does, including a second look at the adapters,
  // which may have gone down since the first.
  return VerifyGatewayRouter(ctx, preflight, tun_index, list_adapters);
}

// Changes no setting, so it can be repeated while the router runs. The adapters are listed afresh
// and must pass the same proofs as at setup: a TUN that went down fails here even when its
// forwarding and metric are still right.
Error VerifyGatewayRouter(const Context& ctx, const GatewayPreflight& preflight,
                          std::uint32_t tun_index, const GatewayAdapterLister& list_adapters) {
  if (Error err = ctx.Err()) return err;
  Error invalid = preflight.Validate();
  if (invalid || tun_index == 0) {
    return VerifyFailed("verify_input", Joined(invalid, "invalid verification input"));
  }
  GatewayAdapterCheck check = GatewaySetupAdapters(list_adapters(), tun_index, preflight);
  if (check.error) return VerifyFailed(check.stage, check.error);

  auto physical_row = GetIPv4InterfaceEntryNative(check.adapters.physical.index);
  // Either a failed read or a cleared flag ends here. Joined puts the read error first when there
  // is one and otherwise gives only the text.
  if (!physical_row.ok() || physical_row->ForwardingEnabled == 0) {
    return VerifyFailed("physical_forwarding_verify",
                        Joined(physical_row.ok() ? Error() : physical_row.error(),
                               "physical forwarding is disabled"));
  }
  auto tun_row = GetIPv4InterfaceEntryNative(check.adapters.tun.index);
  if (!tun_row.ok() || tun_row->ForwardingEnabled == 0) {
    return VerifyFailed("tun_forwarding_verify", Joined(tun_row.ok() ? Error() : tun_row.error(),
                                                        "TUN forwarding is disabled"));
  }
  // Both parts are needed: the right number with the automatic metric on could change at any time.
  if (tun_row->UseAutomaticMetric != 0 || tun_row->Metric != kGatewayTunMetric) {
    return VerifyFailed("tun_metric_verify", MakeError("TUN metric mismatch"));
  }
  auto router = ReadGatewayIPEnableRouter();
  if (!router.ok() || !router->present || router->value != 1) {
    return VerifyFailed("router_registry_verify",
                        Joined(router.ok() ? Error() : router.error(), "IPEnableRouter mismatch"));
  }
  // A deadline that passed during the checks fails the verification even though each check
  // succeeded.
  return ctx.Err();
}

// Works in three parts: prove which adapters the journal means, restore every setting that can be
// reached, and move the journal on only if nothing failed. A failure in the first part returns
// before any setting is changed.
Error DisableGatewayRouterJournal(const Context& ctx, const GatewayRouterJournal& j,
                                  const GatewayAdapterLister& list_adapters) {
  if (Error err = ValidateGatewayRouterJournal(j)) return CleanupFailed("cleanup_input", err);
  // At this stage the router's settings have already been restored, so a repeated stop or recovery
  // succeeds without touching them.
  if (j.stage == kGatewayStageTunCleanupPending) return {};
  auto listed = list_adapters();
  if (!listed.ok()) return CleanupFailed("cleanup_adapter_identity", listed.error());
  GatewayTeardownAdapter physical =
      ResolveGatewayTeardownAdapter(*listed, j.physical_if_index, j.physical_guid, false);
  GatewayTeardownAdapter tun =
      ResolveGatewayTeardownAdapter(*listed, j.tun_if_index, j.tun_guid, true);
  // A physical adapter that was unplugged does not hold back what needs
  // no adapter; one whose identity changed holds back everything.
  if (!tun.resolved || !(physical.present || physical.gone)) {
    return CleanupFailed("cleanup_adapter_identity",
                         MakeError("gateway teardown adapter identity unavailable or changed"));
  }
  // The lookup by GUID checked only the TUN's names; this asks the device list as well. A TUN that
  // is gone has no settings left to restore and needs no proof.
  if (tun.present) {
    auto owned = GatewayOwnedTunAdapterIdentityMatches(tun.adapter);
    if (!owned.ok() || !*owned) {
      return CleanupFailed("cleanup_adapter_identity",
                           Joined(owned.ok() ? Error() : owned.error(),
                                  "gateway teardown TUN ownership proof failed"));
    }
  }

  // Failures are gathered and not returned at once, so one failed restore does not keep the later
  // ones from running.
  UndoFailures failures;
  if (physical.present) {
    failures.Add("physical_forwarding_restore",
                 Wrap(RestoreGatewayForwarding(physical.adapter.index, j.physical_forward_old),
                      "restore physical forwarding"));
  } else {
    // Counted as a failure so that the journal stays: its old forwarding value is still needed
    // should the adapter come back.
    failures.Add("cleanup_adapter_identity", MakeError("gateway physical adapter is unavailable"));
  }
  // There is no counterpart to the branch above: a missing TUN adds no failure, so its absence
  // alone does not hold the journal back.
  if (tun.present) {
    failures.Add("tun_forwarding_restore",
                 Wrap(RestoreGatewayForwarding(tun.adapter.index, j.tun_forward_old),
                      "restore TUN forwarding"));
    failures.Add(
        "tun_metric_restore",
        Wrap(RestoreGatewayTunMetric(tun.adapter.index, j.tun_automatic_old, j.tun_metric_old),
             "restore TUN metric"));
  }
  failures.Add(
      "router_registry_restore",
      Wrap(RestoreGatewayIPEnableRouter(j.ip_enable_router_present, j.ip_enable_router_old),
           "restore IPEnableRouter"));
  // An undo that completed is kept even when it ended past the deadline:
  // reporting it as failed would leave the journal claiming changes that
  // are already gone.
  if (!failures.empty()) {
    // Added last, so an expired deadline joins the causes while the stage remains that of the
    // first failed restore.
    failures.Add("cleanup_input", ctx.Err());
    return failures.Result();
  }

  // If this write fails, the settings are already restored. A retry finds each value as it was
  // before, skips the writes and comes back to this step, provided nobody changed the values in
  // between.
  Error written;
  if (j.version == kGatewayRouterJournalVersion) {
    GatewayRouterJournal pending = j;
    pending.stage = std::string(kGatewayStageTunCleanupPending);
    written = ReplaceGatewayRouterJournal(pending);
  } else {
    written = RemoveGatewayRouterJournal();
  }
  return written ? CleanupFailed("journal_remove", written) : Error();
}

Error DisableGatewayRouter(std::uint32_t physical_index, std::uint32_t tun_index,
                           SteadyDuration limit, const GatewayAdapterLister& list_adapters) {
  LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
  if (loaded.error) return CleanupFailed("journal_load", loaded.error);
  if (!loaded.journal) return {};
  // The indexes only confirm that the caller means the journaled gateway; a mismatch returns
  // before any adapter is looked up. The adapters themselves are then found by GUID.
  if (loaded.journal->physical_if_index != physical_index ||
      loaded.journal->tun_if_index != tun_index) {
    return CleanupFailed("cleanup_input",
                         MakeError("gateway teardown indices do not match journal"));
  }
  // Its own bound: the caller's deadline must not cut an undo short.
  auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
  return DisableGatewayRouterJournal(ctx, *loaded.journal, list_adapters);
}

// Needs no indexes from the caller, since the journal holds them together with the GUIDs that
// settle the match.
Error RecoverGatewayRouter(SteadyDuration limit, const GatewayAdapterLister& list_adapters) {
  LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
  if (loaded.error) return CleanupFailed("journal_load", loaded.error);
  if (!loaded.journal) return {};
  auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
  return DisableGatewayRouterJournal(ctx, *loaded.journal, list_adapters);
}

}  // namespace vx::winnet

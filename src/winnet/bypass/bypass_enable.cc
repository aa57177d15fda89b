// The bypass router's enable on the manager: its journal made once per
// process under the manager's lock, then the native setup and the DHCP
// firewall rule.
#include <chrono>

#include "base/strcat.h"
#include "winnet/bypass/bypass_codes.h"
#include "winnet/bypass/bypass_error.h"
#include "winnet/bypass/bypass_verify.h"
#include "winnet/debug_line.h"
#include "winnet/firewall/dhcp_firewall_rule.h"
#include "winnet/ipv4/ip_enable_router.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/manager.h"
#include "winnet/ownership/runtime_ownership.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {
namespace {

// The stage counts as well as the indices: a journal the teardown has moved to its cleanup-pending
// stage no longer matches, even for the same two interfaces.
bool SameAttempt(const BypassJournal& j, std::uint32_t hotspot_index, std::uint32_t tun_index) {
  return j.stage == kBypassStagePrepared && j.hotspot_if_index == hotspot_index &&
         j.tun_if_index == tun_index;
}

}  // namespace

// Works in two phases. Under the lock it makes the journal, or checks that the one in force
// belongs to this attempt; after the lock it changes the system. The journal must come first,
// because the teardown restores from the old values in it. This function undoes nothing itself
// when a later step fails: the journal stays for DisableBypassRouter, and a retry with the same
// two indices reuses it, keeping the first baseline instead of reading one from half-changed
// interfaces.
Error WinManager::EnableBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                            std::uint32_t tun_index) {
  if (hotspot_index == 0 || tun_index == 0 || hotspot_index == tun_index) {
    return BypassCodedError(kBypassInvalidIndices);
  }
  if (Error err = RequireRuntimeHotspotOwnership(hotspot_index)) return err;
  {
    // Held from the check of the flag to the creation of the journal, so two enables at once
    // cannot both take a baseline. It is released before the native setup.
    std::lock_guard lock(mu_);
    if (ip_router_saved_) {
      // The journal of an earlier enable stays in force only while it is
      // this attempt's and not yet torn down; one retired meanwhile (the
      // TUN cleanup removed it) no longer holds this process back.
      LoadedBypassJournal loaded = LoadBypassJournal();
      if (loaded.error) return BypassCodedError(kBypassOwnershipJournal);
      if (!loaded.journal) {
        // With the flag cleared, the block below runs in this same call and takes a new baseline.
        ip_router_saved_ = false;
        ip_router_old_ = 0;
      } else if (!SameAttempt(*loaded.journal, hotspot_index, tun_index)) {
        return BypassCodedError(kBypassOwnershipJournal);
      }
    }
    if (!ip_router_saved_) {
      // A value that is there but cannot be read must not be journaled as
      // 0: the teardown would switch routing off for good.
      auto router = ReadIPEnableRouterChecked();
      if (!router.ok()) return router.error();
      // Must be read before any setting changes: these forwarding and metric values are what the
      // journal records as the old state.
      auto baseline = ReadBypassBaseline(ctx, hotspot_index, tun_index, options_.bypass_timings);
      if (!baseline.ok()) return baseline.error();
      const auto now = std::chrono::system_clock::now();
      auto identity = NewTunCleanupIdentity(now);
      if (!identity.ok()) return Wrap(identity.error(), "生成旁路 TUN ownership");
      // An absent IPEnableRouter is recorded as 0, so the teardown writes 0 back. The GUIDs are
      // stored beside the indices so that later steps can tell the same adapter from another one
      // that has taken over its index.
      BypassJournal journal{.version = kBypassJournalVersion,
                            .stage = std::string(kBypassStagePrepared),
                            .ip_enable_router_old = router->present ? router->value : 0,
                            .hotspot_if_index = hotspot_index,
                            .tun_if_index = tun_index,
                            .hotspot_guid = baseline->hotspot_guid,
                            .tun_guid = baseline->tun_guid,
                            .cleanup_generation = identity->generation,
                            .cleanup_attempt_id = identity->attempt_id,
                            .hotspot_forward_old = baseline->hotspot_forward,
                            .tun_forward_old = baseline->tun_forward,
                            .tun_metric_old = baseline->tun_metric,
                            .tun_automatic_metric_old = baseline->tun_automatic_metric,
                            .created_at = now};
      if (Error err = CreateBypassJournal(journal)) {
        return Wrap(err, "保存旁路路由恢复 journal");
      }
      // Set only once the journal is stored; after a failed creation the flag stays false and the
      // next call starts again from the baseline.
      ip_router_saved_ = true;
      ip_router_old_ = journal.ip_enable_router_old;
    }
  }

  // Read again because the lock is no longer held and a teardown may have retired the journal
  // meanwhile. The stored journal decides, not the flag, and its GUIDs are the ones handed to the
  // setup.
  LoadedBypassJournal loaded = LoadBypassJournal();
  if (loaded.error || !loaded.journal || !SameAttempt(*loaded.journal, hotspot_index, tun_index)) {
    return BypassCodedError(kBypassOwnershipJournal);
  }
  // A failure here goes to the debug line only, and the setup below still runs.
  if (Error err = SetIPEnableRouter(1)) Dbg("setIPEnableRouter(1): ", err.text());

  // The conditional yields a temporary, and binding it to this const reference keeps it alive
  // until the function returns.
  const GatewayBindableProbe& bindable = options_.gateway_bindable
                                             ? options_.gateway_bindable
                                             : GatewayBindableProbe(ProbeGatewayBindableNative);
  if (Error err =
          SetupBypassRouterNative(ctx, hotspot_index, tun_index, loaded.journal->hotspot_guid,
                                  loaded.journal->tun_guid, options_.bypass_timings, bindable)) {
    // Checked before the code is formed, so a cancelled setup returns the context's error and not
    // a bypass code.
    if (ctx.Done()) return ctx.Err();
    return BypassCodedError(BypassNativeFailureCode(err, kBypassSetupExec));
  }
  // Comes last, so a DHCP_FIREWALL failure means the native setup has already been applied and
  // still needs the teardown.
  if (Error err = ReplaceVXDHCPFirewallRuleNative(ctx, options_.helper_timings)) {
    if (ctx.Done()) return ctx.Err();
    Dbg("replace vx-dhcp firewall rule: ", err.text());
    return BypassCodedError(kBypassDhcpFirewall);
  }
  return {};
}

Error WinManager::VerifyBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                            std::uint32_t tun_index) {
  // The namespace must be spelled out: the bare name would find this member first, and it would
  // call itself without end.
  return winnet::VerifyBypassRouterContext(ctx, hotspot_index, tun_index);
}

Error WinManager::VerifyDestinationRouteContext(const Context& ctx, std::string_view destination,
                                                std::uint32_t tun_index) {
  // Qualified for the same reason as the call above.
  return winnet::VerifyDestinationRouteContext(ctx, destination, tun_index);
}

}  // namespace vx::winnet

/*
 * Turns the hotspot and TUN adapters into a router in two phases. The baseline reader polls until
 * both adapters are up and returns their old forwarding and metric values with their GUIDs. Setup
 * then takes those GUIDs and changes forwarding, metric, address and route in that order, proving
 * before each group of writes that the two indices still belong to the same adapters. Every step
 * is read back, and the first failure ends the run with that step's code, leaving the earlier
 * changes in place. The baseline must therefore be read before setup runs, or the old values are
 * lost.
 */
#include "winnet/bypass/bypass_setup.h"

#include <vector>

#include "base/text.h"
#include "base/ticker.h"
#include "win/errors.h"
#include "winnet/adapter.h"
#include "winnet/bypass/bypass_codes.h"
#include "winnet/bypass/bypass_error.h"
#include "winnet/bypass/bypass_predicates.h"
#include "winnet/ipv4/ipv4_addresses.h"
#include "winnet/ipv4/ipv4_interface.h"
#include "winnet/ipv4/ipv4_routes.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

// The result points into `adapters` and is valid only while that vector lives; null when no
// adapter has the index.
const Adapter* WithIndex(const std::vector<Adapter>& adapters, std::uint32_t index) {
  for (const Adapter& a : adapters) {
    if (a.index == index) return &a;
  }
  return nullptr;
}

std::string AdapterText(const Adapter& a) { return a.friendly_name + " " + a.description; }

// BOOLEAN is a whole byte, so a row could hold 2 or 255. Such a value is told apart here instead
// of being read as true.
bool IsFlag(win::BOOLEAN b) { return b == 0 || b == 1; }

// One output row per input row, in the same order, so a size test on the result is a test on the
// interface's address count.
std::vector<BypassIPv4AddressRow> ContractRows(const std::vector<NativeBypassIPv4Address>& rows) {
  std::vector<BypassIPv4AddressRow> out;
  out.reserve(rows.size());
  for (const NativeBypassIPv4Address& r : rows) out.push_back(BypassIPv4AddressContractRow(r));
  return out;
}

}  // namespace

// Separates what may still change from what will not. A missing or down adapter, a failed listing
// and an unreadable row lead to another round, while wrong indices, a wrong hotspot adapter and
// bad row values return at once.
Result<BypassBaseline> ReadBypassBaselineNative(const Context& ctx, std::uint32_t hotspot_index,
                                                std::uint32_t tun_index,
                                                const BypassTimings& timings) {
  if (hotspot_index == 0 || tun_index == 0 || hotspot_index == tun_index) {
    return MakeBypassNativeError(kBypassInvalidIndices);
  }
  for (int round = 0; round < kBypassRounds; ++round) {
    if (ctx.Done()) return ctx.Err();
    auto adapters = ListAdapters();
    if (adapters.ok()) {
      const Adapter* hs = WithIndex(*adapters, hotspot_index);
      const Adapter* tun = WithIndex(*adapters, tun_index);
      // Tested before the up state, so a wrong adapter is reported immediately instead of after
      // the full wait. A hotspot not listed yet just costs a round.
      if (hs != nullptr && !IsHostedNetworkAdapter(*hs))
        return MakeBypassNativeError(kBypassReadyIdentity);
      if (hs != nullptr && tun != nullptr && hs->up && tun->up) {
        auto hs_row = GetIPv4InterfaceEntryNative(hotspot_index);
        auto tun_row = GetIPv4InterfaceEntryNative(tun_index);
        if (hs_row.ok() && tun_row.ok()) {
          // The hotspot's automatic-metric flag is not tested because the baseline does not record
          // it; setup leaves that metric alone.
          if (!IsFlag(hs_row->ForwardingEnabled) || !IsFlag(tun_row->ForwardingEnabled) ||
              !IsFlag(tun_row->UseAutomaticMetric) || !ValidOwnershipGUIDs(hs->guid, tun->guid)) {
            return MakeBypassNativeError(kBypassBaselineInvalid);
          }
          // The metric is recorded even when it is automatic; the flag beside it says whether the
          // number was a fixed setting.
          return BypassBaseline{.hotspot_forward = hs_row->ForwardingEnabled == 1,
                                .tun_forward = tun_row->ForwardingEnabled == 1,
                                .tun_metric = tun_row->Metric,
                                .tun_automatic_metric = tun_row->UseAutomaticMetric == 1,
                                .hotspot_guid = hs->guid,
                                .tun_guid = tun->guid};
        }
      }
    }
    // Also runs after the last round, so with the defaults the timeout comes after 32 x 250 ms = 8
    // s of sleep plus the time spent in the calls.
    if (Error err = SleepFor(ctx, timings.poll)) return err;
  }
  return MakeBypassNativeError(kBypassReadyTimeout);
}

Result<BypassBaseline> ReadBypassBaseline(const Context& ctx, std::uint32_t hotspot_index,
                                          std::uint32_t tun_index, const BypassTimings& timings) {
  auto baseline = ReadBypassBaselineNative(ctx, hotspot_index, tun_index, timings);
  if (baseline.ok()) return baseline;
  // Comes before the code is chosen, so a cancelled caller gets the context's error and not a
  // BASELINE_INVALID that says nothing about the adapters.
  if (ctx.Done()) return ctx.Err();
  return BypassCodedError(BypassNativeFailureCode(baseline.error(), kBypassBaselineInvalid));
}

// Lists the adapters afresh on every call. An interface index is not a lasting identity, so a
// listing from an earlier step would prove nothing about the next write.
Error AssertBypassMutationOwnershipNative(const Context& ctx, std::uint32_t hotspot_index,
                                          std::uint32_t tun_index, std::string_view hotspot_guid,
                                          std::string_view tun_guid) {
  if (ctx.Done()) return ctx.Err();
  auto adapters = ListAdapters();
  if (!adapters.ok()) return adapters.error();
  const Adapter* hs = WithIndex(*adapters, hotspot_index);
  const Adapter* tun = WithIndex(*adapters, tun_index);
  if (hs != nullptr && tun != nullptr) {
    const std::string hotspot_text = AdapterText(*hs);
    if (BypassMutationIdentityMatches({.expected_hotspot_guid = hotspot_guid,
                                       .current_hotspot_guid = hs->guid,
                                       .hotspot_text = hotspot_text,
                                       .expected_tun_guid = tun_guid,
                                       .hotspot_up = hs->up,
                                       .current_tun_guid = tun->guid,
                                       .tun_up = tun->up,
                                       .require_up = true})) {
      return {};
    }
  }
  return MakeError("owned adapters do not match");
}

// The GUIDs are the ones recorded in the baseline. Nothing is rolled back here: on an error the
// steps already done stay done, and undoing them takes the journal.
Error SetupBypassRouterNative(const Context& ctx, std::uint32_t hs, std::uint32_t tun,
                              std::string_view hs_guid, std::string_view tun_guid,
                              const BypassTimings& timings, const GatewayBindableProbe& bindable) {
  if (hs == 0 || tun == 0 || hs == tun) return MakeBypassNativeError(kBypassInvalidIndices);
  if (!ValidOwnershipGUIDs(hs_guid, tun_guid))
    return MakeBypassNativeError(kBypassOwnershipAdapter);
  auto fail = [&](std::string_view code, const Error& cause) {
    return ClassifyBypassNativeMutation(ctx, code, cause);
  };
  auto assert_owned = [&] {
    return AssertBypassMutationOwnershipNative(ctx, hs, tun, hs_guid, tun_guid);
  };

  // Forwarding on the hotspot, then on the TUN.
  for (auto [index, cmd, verify] :
       {std::tuple{hs, kBypassHsForwardCmd, kBypassHsForwardVerify},
        std::tuple{tun, kBypassTunForwardCmd, kBypassTunForwardVerify}}) {
    // Inside the loop, so the TUN's write gets its own proof after the hotspot's write and
    // read-back have taken their time.
    if (Error err = assert_owned()) return fail(kBypassOwnershipAdapter, err);
    if (Error err = SetIPv4InterfaceForwardingNative(index, true)) return fail(cmd, err);
    // A successful set is not taken as proof; the row is read again and must show forwarding on.
    auto row = GetIPv4InterfaceEntryNative(index);
    if (!row.ok()) return fail(verify, row.error());
    if (row->ForwardingEnabled == 0) return fail(verify, MakeError("forwarding still off"));
  }

  // The TUN's fixed metric.
  if (Error err = assert_owned()) return fail(kBypassOwnershipAdapter, err);
  if (Error err = SetIPv4InterfaceMetricNative(tun, false, 1))
    return fail(kBypassTunMetricCmd, err);
  auto tun_row = GetIPv4InterfaceEntryNative(tun);
  if (!tun_row.ok()) return fail(kBypassTunMetricVerify, tun_row.error());
  // Both parts are needed: an automatic metric that happens to be 1 could change later, so it
  // fails too.
  if (tun_row->UseAutomaticMetric != 0 || tun_row->Metric != 1) {
    return fail(kBypassTunMetricVerify, MakeError("metric is not 1"));
  }

  // 192.168.137.1/24 the hotspot's only IPv4 address.
  if (Error err = assert_owned()) return fail(kBypassOwnershipAdapter, err);
  auto addresses = ReadBypassIPv4AddressesNative(ctx, hs);
  if (!addresses.ok()) return fail(kBypassHsIPv4ClearCmd, addresses.error());
  if (!BypassHotspotIPv4FinalReady(ContractRows(*addresses))) {
    for (const NativeBypassIPv4Address& row : *addresses) {
      if (ctx.Done()) return ctx.Err();
      if (Error err = DeleteBypassIPv4AddressNative(row)) return fail(kBypassHsIPv4ClearCmd, err);
    }
    // The gateway address is created only on an interface read back as empty, since one leftover
    // row would keep the exactly-one-row test below from passing.
    auto left = ReadBypassIPv4AddressesNative(ctx, hs);
    if (!left.ok()) return fail(kBypassHsIPv4ClearVerify, left.error());
    if (!left->empty()) return fail(kBypassHsIPv4ClearVerify, MakeError("addresses remain"));
    // Proven a second time within this step, because the deletes and the second read lie between
    // the first proof and this write.
    if (Error err = assert_owned()) return fail(kBypassOwnershipAdapter, err);
    if (Error err = CreateBypassGatewayAddressNative(hs)) return fail(kBypassHsIPv4AddCmd, err);
  }

  // Until it is final and bindable: at most 32 rounds within the deadline.
  {
    // The sleeps add up to 8 s by default, so the 12 s deadline leaves about 4 s for the reads and
    // bind probes; slow calls can make it end the wait before the 32 rounds do.
    auto [wait_ctx, cancel] = WithTimeout(ctx, timings.address_deadline);
    bool ready = false;
    for (int round = 0; round < kBypassRounds && !ready; ++round) {
      auto rows = ReadBypassIPv4AddressesNative(wait_ctx, hs);
      if (!rows.ok()) return fail(kBypassHsIPv4AddVerify, rows.error());
      std::vector<BypassIPv4AddressRow> contract = ContractRows(*rows);
      // Another machine already answers for the address, so polling on cannot help and the wait
      // ends with its own code.
      if (contract.size() == 1 && contract[0].dad_state == "Duplicate") {
        return MakeBypassNativeError(kBypassHsIPv4DadDuplicate);
      }
      // The probe runs only once the row itself fits. It holds setup back until a socket can
      // really use the address.
      if (BypassHotspotIPv4FinalReady(contract) && bindable()) {
        ready = true;
        break;
      }
      // A wait cut short returns the context's error without a bypass code, whether the caller or
      // the address deadline ended it.
      if (Error err = SleepFor(wait_ctx, timings.poll)) return err;
    }
    if (!ready) return fail(kBypassHsIPv4AddVerify, MakeError("address not ready"));
  }

  // The on-link route, never taken from another interface.
  auto routes = BypassHotspotRouteStateNative(ctx, hs);
  if (!routes.ok()) return fail(kBypassHsIPv4AddVerify, routes.error());
  // Only a missing route is created. One that exists on another interface skips this block, is
  // left untouched and fails the test at the end.
  if (routes->count == 0) {
    if (Error err = assert_owned()) return fail(kBypassOwnershipAdapter, err);
    // Windows adds the on-link route by itself when an address appears, so it can turn up between
    // the count and this call. The new read below decides whether it is the right one.
    if (Error err = CreateBypassHotspotRouteNative(hs);
        err && !IsWin32(err, win::ERROR_OBJECT_ALREADY_EXISTS)) {
      return fail(kBypassHsIPv4AddCmd, err);
    }
    routes = BypassHotspotRouteStateNative(ctx, hs);
    if (!routes.ok()) return fail(kBypassHsIPv4AddVerify, routes.error());
  }
  // Returns the context's state instead of plain success, so a run cancelled during the last step
  // is not reported as done.
  if (routes->count > 0 && routes->all_on_hotspot) return ctx.Err();
  return MakeBypassNativeError(kBypassHsIPv4AddVerify);
}

}  // namespace vx::winnet

/*
 * Runs the adapter search with no wanted GUID through RunMTA and reduces its outcome to a count
 * and an access name.
 */
#include "modernhotspot/winrt/wifi_inventory.h"

#include "modernhotspot/winrt/mta_runner.h"
#include "modernhotspot/winrt/name_tables.h"
#include "modernhotspot/winrt/wifi_discovery.h"

namespace vx::modernhotspot::winrt {

Result<WiFiInventory> InspectWiFiAdapters(const Context& ctx, const Timing& timing) {
  MtaResult<WiFiInventory> found = RunMTA<WiFiInventory>(
      ctx,
      [timing](const Context& c) {
        MtaResult<WiFiInventory> r;
        ActivationRetryStats stats;
        ExactWiFiAdapter search = FindExactWiFiAdapter(c, timing, std::nullopt, &stats);
        // The adapter references are dropped here, inside the function RunMTA is given; only the
        // count, the access name and the error leave it.
        search.chosen.Release();
        r.err = search.err;
        r.value = {search.match_count, ClosedWiFiAccessName(search.access)};
        return r;
      },
      timing.runner_grace);
  if (found.err) return found.err;
  return std::move(found.value);
}

}  // namespace vx::modernhotspot::winrt

// The TUN adapter a dataplane start is about to create, journaled before
// it exists: a killed engine leaves an adapter that the journal proves the
// product's own, so the next start's cleanup may remove it.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "base/result.h"
#include "engine/proxy_instance.h"
#include "proxyengine/options.h"
#include "win/guid.h"
#include "winnet/journals/tun_adapter_journal.h"

namespace vx::engine {

struct TunAdapterClaim {
  winnet::TunAdapterJournal journal;
  win::GUID guid;
};

// The first inbound of type "tun", which every mode has one of; null
// when there is none.
proxyengine::InboundOptions* FirstTunInbound(proxyengine::Options& options);

// A fresh GUID and cleanup identity made at `now`, written create-only and
// private to SYSTEM and Administrators. A journal a dead run left fails
// with the code winnet::kTunJournalExists and is left for the stale-TUN
// cleanup.
Result<TunAdapterClaim> ClaimTunAdapter(std::chrono::system_clock::time_point now);

// Once nothing of the claim's instance runs: removes the journal while it
// still holds this claim and no listed adapter has its GUID; otherwise
// (another claim, an adapter left, a listing or load that failed) it stays
// for the stale-TUN cleanup.
void ReleaseTunAdapterClaim(const TunAdapterClaim& claim);

// `instance`, whose Close releases the claim after the instance closed.
std::shared_ptr<ProxyInstance> WithTunClaim(std::shared_ptr<ProxyInstance> instance,
                                            TunAdapterClaim claim);

}  // namespace vx::engine

/*
 * Journals a TUN adapter's GUID and cleanup identity before the adapter exists, and takes the
 * journal away after the instance that used it has closed. ClaimTunAdapter writes the journal and
 * returns the claim; WithTunClaim ties that claim to an instance, so that its Close leads to
 * ReleaseTunAdapterClaim. The stored journal is the shared state, and a release removes it only
 * when its fingerprint matches the claim's own.
 */
#include "engine/tun_claim.h"

#include <utility>

#include "winnet/adapter.h"
#include "winnet/network_guid.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::engine {
namespace {

class ClaimedInstance final : public ProxyInstance {
 public:
  ClaimedInstance(std::shared_ptr<ProxyInstance> instance, TunAdapterClaim claim)
      : instance_(std::move(instance)), claim_(std::move(claim)) {}
  Error Start() override { return instance_->Start(); }
  Error Close() override {
    Error err = instance_->Close();
    // This follows the inner Close because an adapter that is still listed keeps the journal in
    // place. It runs after a failed Close too, and the caller gets Close's error whatever the
    // release did.
    ReleaseTunAdapterClaim(claim_);
    return err;
  }

 private:
  std::shared_ptr<ProxyInstance> instance_;
  TunAdapterClaim claim_;
};

bool AdapterListed(const std::string& guid) {
  auto adapters = winnet::ListAdapters();
  // Unknown counts as there: the journal is the cleanup's only proof.
  if (!adapters.ok()) return true;
  for (const winnet::Adapter& a : *adapters) {
    if (winnet::NormalizeNetworkGUID(a.guid) == guid) return true;
  }
  return false;
}

}  // namespace

proxyengine::InboundOptions* FirstTunInbound(proxyengine::Options& options) {
  for (proxyengine::InboundOptions& in : options.inbounds) {
    if (in.type == "tun") return &in;
  }
  return nullptr;
}

Result<TunAdapterClaim> ClaimTunAdapter(std::chrono::system_clock::time_point now) {
  auto guid = winnet::NewTunAdapterGUID();
  if (!guid.ok()) return guid.error();
  auto identity = winnet::NewTunCleanupIdentity(now);
  if (!identity.ok()) return identity.error();
  TunAdapterClaim claim{.journal = {.version = winnet::kTunAdapterJournalVersion,
                                    .tun_guid = winnet::NetworkGUIDText(*guid),
                                    .cleanup_generation = identity->generation,
                                    .cleanup_attempt_id = identity->attempt_id,
                                    .created_at = now},
                        .guid = *guid};
  // Written last, with both identifiers in hand, so a failure to make either one returns before
  // any journal is written.
  if (Error err = winnet::CreateTunAdapterJournal(claim.journal)) return err;
  return claim;
}

void ReleaseTunAdapterClaim(const TunAdapterClaim& claim) {
  winnet::LoadedTunAdapterJournal loaded = winnet::LoadTunAdapterJournal();
  if (loaded.error || !loaded.journal) return;
  // RemoveTunAdapterJournal takes no claim, so whose journal it is has to be settled here first.
  if (loaded.journal->CleanupAuthority().Fingerprint() !=
      claim.journal.CleanupAuthority().Fingerprint()) {
    return;
  }
  // Both sides are compared in normalized form: the journal's text here, each adapter's GUID in
  // AdapterListed.
  if (AdapterListed(winnet::NormalizeNetworkGUID(claim.journal.tun_guid))) return;
  (void)winnet::RemoveTunAdapterJournal();
}

std::shared_ptr<ProxyInstance> WithTunClaim(std::shared_ptr<ProxyInstance> instance,
                                            TunAdapterClaim claim) {
  return std::make_shared<ClaimedInstance>(std::move(instance), std::move(claim));
}

}  // namespace vx::engine

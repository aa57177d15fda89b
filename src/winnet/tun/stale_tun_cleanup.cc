#include "winnet/tun/stale_tun_cleanup.h"

#include <string>

#include "base/text.h"
#include "winnet/network_guid.h"
#include "winnet/tun/owned_tun.h"
#include "winnet/tun/stale_tun_decision.h"
#include "winnet/tun/stale_tun_devices.h"
#include "winnet/tun/stale_tun_error.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {
namespace {

std::vector<std::string> IdentityOf(const Adapter& a) { return {a.friendly_name, a.description}; }

std::vector<Adapter> Matched(const std::vector<Adapter>& adapters, std::string_view marker) {
  std::vector<Adapter> out;
  for (const Adapter& a : adapters) {
    if (OwnedTunDeviceIdentityMatches(marker, IdentityOf(a))) out.push_back(a);
  }
  return out;
}

StaleTunCleanup Refuse(ForeignTunCode code, std::vector<Adapter> adapters, const Error& cause) {
  Error err = ForeignTunCleanupError(code, adapters, cause);
  return {.adapters = std::move(adapters), .error = std::move(err)};
}

struct PostCheckResult {
  bool clean = false;
  Error cause;  // the count's error, else the listing's
};

// Nothing of the owned device may be left: not among the devices, not in
// the adapter list.
PostCheckResult PostCheck(std::string_view marker, std::string_view owned_guid) {
  auto exact = CountTunDevicesSetupAPI(marker, owned_guid);
  if (!exact.ok()) return {.cause = exact.error()};
  auto listed = ListAdapters();
  if (!listed.ok()) return {.cause = listed.error()};
  int left = *exact;
  for (const Adapter& a : *listed) {
    if (OwnedTunDeviceExactIdentityMatches(marker, owned_guid, IdentityOf(a), a.guid)) ++left;
  }
  return {.clean = left == 0};
}

}  // namespace

const Error& UnsupportedTunCleanupMarker() {
  static const Error err = MakeError("unsupported tun cleanup marker");
  return err;
}

StaleTunCleanup CleanupStaleTun(std::string_view marker_text, const StaleTunSteps& steps) {
  const std::string_view marker = TrimSpace(marker_text);
  if (!EqualFoldAscii(marker, kTunNameMarker)) return {.error = UnsupportedTunCleanupMarker()};

  auto adapters = ListAdapters();
  if (!adapters.ok()) return {.error = adapters.error()};
  std::vector<Adapter> matched = Matched(*adapters, marker);

  auto candidates = CountTunDeviceCandidatesSetupAPI(marker);
  if (!candidates.ok()) {
    // The report still counts what the adapter list showed.
    return {.error =
                ForeignTunCleanupError(ForeignTunCode::kOwnerUnknown, matched, candidates.error())};
  }

  TunCleanupAuthority authority;
  Error load_error;
  if (auto loaded = LoadTunCleanupAuthority(); loaded.ok()) {
    authority = *loaded;
  } else if (Is(loaded.error(), MultipleProductTunOwnershipJournals())) {
    return Refuse(ForeignTunCode::kOwnerUnknown, matched, loaded.error());
  } else {
    load_error = loaded.error();
  }

  const std::string owned_guid = NormalizeNetworkGUID(authority.guid);
  int exact = 0;
  if (authority.Valid()) {
    auto counted = CountTunDevicesSetupAPI(marker, owned_guid);
    if (!counted.ok()) return Refuse(ForeignTunCode::kOwnerUnknown, matched, counted.error());
    exact = *counted;
  }

  std::vector<Adapter> owned;
  std::vector<std::string> matched_guids;
  for (const Adapter& a : matched) {
    matched_guids.push_back(a.guid);
    if (NormalizeNetworkGUID(a.guid) == owned_guid) owned.push_back(a);
  }

  TunCleanupDecision decision = TunCleanupAuthorized(authority, *candidates, exact, matched_guids);
  if (decision.refusal) return Refuse(*decision.refusal, matched, load_error);

  if (!decision.authorized) {
    if (authority.Valid()) {
      if (Error err = FinalizeTunCleanupAuthority(authority)) {
        return {.error = ForeignTunCleanupError(ForeignTunCode::kPostcheckFailed, {}, err)};
      }
    }
    return {};
  }

  TunCleanupRun removal = steps.remove(Context::Background(), authority);
  if (removal.error) return Refuse(ForeignTunCode::kStopDenied, owned, removal.error);

  PostCheckResult check = PostCheck(marker, owned_guid);
  if (!check.clean) return Refuse(ForeignTunCode::kPostcheckFailed, owned, check.cause);
  if (Error err = FinalizeTunCleanupAuthority(authority)) {
    return Refuse(ForeignTunCode::kPostcheckFailed, owned, err);
  }
  return {.adapters = std::move(owned)};
}

}  // namespace vx::winnet

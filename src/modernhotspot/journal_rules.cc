/*
 * Decides whether a journal record is well formed for its stage and which stage may follow which.
 * ValidateJournal checks the fixed identity and the times, then that the stage is a listed one,
 * and only then the stage's own rule; that order lets ValidateJournalStage treat whatever reaches
 * its end as one of the two remaining stages. ValidTransition compares two stages and does not see
 * the record, so a permitted move says nothing about the record's contents. The functions keep no
 * state between calls.
 */
#include "modernhotspot/journal_rules.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/digest.h"
#include "base/hex.h"
#include "modernhotspot/request_validation.h"

namespace vx::modernhotspot {
namespace {

constexpr size_t kMaxOwnedIdentityBytes = 256;
constexpr size_t kSsidHashChars = 64;

// Checks length only, in bytes: 1 to 256 pass, 0 and 257 fail. The form of the text is not looked
// at.
bool ValidOwnedIdentity(const std::string& id) {
  return !id.empty() && id.size() <= kMaxOwnedIdentityBytes;
}

bool HasResolvedOwnership(const OwnedArtifacts& owned) {
  return ValidOwnedIdentity(owned.tun_adapter_guid) &&
         ValidOwnedIdentity(owned.public_profile_guid) &&
         ValidOwnedIdentity(owned.wifi_adapter_guid);
}

// Not the opposite of HasResolvedOwnership: with one identity of the three set, both return false,
// and that is the partial case.
bool EmptyResolvedOwnership(const OwnedArtifacts& owned) {
  return owned.tun_adapter_guid.empty() && owned.public_profile_guid.empty() &&
         owned.wifi_adapter_guid.empty();
}

bool ValidSsidHash(const std::string& hash) {
  return hash.size() == kSsidHashChars &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

// Success passes through as an empty error, so callers can return the result directly.
Error PinsError(const Error& err) {
  return err ? Wrap(err, "modern hotspot journal route pins invalid") : Error();
}

Error HashError() { return MakeError("modern hotspot journal SSID hash invalid"); }

bool In(const Stage& stage, std::initializer_list<EnumValue<StageTag>> stages) {
  return std::any_of(stages.begin(), stages.end(),
                     [&](EnumValue<StageTag> s) { return stage == s; });
}

Error ValidateJournalStage(const Journal& j) {
  const OwnedArtifacts& owned = j.owned;
  if (In(j.stage, {kStagePinsPrepared, kStagePinsActive})) {
    if (HasResolvedOwnership(owned) || !j.ssid_sha256.empty()) {
      return MakeError("pre-TUN journal contains post-TUN identity");
    }
    if (owned.pins.empty()) return MakeError("pre-TUN journal has no endpoint pins");
    return PinsError(ValidatePinsStrict(owned.pins));
  }
  if (j.stage == kStageProfileResolved) {
    if (!HasResolvedOwnership(owned)) {
      return MakeError("profile_resolved journal missing exact identity");
    }
    if (!ValidSsidHash(j.ssid_sha256)) return HashError();
    return PinsError(ValidatePinsStrict(owned.pins));
  }
  if (In(j.stage, {kStagePrepared, kStageModernStarting, kStageModernOn, kStageStopping,
                   kStageHotspotOffPinsActive})) {
    if (!HasResolvedOwnership(owned)) {
      return MakeError("modern hotspot journal owned identity invalid");
    }
    if (!ValidSsidHash(j.ssid_sha256)) return HashError();
    return PinsError(ValidatePins(owned.pins));
  }
  // "releasing_pins" and "stopped": after a hotspot, or pins only.
  if (HasResolvedOwnership(owned)) {
    if (!ValidSsidHash(j.ssid_sha256)) return HashError();
    return PinsError(ValidatePins(owned.pins));
  }
  // Reached when the three identities are not all valid. A pins-only record must then have none of
  // them and no hash; a lone tun_adapter_guid is refused.
  if (!EmptyResolvedOwnership(owned) || !j.ssid_sha256.empty()) {
    return MakeError("pins-only journal has partial post-TUN identity");
  }
  return PinsError(ValidatePinsStrict(owned.pins));
}

}  // namespace

bool ValidStage(const Stage& stage) {
  return std::any_of(kStages.begin(), kStages.end(),
                     [&](EnumValue<StageTag> s) { return stage == s; });
}

Error ValidateJournal(const Journal& j) {
  // The two optional times are tested for presence before they are dereferenced, so the order
  // within this condition matters. Equal times pass.
  if (j.version != kJournalVersion || j.product != kJournalProduct ||
      j.backend != kJournalBackend || j.generation == 0 || !ValidAttemptID(j.attempt_id) ||
      !j.created_at || !j.updated_at || *j.updated_at < *j.created_at) {
    return MakeError("modern hotspot journal identity invalid");
  }
  if (!ValidStage(j.stage)) return MakeError("modern hotspot journal stage invalid");
  return ValidateJournalStage(j);
}

bool ValidTransition(const Stage& from, const Stage& to) {
  struct Row {
    EnumValue<StageTag> from;
    std::array<EnumValue<StageTag>, 4> to;  // unused slots empty
  };
  static constexpr std::array<Row, 9> kAllowed = {{
      {kStagePinsPrepared, {kStagePinsActive, kStageReleasingPins}},
      {kStagePinsActive, {kStageProfileResolved, kStageReleasingPins}},
      {kStageProfileResolved, {kStageModernStarting, kStageReleasingPins}},
      {kStagePrepared, {kStageModernStarting, kStageReleasingPins}},
      {kStageModernStarting,
       {kStageModernOn, kStageHotspotOffPinsActive, kStageReleasingPins, kStageStopping}},
      {kStageModernOn, {kStageStopping}},
      {kStageStopping, {kStageHotspotOffPinsActive}},
      {kStageHotspotOffPinsActive, {kStageReleasingPins}},
      {kStageReleasingPins, {kStageStopped}},
  }};
  for (const Row& row : kAllowed) {
    if (from != row.from) continue;
    // The kStagePinsPrepared row fills two of its four slots and the other two hold empty text,
    // which would equal an empty `to` without this check.
    return std::any_of(row.to.begin(), row.to.end(),
                       [&](EnumValue<StageTag> s) { return !s.text.empty() && to == s; });
  }
  // kStageStopped has no row, so nothing may follow it.
  return false;
}

std::string HashSSID(std::string_view ssid) {
  auto digest = Sha256(ssid);
  return digest.ok() ? HexEncode(*digest) : std::string();
}

}  // namespace vx::modernhotspot

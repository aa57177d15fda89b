/*
 * Checks the rules a journal record must meet at its stage, and which stage may follow which. The
 * table starts from the valid sample for a stage, changes it and compares the error text, where an
 * empty text means the record passes. Before the TUN exists a record holds pins and no full
 * identity; at profile_resolved and modern_on it needs the identity and the hash. The stages
 * releasing_pins and stopped can follow either kind, so they accept a pins-only record or a full
 * one, but not a mixture.
 */
#include "modernhotspot/journal_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "journal_samples.h"

namespace vx::modernhotspot::testing {
namespace {

// The table below relies on this: if a sample were invalid by itself, a row could fail for a
// reason other than the change it makes.
TEST(JournalRulesTest, EveryStageHasAValidSample) {
  for (auto stage : kStages) {
    EXPECT_FALSE(ValidateJournal(JournalAt(stage))) << stage.text;
  }
}

TEST(JournalRulesTest, StageRuleTable) {
  const std::string pre_tun = "pre-TUN journal contains post-TUN identity";
  const std::string pins_only = "pins-only journal has partial post-TUN identity";
  const std::string identity = "modern hotspot journal identity invalid";
  const std::string hash = "modern hotspot journal SSID hash invalid";
  // Turns a full sample into a pins-only one. JournalAt gives releasing_pins and stopped a full
  // identity, so their pins-only rows have to clear all four fields first; a hash left behind, for
  // instance, is refused as partial.
  auto no_identity = [](Journal& j) {
    j.owned.tun_adapter_guid.clear();
    j.owned.public_profile_guid.clear();
    j.owned.wifi_adapter_guid.clear();
    j.ssid_sha256.clear();
  };
  // Keeps its GUID, so the missing LUID is the only fault. It is refused in pins-only records and
  // at profile_resolved, yet accepted at modern_on and in releasing_pins after a hotspot. The rows
  // capture it by reference, so it must live as long as the table.
  RoutePin no_luid = SamplePin();
  no_luid.interface_luid = 0;
  struct Case {
    const char* name;
    EnumValue<StageTag> stage;
    std::function<void(Journal&)> change;
    std::string error;
  };
  // Several rows probe a limit: updated_at equal to created_at passes and 1 ns earlier fails, an
  // attempt ID of 31 digits fails where the sample's 32 pass, and a GUID of 257 bytes or a hash of
  // 63 digits is refused.
  const Case cases[] = {
      {"version 3", kStagePinsActive, [](Journal& j) { j.version = 3; }, identity},
      {"another product", kStagePinsActive, [](Journal& j) { j.product = "x"; }, identity},
      {"another backend", kStagePinsActive, [](Journal& j) { j.backend = "x"; }, identity},
      {"generation 0", kStagePinsActive, [](Journal& j) { j.generation = 0; }, identity},
      {"31-digit attempt", kStagePinsActive, [](Journal& j) { j.attempt_id.pop_back(); }, identity},
      {"upper-case attempt", kStagePinsActive,
       [](Journal& j) { j.attempt_id = "0123456789ABCDEF0123456789ABCDEF"; }, ""},
      {"zero created_at", kStagePinsActive, [](Journal& j) { j.created_at.reset(); }, identity},
      {"zero updated_at", kStagePinsActive, [](Journal& j) { j.updated_at.reset(); }, identity},
      {"updated 1 ns early", kStagePinsActive,
       [](Journal& j) { j.updated_at = *j.created_at - std::chrono::nanoseconds(1); }, identity},
      {"updated at created", kStagePinsActive, [](Journal& j) { j.updated_at = j.created_at; }, ""},
      {"unknown stage", kStagePinsActive, [](Journal& j) { j.stage = Stage("running"); },
       "modern hotspot journal stage invalid"},
      {"pins_active with only the TUN", kStagePinsActive,
       [](Journal& j) { j.owned.tun_adapter_guid = kTunGuid; }, ""},
      {"pins_active with three GUIDs", kStagePinsActive,
       [](Journal& j) {
         // All three GUIDs together make a post-TUN identity, which pins_active refuses. The row
         // above, with the TUN GUID alone, passes at the same stage.
         j.owned.tun_adapter_guid = j.owned.public_profile_guid = j.owned.wifi_adapter_guid = "g";
       },
       pre_tun},
      {"pins_prepared with a hash", kStagePinsPrepared,
       [](Journal& j) { j.ssid_sha256 = HashSSID("x"); }, pre_tun},
      {"pins_active without pins", kStagePinsActive, [](Journal& j) { j.owned.pins.clear(); },
       "pre-TUN journal has no endpoint pins"},
      {"pins_active pin without LUID", kStagePinsActive,
       [&](Journal& j) { j.owned.pins = {no_luid}; },
       "modern hotspot journal route pins invalid: route pin missing physical GUID/LUID identity"},
      {"profile_resolved without the adapter", kStageProfileResolved,
       [](Journal& j) { j.owned.wifi_adapter_guid.clear(); },
       "profile_resolved journal missing exact identity"},
      {"profile_resolved with a 257-byte GUID", kStageProfileResolved,
       [](Journal& j) { j.owned.public_profile_guid = std::string(257, 'g'); },
       "profile_resolved journal missing exact identity"},
      {"profile_resolved without a hash", kStageProfileResolved,
       [](Journal& j) { j.ssid_sha256.clear(); }, hash},
      {"profile_resolved with a 63-digit hash", kStageProfileResolved,
       [](Journal& j) { j.ssid_sha256.pop_back(); }, hash},
      {"profile_resolved with a non-hex hash", kStageProfileResolved,
       [](Journal& j) { j.ssid_sha256.back() = 'z'; }, hash},
      {"profile_resolved with an upper-case hash", kStageProfileResolved,
       [](Journal& j) {
         // These are 64 digits in upper case: the hash is checked for its length and for hex
         // digits, not for case.
         j.ssid_sha256 = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
       },
       ""},
      {"profile_resolved without pins", kStageProfileResolved,
       [](Journal& j) { j.owned.pins.clear(); }, ""},
      {"profile_resolved pin without LUID", kStageProfileResolved,
       [&](Journal& j) { j.owned.pins = {no_luid}; },
       "modern hotspot journal route pins invalid: route pin missing physical GUID/LUID identity"},
      {"modern_on without the TUN", kStageModernOn,
       [](Journal& j) { j.owned.tun_adapter_guid.clear(); },
       "modern hotspot journal owned identity invalid"},
      {"modern_on without a hash", kStageModernOn, [](Journal& j) { j.ssid_sha256.clear(); }, hash},
      {"modern_on pin without LUID passes", kStageModernOn,
       [&](Journal& j) { j.owned.pins = {no_luid}; }, ""},
      {"stopping with a bad pin", kStageStopping,
       [](Journal& j) { j.owned.pins[0].ip = "0.0.0.0"; },
       "modern hotspot journal route pins invalid: invalid route pin IP"},
      {"prepared needs the identity", kStagePrepared,
       [](Journal& j) { j.owned.wifi_adapter_guid.clear(); },
       "modern hotspot journal owned identity invalid"},
      {"stopped after a hotspot", kStageStopped, [](Journal&) {}, ""},
      {"stopped after a hotspot, bad hash", kStageStopped, [](Journal& j) { j.ssid_sha256 = "x"; },
       hash},
      {"stopped pins only, nothing else", kStageStopped,
       [&](Journal& j) {
         no_identity(j);
         j.owned.pins.clear();
       },
       ""},
      {"stopped with only a hash", kStageStopped,
       [&](Journal& j) {
         // With the identity and the pins gone, the hash alone is enough to make the record
         // partial, while the row above without it is valid.
         no_identity(j);
         j.owned.pins.clear();
         j.ssid_sha256 = HashSSID("x");
       },
       pins_only},
      {"releasing_pins with two GUIDs", kStageReleasingPins,
       [&](Journal& j) {
         // Two of the three GUIDs are neither pins-only nor complete, so the record is refused
         // although its pin is good.
         no_identity(j);
         j.owned.tun_adapter_guid = j.owned.public_profile_guid = "g";
       },
       pins_only},
      {"releasing_pins pins only, pin without LUID", kStageReleasingPins,
       [&](Journal& j) {
         // With no identity left, the pin must carry its LUID; the last row puts the same pin
         // beside a full identity and passes.
         no_identity(j);
         j.owned.pins = {no_luid};
       },
       "modern hotspot journal route pins invalid: route pin missing physical GUID/LUID identity"},
      {"releasing_pins after a hotspot, pin without LUID", kStageReleasingPins,
       [&](Journal& j) { j.owned.pins = {no_luid}; }, ""},
  };
  for (const Case& c : cases) {
    // Takes a fresh sample for the row, so a change does not carry over to the next.
    Journal j = JournalAt(c.stage);
    c.change(j);
    // A valid record gives an error without text, which is why the passing rows expect an empty
    // string.
    EXPECT_EQ(ValidateJournal(j).text(), c.error) << c.name;
  }
}

TEST(JournalRulesTest, TransitionTable) {
  auto allowed = [](EnumValue<StageTag> from, EnumValue<StageTag> to) {
    return ValidTransition(from, to);
  };
  EXPECT_TRUE(allowed(kStageModernStarting, kStageStopping));
  // A running hotspot cannot jump straight to releasing its pins.
  EXPECT_FALSE(allowed(kStageModernOn, kStageReleasingPins));
  EXPECT_FALSE(allowed(kStageStopped, kStageReleasingPins));
  // Staying at the same stage does not count as a transition, so repeating a move is refused.
  EXPECT_FALSE(allowed(kStagePinsPrepared, kStagePinsPrepared));
  // A stage outside the known list has no way out, not even to stopped.
  EXPECT_FALSE(ValidTransition(Stage("running"), kStageStopped));
}

}  // namespace
}  // namespace vx::modernhotspot::testing

// The bypass router's pure decisions, each as a table: the final-ready
// hotspot address, the owned pair's identity during setup and the adapters
// a journal names at teardown.
#include "winnet/bypass/bypass_predicates.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::winnet {
namespace {

// Takes the state as text because the predicate sees names, not the native enum; tests can thus
// try spellings the enum can't give.
BypassIPv4AddressRow Row(std::string address, std::uint8_t prefix, std::string state) {
  return {.address = std::move(address), .prefix_length = prefix, .dad_state = std::move(state)};
}

TEST(BypassPredicatesTest, FinalReadyTable) {
  struct Case {
    const char* what;
    std::vector<BypassIPv4AddressRow> rows;
    bool ready;
  };
  const Case cases[] = {
      {"preferred", {Row("192.168.137.1", 24, "Preferred")}, true},
      {"tentative", {Row("192.168.137.1", 24, "Tentative")}, true},
      {"deprecated", {Row("192.168.137.1", 24, "Deprecated")}, true},
      {"state in lower case", {Row("192.168.137.1", 24, "preferred")}, true},
      {"duplicate", {Row("192.168.137.1", 24, "Duplicate")}, false},
      {"duplicate in capitals", {Row("192.168.137.1", 24, "DUPLICATE")}, false},
      {"invalid", {Row("192.168.137.1", 24, "Invalid")}, false},
      {"no rows", {}, false},
      {"two rows",
       {Row("192.168.137.1", 24, "Preferred"), Row("192.168.137.1", 24, "Preferred")},
       false},
      {"a /23", {Row("192.168.137.1", 23, "Preferred")}, false},
      {"another host", {Row("192.168.137.10", 24, "Preferred")}, false},
      {"not IPv4", {Row("", 24, "Preferred")}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BypassHotspotIPv4FinalReady(c.rows), c.ready) << c.what;
}

TEST(BypassPredicatesTest, ContractRowNamesTheStateAndReadsIPv4Only) {
  // The plain case: an IPv4 row keeps its address and prefix, and the numeric state becomes its
  // name.
  win::MIB_UNICASTIPADDRESS_ROW native;
  native.Address.si_family = win::AF_INET;
  native.Address.sin_addr = {192, 168, 137, 1};
  native.OnLinkPrefixLength = 24;
  native.DadState = win::IpDadStatePreferred;
  EXPECT_EQ(BypassIPv4AddressContractRow(native), Row("192.168.137.1", 24, "Preferred"));

  win::MIB_UNICASTIPADDRESS_ROW mapped;
  mapped.Address.si_family = win::AF_INET6;
  mapped.Address.sin6_addr = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7};
  mapped.OnLinkPrefixLength = 8;
  mapped.DadState = win::IpDadStateDuplicate;
  EXPECT_EQ(BypassIPv4AddressContractRow(mapped), Row("10.0.0.7", 8, "Duplicate"));

  win::MIB_UNICASTIPADDRESS_ROW v6;
  v6.Address.si_family = win::AF_INET6;
  // fe80:: isn't a mapped address, so the text comes out empty, which the final-ready check then
  // refuses. The prefix is still copied.
  v6.Address.sin6_addr = {0xfe, 0x80};
  v6.OnLinkPrefixLength = 64;
  // A value outside the enum is named "Invalid", so an unexpected state can't count as ready.
  v6.DadState = static_cast<win::NL_DAD_STATE>(9);
  EXPECT_EQ(BypassIPv4AddressContractRow(v6), Row("", 64, "Invalid"));

  // Covers the values 0 to 4 and then 5, one past the last, which falls back to "Invalid".
  const std::pair<int, const char*> names[] = {{0, "Invalid"},   {1, "Tentative"},
                                               {2, "Duplicate"}, {3, "Deprecated"},
                                               {4, "Preferred"}, {5, "Invalid"}};
  for (auto [value, name] : names) {
    EXPECT_EQ(BypassDadStateName(static_cast<win::NL_DAD_STATE>(value)), name) << value;
  }
}

TEST(BypassPredicatesTest, MutationIdentityTable) {
  // The row the others start from. Its current hotspot GUID differs from the expected one in case
  // and outer spaces, so the "sound" row also proves that GUIDs are compared trimmed and without
  // regard to case.
  const BypassMutationIdentity sound{.expected_hotspot_guid = "{AAAA0000-0000}",
                                     .current_hotspot_guid = " {aaaa0000-0000} ",
                                     .hotspot_text =
                                         "Local Area Connection* 12 Microsoft Hosted "
                                         "Network Virtual Adapter",
                                     .expected_tun_guid = "{BBBB0000-0000}",
                                     .hotspot_up = true,
                                     .current_tun_guid = "{BBBB0000-0000}",
                                     .tun_up = true,
                                     .require_up = true};
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each edits its copy
    // in place.
    void (*change)(BypassMutationIdentity&);
    bool matches;
  };
  const Case cases[] = {
      {"sound", [](BypassMutationIdentity&) {}, true},
      {"blank expected hotspot", [](BypassMutationIdentity& i) { i.expected_hotspot_guid = " "; },
       false},
      {"blank expected TUN",
       [](BypassMutationIdentity& i) {
         // Both sides are blanked so that they are equal: the refusal has to come from the rule
         // against blank GUIDs, not from a mismatch.
         i.expected_tun_guid = "";
         i.current_tun_guid = "";
       },
       false},
      {"hotspot GUID changed",
       [](BypassMutationIdentity& i) { i.current_hotspot_guid = "{CCCC0000-0000}"; }, false},
      {"TUN GUID changed",
       [](BypassMutationIdentity& i) { i.current_tun_guid = "{BBBB0000-0001}"; }, false},
      {"not hosted network",
       [](BypassMutationIdentity& i) { i.hotspot_text = "Wi-Fi Intel AX200"; }, false},
      {"hosted network in capitals",
       [](BypassMutationIdentity& i) { i.hotspot_text = "X HOSTED NETWORK"; }, true},
      {"hotspot down", [](BypassMutationIdentity& i) { i.hotspot_up = false; }, false},
      {"TUN down", [](BypassMutationIdentity& i) { i.tun_up = false; }, false},
      {"down without the up rule",
       [](BypassMutationIdentity& i) {
         // Both adapters are down, yet the identity matches once require_up is off, so the up
         // flags count only under that rule.
         i.tun_up = false;
         i.hotspot_up = false;
         i.require_up = false;
       },
       true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one row's change from reaching the next.
    BypassMutationIdentity id = sound;
    c.change(id);
    EXPECT_EQ(BypassMutationIdentityMatches(id), c.matches) << c.what;
  }
}

// Its description contains "Hosted Network", so it passes the hotspot text filter.
Adapter Hosted(std::uint32_t index, std::string guid) {
  return {.friendly_name = "Local Area Connection* 12",
          .description = "Microsoft Hosted Network Virtual Adapter",
          .guid = std::move(guid),
          .index = index,
          .up = true};
}

// Neither its name nor its description mentions a hosted network, so it can pass only an empty
// filter.
Adapter Plain(std::uint32_t index, std::string guid) {
  return {.friendly_name = "Ethernet",
          .description = "Realtek",
          .guid = std::move(guid),
          .index = index};
}

// The GUID decides which adapter is meant and the index serves as a check. With 12 in the journal
// and the GUID now at 15, teardown acts on 15 if index 12 is free, but refuses if another adapter
// holds 12. A GUID held by two adapters, an index of 0 or a blank GUID is refused too.
TEST(BypassPredicatesTest, TeardownResolutionTable) {
  constexpr const char* kGuid = "{AAAA0000-0000-0000-0000-000000000001}";
  constexpr const char* kOther = "{BBBB0000-0000-0000-0000-000000000002}";
  // Lower case on purpose: the adapters spell it "Hosted Network", so the filter has to ignore
  // case.
  constexpr const char* kHosted = "hosted network";
  struct Case {
    const char* what;
    std::vector<Adapter> adapters;
    std::uint32_t index;
    std::string guid;
    // Text the matched adapter must contain; an empty one, as on the TUN side, accepts any
    // adapter.
    const char* filter;
    // False means the journal can't be matched to an adapter without doubt, so teardown mustn't
    // act.
    bool ok;
    // False with ok true means that the adapter is gone and its index is unused, which is an
    // accepted outcome and not a refusal.
    bool found;
    // The index of the adapter found now, which may differ from the journal's; 0 is a filler where
    // none is found.
    std::uint32_t acts_on;
  };
  const Case cases[] = {
      {"same index and GUID",
       {Plain(3, kOther), Hosted(12, kGuid)},
       12,
       kGuid,
       kHosted,
       true,
       true,
       12},
      {"moved to a new index, old one free",
       {Hosted(15, kGuid)},
       12,
       kGuid,
       kHosted,
       true,
       true,
       15},
      {"GUID matched in other case, trimmed",
       {Hosted(12, "{aaaa0000-0000-0000-0000-000000000001}")},
       12,
       std::string(" ") + kGuid + " ",
       kHosted,
       true,
       true,
       12},
      {"old index held by another adapter",
       {Hosted(15, kGuid), Plain(12, kOther)},
       12,
       kGuid,
       kHosted,
       false,
       false,
       0},
      {"gone and nobody holds the index", {Plain(3, kOther)}, 12, kGuid, kHosted, true, false, 0},
      {"hotspot GUID without hosted network",
       {Plain(12, kGuid)},
       12,
       kGuid,
       kHosted,
       false,
       false,
       0},
      {"moved GUID without hosted network",
       {Plain(15, kGuid)},
       12,
       kGuid,
       kHosted,
       false,
       false,
       0},
      {"TUN side takes any text", {Plain(34, kGuid)}, 34, kGuid, "", true, true, 34},
      {"GUID held twice",
       {Hosted(12, kGuid), Hosted(13, kGuid)},
       12,
       kGuid,
       kHosted,
       false,
       false,
       0},
      {"index 0", {Hosted(12, kGuid)}, 0, kGuid, kHosted, false, false, 0},
      {"blank GUID", {Hosted(12, kGuid)}, 12, "  ", kHosted, false, false, 0},
  };
  for (const Case& c : cases) {
    BypassTeardownAdapter got = ResolveBypassTeardownAdapter(c.adapters, c.index, c.guid, c.filter);
    EXPECT_EQ(got.ok, c.ok) << c.what;
    EXPECT_EQ(got.found, c.found) << c.what;
    // The adapter is compared only when one is expected, since the result names none otherwise.
    if (c.found) {
      EXPECT_EQ(got.adapter.index, c.acts_on) << c.what;
    }
  }
}

}  // namespace
}  // namespace vx::winnet

// The adapter side of the hotspot diagnostics: coarse types, the bound and
// its order, the configured match, hardware model codes and the wireless
// driver filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::winnet {
namespace {

// Checks the helpers that turn raw adapter and driver records into what the hotspot diagnostics
// report, using hand-made records and no simulated machine. ClassifyDiagnosticAdapter yields the
// type string that the sort order in BoundAndSortAdapters is built on. That function and
// FilterAndBoundWirelessDrivers both sort and cut, here to 64 adapters and 16 drivers, and a kept
// driver carries codes of the form HardwareModelCode makes. The tests share no state.
TEST(HotspotAdaptersTest, ClassifiesByTheFirstMatchingRow) {
  struct Case {
    const char* name;
    const char* description;
    const char* medium;
    bool hardware;
    const char* want;
  };
  // Several rows fit more than one type, so the order of the checks decides. The AnyConnect
  // miniport has "Virtual" in its description yet must come out as vpn, and vEthernet must be
  // ethernet although it has no hardware.
  const Case cases[] = {
      {"Local Area Connection* 12", "Microsoft Hosted Network Virtual Adapter", "", false,
       "hosted_network"},
      {"Local Area Connection* 2", "Microsoft Wi-Fi Direct Virtual Adapter", "802.11", false,
       "wifi_direct"},
      {"vudud", "Wintun Userspace Tunnel", "", false, "tun"},
      {"OpenVPN", "TAP-Windows Adapter V9", "", false, "tun"},
      {"wg0", "WireGuard Tunnel", "", false, "vpn"},
      {"Corp", "Cisco AnyConnect Virtual Miniport", "", false, "vpn"},
      {"Loopback Pseudo-Interface 1", "Software Loopback Interface 1", "", false, "loopback"},
      {"Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", "802.11", true, "physical_wireless"},
      {"WLAN", "Realtek 8821CE", "", true, "physical_wireless"},
      {"以太网", "Realtek PCIe GbE Family Controller", "802.3", true, "ethernet"},
      {"ETHERNET 2", "Some NIC", "", true, "ethernet"},
      {"Bluetooth Network Connection", "Bluetooth Device (PAN)", "", true, "other"},
      {"vEthernet", "Hyper-V Virtual Switch", "", false, "ethernet"},
      {"Npcap", "Npcap Packet Driver", "", false, "virtual_other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyDiagnosticAdapter(c.name, c.description, c.medium, c.hardware), c.want)
        << c.name << " / " << c.description;
  }
}

TEST(HotspotAdaptersTest, EightyAdaptersKeepSixtyFourVirtualTunnelsAndWirelessFirst) {
  std::vector<AdapterProfile> adapters;
  const char* types[] = {
      "ethernet",    "other",          "virtual_other",    "tun", "vpn", "loopback",
      "wifi_direct", "hosted_network", "physical_wireless"};
  // Nine types over 80 adapters give nine of each, but eight of physical_wireless. Rank 0 then
  // holds 44 and virtual_other 9, which leaves room for 11 of the 27 in rank 2. The indexes fall
  // from 200 to 121, so input order can't pass for sorted order.
  for (std::uint32_t i = 0; i < 80; ++i) {
    adapters.push_back({.type = types[i % 9], .if_index = 200 - i});
  }
  std::vector<AdapterProfile> kept = BoundAndSortAdapters(adapters);
  ASSERT_EQ(kept.size(), 64u);
  auto rank = [](const std::string& t) {
    if (t == "virtual_other") return 1;
    if (t == "ethernet" || t == "other" || t == "loopback") return 2;
    return 0;
  };
  for (std::size_t i = 1; i < kept.size(); ++i) {
    int a = rank(kept[i - 1].type), b = rank(kept[i].type);
    ASSERT_LE(a, b) << i;
    if (a == b) {
      EXPECT_LT(kept[i - 1].if_index, kept[i].if_index) << i;
    }
  }
  EXPECT_EQ(rank(kept.front().type), 0);
  EXPECT_EQ(rank(kept.back().type), 2);
}

TEST(HotspotAdaptersTest, MatchingCountsStrictMatchesAndCandidates) {
  std::vector<AdapterProfile> adapters = {
      {.friendly_name = "Local Area Connection* 12",
       .description = "Microsoft Hosted Network Virtual Adapter",
       .type = "hosted_network",
       .status = "up"},
      {.friendly_name = "Wi-Fi", .type = "physical_wireless", .status = "up"},
      {.friendly_name = "LAC* 2",
       .description = "Microsoft Wi-Fi Direct Virtual Adapter",
       .type = "wifi_direct",
       .status = "down"},
  };
  // The match text is found in the description, not in the friendly name. Candidates are the
  // hosted network and Wi-Fi Direct adapters, so the count is 2 even though one is down, and the
  // physical Wi-Fi adds nothing.
  AdapterMatching m = MatchingFromAdapters(adapters, "Hosted Network", 1500);
  EXPECT_EQ(m, (AdapterMatching{.configured_match = "Hosted Network",
                                .strict_match_count = 1,
                                .candidate_count = 2,
                                .selected = true,
                                .appeared_after_ms = 1500}));
  m = MatchingFromAdapters(adapters, "wi-fi direct", 0);
  EXPECT_EQ(m.strict_match_count, 1);
  EXPECT_FALSE(m.selected);  // the match is down
  m = MatchingFromAdapters(adapters, "", 0);
  EXPECT_EQ(m.strict_match_count, 0);
  EXPECT_EQ(m.candidate_count, 2);
  // A configured match of 60 characters is reported cut to 40.
  EXPECT_EQ(MatchingFromAdapters({}, std::string(60, 'x'), 0).configured_match.size(), 40u);
}

TEST(HotspotAdaptersTest, HardwareModelCodes) {
  struct Case {
    const char* id;
    std::optional<std::string> want;
  };
  // Spaces around the id, letter case and the order of the VEN and DEV parts don't matter. An id
  // must have four hex digits in both parts: 80861 is refused rather than shortened to 8086.
  const Case cases[] = {
      {"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086", "PCI:8086:2723"},
      {"  usb\\vid_0bda&pid_8179  ", "USB:0BDA:8179"},
      {"PCI\\SUBSYS_1&DEV_ABCD&VEN_10EC", "PCI:10EC:ABCD"},
      {"PCI\\VEN_80861&DEV_2723", std::nullopt},
      {"PCI\\VEN_80G6&DEV_2723", std::nullopt},
      {"PCI\\VEN_8086", std::nullopt},
      {"SDIO\\VID_0271&PID_0701", std::nullopt},
      {"VEN_8086&DEV_2723", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HardwareModelCode(c.id), c.want) << c.id;
}

TEST(HotspotAdaptersTest, OnlyWirelessDriversCountAndSixteenAreKeptSorted) {
  std::vector<AdapterProfile> adapters = {
      {.description = "Killer AX1650", .type = "physical_wireless"}};
  std::vector<DiagnosticDriver> drivers = {
      {.provider = "Realtek", .description = "Realtek PCIe GbE Family Controller"},
      {.provider = "Rivet",
       .version = "1.0",
       .description = "KILLER AX1650",
       .hardware_ids = {"PCI\\VEN_8086&DEV_2723", "ACPI\\X"}},
  };
  // Names run down from "Wireless LAN 100" to "Wireless LAN 81" and sort as text, so 100 comes
  // before 81. With the Killer driver 21 pass the filter, which is the original count; the Realtek
  // Ethernet driver is not in it.
  for (int i = 0; i < 20; ++i) {
    drivers.push_back({.description = "Wireless LAN " + std::to_string(100 - i)});
  }
  BoundedDrivers got = FilterAndBoundWirelessDrivers(drivers, adapters);
  EXPECT_EQ(got.original_count, 21);
  ASSERT_EQ(got.drivers.size(), 16u);
  EXPECT_EQ(got.drivers[0].description, "KILLER AX1650");
  EXPECT_EQ(got.drivers[0].hardware_model_codes, std::vector<std::string>{"PCI:8086:2723"});
  for (std::size_t i = 1; i < got.drivers.size(); ++i) {
    EXPECT_LT(got.drivers[i - 1].description, got.drivers[i].description);
  }
}

}  // namespace
}  // namespace vx::winnet

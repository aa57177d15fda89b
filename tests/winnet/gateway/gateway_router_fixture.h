// A laptop whose Wi-Fi serves gateway mode, beside the product's Wintun
// TUN, and a look at the settings the gateway router owns and its journal.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/sim_machine.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "winnet/gateway/gateway_preflight.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/manager.h"

namespace vx::winnet::testing {

inline constexpr std::uint32_t kPhysical = 12;  // the laptop's Wi-Fi
// Must differ from the indexes MakeLaptop gives its own adapters, because the settings are read
// and written by index.
inline constexpr std::uint32_t kGatewayTun = 30;
// The same GUID stands in capitals and braces in the spec's pnp_instance_id below; change the two
// together.
inline constexpr const char* kGatewayTunGuid = "6b29fc40-ca47-1067-b31d-00dd010662da";
inline constexpr const char* kParametersKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// The product's TUN as the Wintun driver makes it: named "vudud", its
// device the driver's.
inline win::sim::AdapterSpec GatewayTunSpec() {
  return {.friendly_name = "vudud",
          .description = "Wintun Userspace Tunnel",
          .if_type = win::IF_TYPE_PROP_VIRTUAL,
          .index = kGatewayTun,
          .guid = kGatewayTunGuid,
          .physical_address = "",
          .hardware = false,
          .addresses = {{.address = "172.19.0.1", .prefix_length = 30}},
          .component_id = "wintun",
          .service = "wintun",
          .pnp_instance_id = "SWD\\WINTUN\\{6B29FC40-CA47-1067-B31D-00DD010662DA}"};
}

// The settings the router owns, as they are now.
struct GatewaySettings {
  bool physical_forward = false;
  bool tun_forward = false;
  bool tun_automatic = true;
  std::uint32_t tun_metric = 0;  // only while manual
  // Empty means that the registry value is absent, which is a different state from a stored 0 and
  // has to be restored as such.
  std::optional<std::uint32_t> ip_enable_router;
  // Compares tun_metric even for an automatic TUN, which is why ReadGatewaySettings sets it to 0
  // in that case.
  friend bool operator==(const GatewaySettings&, const GatewaySettings&) = default;
};

inline std::string Describe(const GatewaySettings& s) {
  return "physical " + std::to_string(s.physical_forward) + ", tun " +
         std::to_string(s.tun_forward) + ", " +
         (s.tun_automatic ? std::string("automatic") : "metric " + std::to_string(s.tun_metric)) +
         ", IPEnableRouter " +
         (s.ip_enable_router ? std::to_string(*s.ip_enable_router) : std::string("absent"));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GatewaySettings. Without it a failed comparison would not print the settings in readable form.
inline void PrintTo(const GatewaySettings& s, std::ostream* os) { *os << Describe(s); }

// A row that cannot be read leaves its defaults in place without any error: forwarding off, metric
// automatic. A test that needs to tell a missing interface from these has to check for it
// separately.
inline GatewaySettings ReadGatewaySettings(std::uint32_t physical = kPhysical,
                                           std::uint32_t tun = kGatewayTun) {
  GatewaySettings s;
  win::MIB_IPINTERFACE_ROW row{.Family = win::AF_INET, .InterfaceIndex = physical};
  if (win::GetIpInterfaceEntry(&row) == 0) s.physical_forward = row.ForwardingEnabled != 0;
  // Starts from a new row, so nothing read from the physical interface carries over into the TUN's
  // lookup.
  row = {.Family = win::AF_INET, .InterfaceIndex = tun};
  if (win::GetIpInterfaceEntry(&row) == 0) {
    s.tun_forward = row.ForwardingEnabled != 0;
    s.tun_automatic = row.UseAutomaticMetric != 0;
    // Windows computes the automatic metric itself and may change it. Recording 0 lets two
    // automatic states compare equal whatever the numbers, say 25 and 35; a manual metric is kept
    // exactly.
    s.tun_metric = s.tun_automatic ? 0 : row.Metric;
  }
  if (auto v = win::sim::RegistryValueOf(kParametersKey, "IPEnableRouter")) {
    s.ip_enable_router = static_cast<std::uint32_t>(v->number);
  }
  return s;
}

// Sets them as a user (or another program) would.
inline void SetForwarding(std::uint32_t index, bool on) {
  win::MIB_IPINTERFACE_ROW row{.Family = win::AF_INET, .InterfaceIndex = index};
  // Reads the current row first so that the write changes only the forwarding flag. A failed
  // ASSERT returns from this helper, not from the test that called it.
  ASSERT_EQ(win::GetIpInterfaceEntry(&row), 0u);
  row.ForwardingEnabled = on;
  // SetIpInterfaceEntry rejects an IPv4 row whose site prefix length is above 32, so the field is
  // cleared before the row is written back.
  row.SitePrefixLength = 0;
  ASSERT_EQ(win::SetIpInterfaceEntry(row), 0u);
}

inline void SetTunMetric(bool automatic, std::uint32_t metric, std::uint32_t index = kGatewayTun) {
  win::MIB_IPINTERFACE_ROW row{.Family = win::AF_INET, .InterfaceIndex = index};
  ASSERT_EQ(win::GetIpInterfaceEntry(&row), 0u);
  row.UseAutomaticMetric = automatic;
  row.Metric = metric;
  row.SitePrefixLength = 0;
  ASSERT_EQ(win::SetIpInterfaceEntry(row), 0u);
}

inline void SetIPEnableRouterValue(std::optional<std::uint32_t> value) {
  if (value) {
    ASSERT_EQ(
        win::sim::SetRegistryValue(kParametersKey, "IPEnableRouter", win::RegValue::Dword(*value)),
        0u);
  } else {
    // The result is not checked, so asking for an absent value where there is none does not fail
    // the test.
    win::sim::DeleteRegistryValue(kParametersKey, "IPEnableRouter");
  }
}

// The TUN's row is written twice. Because each helper reads it afresh, setting the metric keeps
// the forwarding flag written just before.
inline void ApplyGatewaySettings(const GatewaySettings& s) {
  SetForwarding(kPhysical, s.physical_forward);
  SetForwarding(kGatewayTun, s.tun_forward);
  SetTunMetric(s.tun_automatic, s.tun_metric);
  SetIPEnableRouterValue(s.ip_enable_router);
}

// The journal's stage; "" when there is none, "unreadable" when it cannot
// be loaded.
inline std::string GatewayJournalStage() {
  LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
  // The error is looked at first, so a journal that fails to load is never mistaken for one that
  // does not exist.
  if (loaded.error) return "unreadable";
  return loaded.journal ? loaded.journal->stage : "";
}

class GatewayRouterTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    laptop_ = win::sim::MakeLaptop();
    win::sim::AddAdapter(GatewayTunSpec());
    // Puts a neighbouring value in the parameters key, so the key exists without IPEnableRouter
    // having been touched.
    ASSERT_EQ(win::sim::SetRegistryValue(kParametersKey, "SearchList", win::RegValue::Sz("")), 0u);
    // Written out by hand, so router tests can call Enable() without running the preflight first.
    // The index and GUID must describe the same adapter, the laptop's Wi-Fi.
    preflight_ = {.physical_if_index = kPhysical,
                  .physical_guid = laptop_.wifi.adapter_name,
                  .local_ipv4 = "192.168.1.23",
                  .prefix_length = 24,
                  .default_gateway = "192.168.1.1",
                  .dns = "8.8.8.8",
                  .interface_kind = "wifi",
                  .network_profile = "public"};
  }

  Error Enable() {
    return manager_.EnableGatewayRouterContext(Context::Background(), preflight_, kGatewayTun);
  }

  win::sim::Laptop laptop_;
  GatewayPreflight preflight_;
  WinManager manager_;
};

}  // namespace vx::winnet::testing

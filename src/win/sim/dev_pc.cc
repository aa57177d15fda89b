// The developer's simulated PC, made of the builders tests use.
#include "win/dev_pc.h"

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/services.h"
#include "win/sim/certificates/certificates_testing.h"
#include "win/sim/desktop/desktop_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/shell/shell_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::win {
namespace {

constexpr const char* kDevRootLabel = "dev-pc";

// What the PC has of its own network already.
struct Owned {
  bool wired_default_route = false;
  bool wifi = false;
};

WinResult<Owned> OwnedNetwork() {
  std::vector<IP_ADAPTER_ADDRESSES> adapters;
  ULONG size = 0;
  ULONG err = ERROR_BUFFER_OVERFLOW;
  // The adapter list can grow between two calls, so an overflow is tried again with the updated
  // `size`, four calls at most; a fourth overflow is returned as the error. The preset `err` lets
  // the first call happen.
  for (int tries = 0; tries < 4 && err == ERROR_BUFFER_OVERFLOW; ++tries) {
    err = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS, &adapters, &size);
  }
  Owned owned;
  // Having no adapters is a valid start: both flags stay false and PrepareDevPc adds both kinds.
  if (err == ERROR_NO_DATA) return {owned, 0};
  if (err != 0) return {owned, err};
  for (const IP_ADAPTER_ADDRESSES& a : adapters) {
    // A wired adapter without a gateway does not count, so PrepareDevPc still adds one that has
    // it.
    if (a.IfType == IF_TYPE_ETHERNET_CSMACD && !a.GatewayAddresses.empty()) {
      owned.wired_default_route = true;
    }
    if (a.IfType == IF_TYPE_IEEE80211) owned.wifi = true;
  }
  return {owned, 0};
}

// A Wi-Fi adapter, not associated, with its WLAN interface and the WLAN
// service running: what the Mobile Hotspot shares the wired network over.
DWORD AddHotspotWifi() {
  const sim::AdapterIdentity wifi = sim::AddAdapter(sim::WifiAdapterSpec());
  if (wifi.index == 0) return ERROR_GEN_FAILURE;
  // The guid AddAdapter gave out ties the WLAN interface to that same adapter.
  if (!sim::AddWlanInterface({.guid = wifi.guid})) return ERROR_GEN_FAILURE;
  if (!sim::SetService({.name = "WlanSvc", .state = SERVICE_RUNNING})) return ERROR_GEN_FAILURE;
  return 0;
}

}  // namespace

// Adds only the network parts the machine lacks, then whatever `pc` names; empty fields are
// skipped. The first error ends it, and the steps before that are not undone.
DWORD PrepareDevPc(const DevPc& pc) {
  auto [owned, err] = OwnedNetwork();
  if (err != 0) return err;
  if (!owned.wired_default_route) {
    sim::AdapterSpec ethernet;
    ethernet.addresses = {{.address = "192.168.50.20",
                           .prefix_length = 24,
                           .prefix_origin = IpPrefixOriginDhcp,
                           .suffix_origin = IpSuffixOriginDhcp,
                           .valid_lifetime = 86400,
                           .preferred_lifetime = 86400}};
    ethernet.gateways = {"192.168.50.1"};
    ethernet.dns_servers = {"192.168.50.1"};
    if (sim::AddAdapter(ethernet).index == 0) return ERROR_GEN_FAILURE;
  }
  if (!owned.wifi) {
    if (DWORD e = AddHotspotWifi()) return e;
  }
  for (const DevPcService& s : pc.outside) {
    if (DWORD e = sim::DeclareOutsideService({.address = s.address,
                                              .port = s.port,
                                              .protocol = s.protocol,
                                              .answered_by_port = s.answered_by_port,
                                              .name = s.name})) {
      return e;
    }
  }
  if (!pc.trusted_root.empty()) {
    if (DWORD e = sim::TrustRootCertificate(pc.trusted_root, kDevRootLabel)) return e;
  }
  if (!pc.browser.empty()) {
    DWORD e = sim::SetDefaultBrowser({.program = pc.browser, .arguments = pc.browser_arguments});
    if (e != 0) return e;
  }
  if (!pc.webview.empty()) {
    // The first element is the program and the rest its arguments; begin() + 1 is valid because
    // the list is not empty. WebView::Navigate later appends the address, the socket folder and
    // the socket name behind them.
    return sim::SetWebViewRuntime(
        sim::RendererCommand{pc.webview.front(), {pc.webview.begin() + 1, pc.webview.end()}});
  }
  return 0;
}

}  // namespace vx::win

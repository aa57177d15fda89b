// The developer's simulated PC, made of the builders tests use.
#include "win/dev_pc.h"

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/certificates/certificates_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/shell/shell_testing.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::win {
namespace {

constexpr const char* kDevRootLabel = "dev-pc";

// Whether an Ethernet adapter already carries a default route.
WinResult<bool> HasWiredDefaultRoute() {
  std::vector<IP_ADAPTER_ADDRESSES> adapters;
  ULONG size = 0;
  ULONG err = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && err == ERROR_BUFFER_OVERFLOW; ++tries) {
    err = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_GATEWAYS, &adapters, &size);
  }
  if (err == ERROR_NO_DATA) return {false, 0};
  if (err != 0) return {false, err};
  for (const IP_ADAPTER_ADDRESSES& a : adapters) {
    if (a.IfType == IF_TYPE_ETHERNET_CSMACD && !a.GatewayAddresses.empty()) return {true, 0};
  }
  return {false, 0};
}

}  // namespace

DWORD PrepareDevPc(const DevPc& pc) {
  auto [wired, err] = HasWiredDefaultRoute();
  if (err != 0) return err;
  if (!wired) {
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
    return sim::SetDefaultBrowser({.program = pc.browser, .arguments = pc.browser_arguments});
  }
  return 0;
}

}  // namespace vx::win

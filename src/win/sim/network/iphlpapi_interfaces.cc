// IP interface rows: forwarding and metrics per interface and family.
#include <string>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_state.h"

namespace vx::win {

// The row is question and answer in one: family and LUID or index go in, and the whole row is
// overwritten, on success only.
DWORD GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
  sim::Session call = sim::BeginCall(
      "GetIpInterfaceEntry", row != nullptr ? std::to_string(row->InterfaceIndex) : std::string());
  if (call.error()) return call.error();
  if (row == nullptr || !sim::KnownFamily(row->Family)) return ERROR_INVALID_PARAMETER;
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  const sim::AdapterState* a = sim::FindInterface(net, row->InterfaceLuid, row->InterfaceIndex);
  if (a == nullptr || !sim::FamilyBound(*a, row->Family)) return ERROR_NOT_FOUND;
  *row = sim::InterfaceRow(*a, row->Family);
  return 0;
}

// Changes a copy of the whole network state and writes it back at the end, so a return before that
// leaves the machine as it was.
DWORD SetIpInterfaceEntry(const MIB_IPINTERFACE_ROW& row) {
  sim::Session call = sim::BeginCall("SetIpInterfaceEntry", std::to_string(row.InterfaceIndex));
  if (call.error()) return call.error();
  if (!sim::KnownFamily(row.Family)) return ERROR_INVALID_PARAMETER;
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  sim::AdapterState* a = sim::FindInterface(net, row.InterfaceLuid, row.InterfaceIndex);
  if (a == nullptr || !sim::FamilyBound(*a, row.Family)) return ERROR_NOT_FOUND;
  bool v4 = row.Family == AF_INET;
  ULONG min_mtu = v4 ? 576 : 1280;
  // Checked before any setting is touched. An MTU of 0 means keep the present one: for IPv4, 0 and
  // 576 pass and 575 fails; for IPv6 the least is 1280.
  if ((v4 && row.SitePrefixLength != 0) || (!v4 && row.SitePrefixLength > 128) ||
      (row.NlMtu != 0 && row.NlMtu < min_mtu)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Any nonzero byte is stored as 1, so that 1 and 255 do not become two different settings.
  auto flag = [](BOOLEAN b) -> BOOLEAN { return b != 0 ? 1 : 0; };
  sim::IpInterfaceSettings& s = *sim::FamilySettings(*a, row.Family);
  s.forwarding = flag(row.ForwardingEnabled);
  s.advertising = flag(row.AdvertisingEnabled);
  s.weak_host_send = flag(row.WeakHostSend);
  s.weak_host_receive = flag(row.WeakHostReceive);
  s.advertise_default_route = flag(row.AdvertiseDefaultRoute);
  s.disable_default_routes = flag(row.DisableDefaultRoutes);
  s.dad_transmits = row.DadTransmits;
  if (row.NlMtu != 0) s.nl_mtu = row.NlMtu;
  s.automatic_metric = flag(row.UseAutomaticMetric);
  // With the automatic metric on, the row's metric is ignored and the stored one stays.
  if (!s.automatic_metric) s.metric = row.Metric;
  return sim::WriteNetwork(call.machine(), net);
}

}  // namespace vx::win

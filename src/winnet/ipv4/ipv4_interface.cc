/*
 * Changes one interface's IPv4 settings by reading its current row, altering the wanted fields and
 * writing the whole row back, so a failed read ends the change before anything is written.
 */
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::winnet {

Result<win::MIB_IPINTERFACE_ROW> GetIPv4InterfaceEntryNative(std::uint32_t index) {
  win::MIB_IPINTERFACE_ROW row;
  // Family and index select the row Windows fills in, so both must be set before the call.
  row.Family = win::AF_INET;
  row.InterfaceIndex = index;
  if (win::DWORD rc = win::GetIpInterfaceEntry(&row)) return Win32Error(rc);
  return row;
}

Error SetIPv4InterfaceEntryNative(const win::MIB_IPINTERFACE_ROW& row) {
  if (win::DWORD rc = win::SetIpInterfaceEntry(row)) return Win32Error(rc);
  return {};
}

Error SetIPv4InterfaceForwardingNative(std::uint32_t index, bool on) {
  auto row = GetIPv4InterfaceEntryNative(index);
  if (!row.ok()) return row.error();
  row->SitePrefixLength = 0;
  row->ForwardingEnabled = on ? 1 : 0;
  return SetIPv4InterfaceEntryNative(*row);
}

Error SetIPv4InterfaceMetricNative(std::uint32_t index, bool automatic, std::uint32_t metric) {
  auto row = GetIPv4InterfaceEntryNative(index);
  if (!row.ok()) return row.error();
  row->SitePrefixLength = 0;
  row->UseAutomaticMetric = automatic ? 1 : 0;
  if (!automatic) row->Metric = metric;
  return SetIPv4InterfaceEntryNative(*row);
}

}  // namespace vx::winnet

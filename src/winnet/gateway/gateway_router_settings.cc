/*
 * Reads, writes and restores the system settings the router changes: IPEnableRouter, an
 * interface's forwarding and the TUN's metric. The three restores follow one pattern. A setting
 * that already has its old value is a success, one that holds neither the old nor the router's
 * value is an error and is left alone, and otherwise the old value is written and read back. A
 * restore can therefore be repeated, and a change made by someone else in the meantime is not
 * overwritten.
 */
#include "winnet/gateway/gateway_router_settings.h"

#include "win/errors.h"
#include "win/registry.h"
#include "winnet/ipv4/ip_enable_router.h"
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::winnet {
namespace {

// Callers ask only for the rights they use, so a plain read does not need write access to the key.
Result<win::UniqueHkey> OpenParameters(win::REGSAM access) {
  auto opened = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kTcpipParametersKey, 0, access);
  if (!opened.ok()) return Win32Error(opened.error);
  return win::UniqueHkey(opened.value);
}

Error Joined(const Error& read_error, const char* text) {
  return Join({read_error, MakeError(text)});
}

// With the automatic metric on, Windows sets the number itself, so it is not compared: automatic
// 25 before and automatic 35 now is a match. A manual 25 matches only a manual 25.
bool MetricAsBefore(const win::MIB_IPINTERFACE_ROW& row, bool old_automatic,
                    std::uint32_t old_metric) {
  if (old_automatic) return row.UseAutomaticMetric != 0;
  return row.UseAutomaticMetric == 0 && row.Metric == old_metric;
}

}  // namespace

Result<GatewayIPEnableRouter> ReadGatewayIPEnableRouter() {
  auto key = OpenParameters(win::KEY_QUERY_VALUE);
  if (!key.ok()) return key.error();
  auto value = win::RegQueryValueExW(key->get(), kIPEnableRouterValue);
  // An absent value is an answer and not a failure. It is kept apart from 0, because the restore
  // then deletes the value and does not write 0.
  if (value.error == win::ERROR_FILE_NOT_FOUND) return GatewayIPEnableRouter{};
  if (!value.ok()) return Win32Error(value.error);
  if (value.value.type != win::REG_DWORD && value.value.type != win::REG_QWORD) {
    return MakeError("invalid IPEnableRouter value");
  }
  // Tested before the cast to 32 bits, which would turn a QWORD of 4294967297 into a valid-looking
  // 1.
  if (value.value.number > 1) return MakeError("invalid IPEnableRouter value");
  return GatewayIPEnableRouter{static_cast<std::uint32_t>(value.value.number), true};
}

Error WriteGatewayIPEnableRouter(std::uint32_t value) {
  auto key = OpenParameters(win::KEY_SET_VALUE);
  if (!key.ok()) return key.error();
  if (win::DWORD rc =
          win::RegSetValueExW(key->get(), kIPEnableRouterValue, win::RegValue::Dword(value))) {
    return Win32Error(rc);
  }
  return {};
}

// Old 0 and now 1 writes 0; old absent and now 1 deletes the value; old 1 and now 1 returns at
// once. Old 0 and now absent is an error, since the router's 1 is no longer there.
Error RestoreGatewayIPEnableRouter(bool old_present, std::uint32_t old_value) {
  auto now = ReadGatewayIPEnableRouter();
  if (!now.ok()) return now.error();
  if (now->present == old_present && (!old_present || now->value == old_value)) return {};
  if (!now->present || now->value != 1) {
    return MakeError("IPEnableRouter no longer matches gateway-owned value");
  }
  {
    // The inner block closes the key before the value is read back through a newly opened one.
    auto key = OpenParameters(win::KEY_QUERY_VALUE | win::KEY_SET_VALUE);
    if (!key.ok()) return key.error();
    win::DWORD rc = old_present ? win::RegSetValueExW(key->get(), kIPEnableRouterValue,
                                                      win::RegValue::Dword(old_value))
                                : win::RegDeleteValueW(key->get(), kIPEnableRouterValue);
    if (rc != 0) return Win32Error(rc);
  }
  auto after = ReadGatewayIPEnableRouter();
  if (!after.ok()) return Joined(after.error(), "IPEnableRouter restore verification failed");
  if (after->present != old_present || (old_present && after->value != old_value)) {
    return MakeError("IPEnableRouter restore verification failed");
  }
  return {};
}

Error RestoreGatewayForwarding(std::uint32_t index, bool old_forwarding) {
  auto row = GetIPv4InterfaceEntryNative(index);
  if (!row.ok()) return row.error();
  bool on = row->ForwardingEnabled != 0;
  if (on == old_forwarding) return {};
  if (!on) return MakeError("forwarding no longer matches gateway-owned value");
  // Only "off" ever has to be written: the state differs from the old one and is on, so the old
  // one was off.
  if (Error err = SetIPv4InterfaceForwardingNative(index, false)) return err;
  auto after = GetIPv4InterfaceEntryNative(index);
  if (!after.ok()) return Joined(after.error(), "forwarding restore verification failed");
  if (after->ForwardingEnabled != 0) return MakeError("forwarding restore verification failed");
  return {};
}

Error RestoreGatewayTunMetric(std::uint32_t index, bool old_automatic, std::uint32_t old_metric) {
  auto row = GetIPv4InterfaceEntryNative(index);
  if (!row.ok()) return row.error();
  if (MetricAsBefore(*row, old_automatic, old_metric)) return {};
  // Anything but the manual metric the router set belongs to someone else by now and stays.
  if (row->UseAutomaticMetric != 0 || row->Metric != kGatewayTunMetric) {
    return MakeError("TUN metric no longer matches gateway-owned value");
  }
  if (Error err = SetIPv4InterfaceMetricNative(index, old_automatic, old_metric)) return err;
  auto after = GetIPv4InterfaceEntryNative(index);
  if (!after.ok()) return Joined(after.error(), "TUN metric restore verification failed");
  // The same test as on entry, so a restored automatic metric passes whatever number Windows has
  // chosen.
  if (!MetricAsBefore(*after, old_automatic, old_metric)) {
    return MakeError("TUN metric restore verification failed");
  }
  return {};
}

}  // namespace vx::winnet

/*
 * Decides which adapters the router may act on, from their indexes, GUIDs, names and device
 * identity. Setup checks one listing and stops at the first failed proof, giving its stage name.
 * Teardown starts from the journal's index and GUID and finds the adapter present, gone or in
 * doubt. Setup runs the proof against the Windows device list itself, while the teardown lookup
 * checks names only and leaves that proof to its caller.
 */
#include "winnet/gateway/gateway_router_adapters.h"

#include "base/strcat.h"
#include "base/text.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/setupapi.h"
#include "winnet/network_guid.h"
#include "winnet/tun/owned_tun.h"
#include "winnet/tun/stale_tun_devices.h"

namespace vx::winnet {
namespace {

// Ignores ASCII case and surrounding blanks. Two blank strings are equal as well, which is why the
// teardown lookup refuses a blank GUID before it compares.
bool SameGUID(std::string_view a, std::string_view b) {
  return EqualFoldAscii(TrimSpace(a), TrimSpace(b));
}

bool TunNamed(const Adapter& a) {
  return OwnedTunInterfaceNameMatches(kTunNameMarker, a.friendly_name) ||
         OwnedTunInterfaceNameMatches(kTunNameMarker, a.description);
}

bool PhysicalIdentityAllowed(const Adapter& a) {
  return GatewayPhysicalAdapterIdentityAllowed(StrCat(a.friendly_name, " ", a.description));
}

// The device's NetCfgInstanceId in normal form, each failure with its own
// text.
Result<std::string> DeviceGUID(win::HDEVINFO set, const win::SP_DEVINFO_DATA& device,
                               win::DWORD position) {
  // DIREG_DRV opens the device's driver key, the one that holds NetCfgInstanceId.
  auto opened = win::SetupDiOpenDevRegKey(set, &device, win::DICS_FLAG_GLOBAL, 0, win::DIREG_DRV,
                                          win::KEY_READ);
  if (!opened.ok()) {
    return Wrap(Win32Error(opened.error), StrCat("open network device registry key ", position));
  }
  win::UniqueHkey key(opened.value);
  auto value = win::RegQueryValueExW(key.get(), "NetCfgInstanceId");
  // Closed before the result is looked at, so every path below has released the key. The close
  // error is judged last and does not hide a read error.
  win::DWORD closed = key.Close();
  if (!value.ok()) {
    return Wrap(Win32Error(value.error), StrCat("read network device GUID ", position));
  }
  if (value.value.type != win::REG_SZ && value.value.type != win::REG_EXPAND_SZ) {
    return Wrap(Win32Error(win::ERROR_INVALID_DATA), StrCat("read network device GUID ", position));
  }
  if (closed != 0) {
    return Wrap(Win32Error(closed), StrCat("close network device registry key ", position));
  }
  return NormalizeNetworkGUID(value.value.text);
}

}  // namespace

// The comparisons on the listing come first and the device enumeration, the costly step, only
// after they have passed. On failure `adapters` keeps its defaults, so `error` has to be tested
// before it is used.
GatewayAdapterCheck GatewaySetupAdapters(const Result<std::vector<Adapter>>& listed,
                                         std::uint32_t tun_index,
                                         const GatewayPreflight& preflight) {
  GatewayAdapterCheck out;
  auto fail = [&](std::string_view stage, Error err) {
    out.stage = std::string(stage);
    out.error = std::move(err);
    return out;
  };
  if (!listed.ok()) return fail("adapter_inventory", listed.error());
  const Adapter* physical = nullptr;
  const Adapter* tun = nullptr;
  for (const Adapter& a : *listed) {
    if (a.index == preflight.physical_if_index) physical = &a;
    if (a.index == tun_index) tun = &a;
  }
  if (physical == nullptr) {
    return fail("physical_adapter_missing", MakeError("gateway physical adapter is unavailable"));
  }
  if (tun == nullptr) {
    return fail("tun_adapter_missing", MakeError("gateway TUN adapter is unavailable"));
  }
  if (!physical->up) {
    return fail("physical_adapter_down", MakeError("gateway physical adapter is down"));
  }
  if (!tun->up) return fail("tun_adapter_down", MakeError("gateway TUN adapter is down"));
  // Windows can give a freed index to another adapter, so a match by index proves nothing until
  // the GUID agrees.
  if (!SameGUID(physical->guid, preflight.physical_guid)) {
    return fail("physical_guid_mismatch", MakeError("gateway physical adapter GUID changed"));
  }
  if (!PhysicalIdentityAllowed(*physical)) {
    return fail("physical_adapter_identity",
                MakeError("gateway physical adapter identity is unsupported"));
  }
  auto owned = GatewayOwnedTunAdapterIdentityMatches(*tun);
  if (!owned.ok()) return fail("tun_device_identity_probe", owned.error());
  if (!*owned) {
    return fail("tun_adapter_identity", MakeError("gateway TUN adapter identity is unsupported"));
  }
  if (!ValidOwnershipGUIDs(physical->guid, tun->guid)) {
    return fail("adapter_guid_ownership", MakeError("gateway adapter GUID ownership proof failed"));
  }
  // Copied by value, because the router passes a temporary list that ends with the call; pointers
  // into it would dangle.
  out.adapters = {*physical, *tun};
  return out;
}

Result<bool> GatewayOwnedTunAdapterIdentityMatches(const Adapter& adapter) {
  if (!TunNamed(adapter)) return false;
  std::string guid = NormalizeNetworkGUID(adapter.guid);
  if (guid.empty()) return false;
  // DIGCF_PRESENT leaves out devices that are installed but not there now, so leftovers of earlier
  // adapters do not count as holders of the GUID.
  auto opened = win::SetupDiGetClassDevsExW(&win::GUID_DEVCLASS_NET, nullptr, nullptr,
                                            win::DIGCF_PRESENT, nullptr, nullptr, nullptr);
  if (!opened.ok()) {
    return Wrap(Win32Error(opened.error), "enumerate present network devices");
  }
  win::UniqueDevInfo set(opened.value);
  int with_guid = 0;
  bool matches = false;
  for (win::DWORD position = 0;; ++position) {
    win::SP_DEVINFO_DATA device;
    win::DWORD rc = win::SetupDiEnumDeviceInfo(set.get(), position, &device);
    // This code is the only regular end of the list. Any other one is an error, so a list read
    // halfway does not decide the answer.
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    if (rc != 0) return Wrap(Win32Error(rc), StrCat("enumerate network device ", position));
    auto device_guid = DeviceGUID(set.get(), device, position);
    // A device whose GUID cannot be read fails the whole proof, even an unrelated one, because it
    // cannot be ruled out as a second holder.
    if (!device_guid.ok()) return device_guid.error();
    if (*device_guid != guid) continue;
    ++with_guid;
    std::vector<std::string> identities = SetupDeviceIdentity(set.get(), device);
    identities.push_back(adapter.friendly_name);
    identities.push_back(adapter.description);
    // Overwritten at each hit, which does no harm: with two holders the count alone makes the
    // answer false.
    matches = OwnedTunDeviceIdentityMatches(kTunNameMarker, identities);
  }
  return with_guid == 1 && matches;
}

// Say the journal names index 12 and GUID A. If A is now at 15 and 12 is free, A is present and
// its index is 15. If another adapter has 12, the result is in doubt even when A is found at 15.
// If A is missing and 12 is free, it is gone.
GatewayTeardownAdapter ResolveGatewayTeardownAdapter(std::span<const Adapter> adapters,
                                                     std::uint32_t index, std::string_view guid,
                                                     bool tun) {
  GatewayTeardownAdapter out;
  std::string_view wanted = TrimSpace(guid);
  if (index == 0 || wanted.empty()) return out;
  bool conflict = false;
  int holders = 0;
  const Adapter* last = nullptr;
  for (const Adapter& a : adapters) {
    bool same = SameGUID(a.guid, wanted);
    if (a.index == index && !same) conflict = true;
    if (same) {
      ++holders;
      last = &a;
    }
  }
  if (conflict || holders >= 2) return out;
  if (holders == 0) {
    out.gone = true;
    out.resolved = tun;
    return out;
  }
  // The GUID is right but the names no longer fit the role. Neither present nor gone is set, which
  // makes the teardown stop without changing anything.
  if (tun ? !TunNamed(*last) : !PhysicalIdentityAllowed(*last)) return out;
  out.adapter = *last;
  out.present = out.resolved = true;
  return out;
}

}  // namespace vx::winnet

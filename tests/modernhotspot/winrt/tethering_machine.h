// A machine ready for a Mobile Hotspot: the laptop (Wi-Fi with its WLAN
// interface and the default route, Ethernet), the WLAN and sharing
// services running, and a TUN built as the proxy engine's adapter is (a
// "vudud" name, a Wintun description, an address and the split default
// routes). Its profile is there from the start unless `tun_made_now`.
#pragma once

#include <string>

#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/native_request.h"
#include "win/sim/network/network_testing.h"

namespace vx::modernhotspot::winrt::testing {

struct TetheringMachine {
  win::sim::Laptop laptop;
  win::sim::AdapterIdentity tun;

  // A request for the TUN's profile on the laptop's Wi-Fi adapter.
  NativeRequest Request(std::string ssid = "VX-Quest", std::string pass = "passphrase-1") const {
    NativeRequest r;
    r.generation = 7;
    r.tun_guid = *NormalizeGUID(tun.guid);
    r.wifi_guid = *NormalizeGUID(laptop.wifi.guid);
    r.ssid = std::move(ssid);
    r.pass = std::move(pass);
    return r;
  }
};

// Whether the adapter list (hidden adapters included) holds the hotspot's
// virtual adapter: IfType 71 at 192.168.137.1.
bool HotspotAdapterPresent();

// The TUN alone, on a machine that has one already.
win::sim::AdapterIdentity AddTun(bool made_now = false);
TetheringMachine MakeTetheringMachine(bool tun_made_now = false);

}  // namespace vx::modernhotspot::winrt::testing

// The simulated PC a developer runs the programs on. A fresh simulated
// machine has no network but its loopback and knows nobody outside; the
// development service (tools/devservice) gives it what a PC on a network
// has. Not a Windows call: on a real PC all of it is there already.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win {

// A public address (and an optional name resolving to it) whose port is
// answered by a service on this host's loopback.
struct DevPcService {
  std::string address;  // public IPv4
  std::uint16_t port = 0;
  int protocol = 6;  // IPPROTO_TCP or IPPROTO_UDP (17)
  std::uint16_t answered_by_port = 0;
  std::string name;
};

struct DevPc {
  std::vector<DevPcService> outside;
  // The CA (PEM) of the services above that speak TLS; it replaces the one
  // an earlier preparation trusted.
  std::string trusted_root;
  // The program that opens web links (a host path), started with these
  // arguments and then the URL; empty leaves the machine's browser as it is.
  std::string browser;
  std::vector<std::string> browser_arguments;
  // The WebView2 runtime's renderer (a host program, then its arguments);
  // empty leaves the machine's runtime as it is.
  std::vector<std::string> webview;
};

// On the machine VX_SIM_MACHINE names: an Ethernet adapter with its default
// route unless the machine has one and a Wi-Fi adapter that can host the
// Mobile Hotspot (its WLAN interface, the WLAN service running) unless it
// has one (so the first use makes them and later ones keep what the
// programs changed), then every outside service declared
// (replacing earlier declarations of the same address, port and protocol),
// the root trusted, the browser and the WebView2 runtime set. The Windows error number of the
// first step that failed.
DWORD PrepareDevPc(const DevPc& pc);

}  // namespace vx::win

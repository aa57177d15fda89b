// The configuration file of the program vx-devservice (JSON, every key
// optional, no others):
//
//   {
//     "port": 8443,                       loopback port; 0 or none: any free one
//     "envelope_key": "<32 bytes>",       default: the build's setting
//     "config_document": {...},           the proxy-engine document handed out
//     "quota_mb": {"left": 300, "used": 20},
//     "replay_tokens": {"1.9.1": "v1...", ...} or "generate",
//     "time_server": {"port": 0, "answer": "valid"},    a time server (time_server.h)
//     "connectivity_target": {"http_port": 0, "https_port": 0,
//                             "names": ["connectivity.example"],
//                             "ca_file": "/tmp/ca.pem"}  the delay-test target
//     "prepare_pc": true,                 prepare the simulated PC (pc_preparation.h)
//     "pc_browser": "/path/to/program",   with it, the PC's browser: the program
//                                         (a host path) gets each URL it opens
//     "pc_webview": ["/path/to/program", "arg", ...]
//                                         with it, the PC's WebView2 runtime: the
//                                         renderer the app window's host starts
//     "pc_outside": [{"address": "192.0.2.41", "port": 8388, "protocol": "tcp",
//                     "answered_by_port": 20001}, ...]
//                                         with it, more public addresses the PC
//                                         reaches ("tcp" or "udp"), each answered
//                                         by a port of this host's loopback
//   }
//
// The program prints a line for each fixture it serves beside the service:
// "time server udp://127.0.0.1:<port>" and "connectivity target
// http://127.0.0.1:<port> https://127.0.0.1:<port>" (its CA, in PEM, written
// to "ca_file" when given). With "prepare_pc" both run (with their defaults
// unless configured), the PC reaches them, and the line "simulated PC
// ready" follows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devservice/connectivity_target.h"
#include "devservice/service.h"
#include "devservice/time_server.h"
#include "win/dev_pc.h"

namespace vx::devservice {

struct ServiceConfig {
  ServiceOptions options;
  std::optional<std::string> config_document;  // JSON text
  std::optional<int64_t> left_mb;
  std::optional<int64_t> used_mb;
  std::map<std::string, std::string> replay_tokens;
  bool generate_replay_tokens = false;
  struct Time {
    std::uint16_t port = 0;
    TimeAnswer answer = TimeAnswer::kValid;
  };
  std::optional<Time> time_server;
  std::optional<ConnectivityTargetOptions> connectivity_target;
  std::string ca_file;
  bool prepare_pc = false;
  std::string pc_browser;
  std::vector<std::string> pc_webview;
  std::vector<win::DevPcService> pc_outside;
};

Result<ServiceConfig> ParseServiceConfig(std::string_view json);

// Gives a started service the configured state.
Error ApplyServiceConfig(const ServiceConfig& config, Service& service);

}  // namespace vx::devservice

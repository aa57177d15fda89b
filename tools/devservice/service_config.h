// The configuration file of the program vx-devservice (JSON, every key
// optional, no others):
//
//   {
//     "port": 8443,                       loopback port; 0 or none: any free one
//     "envelope_key": "<32 bytes>",       default: the build's setting
//     "config_document": {...},           the proxy-engine document handed out
//     "quota_mb": {"left": 300, "used": 20},
//     "replay_tokens": {"1.9.1": "v1...", ...} or "generate"
//   }
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "devservice/service.h"

namespace vx::devservice {

struct ServiceConfig {
  ServiceOptions options;
  std::optional<std::string> config_document;  // JSON text
  std::optional<int64_t> left_mb;
  std::optional<int64_t> used_mb;
  std::map<std::string, std::string> replay_tokens;
  bool generate_replay_tokens = false;
};

Result<ServiceConfig> ParseServiceConfig(std::string_view json);

// Gives a started service the configured state.
Error ApplyServiceConfig(const ServiceConfig& config, Service& service);

}  // namespace vx::devservice

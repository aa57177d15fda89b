#include "devservice/service_config.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "devservice/service_model.h"

namespace vx::devservice {

Result<ServiceConfig> ParseServiceConfig(std::string_view json) {
  Result<nlohmann::json> doc = ParseJson(json, {.reject_duplicate_keys = true});
  if (!doc) return Wrap(doc.error(), "dev service configuration");
  JsonObjectReader r(*doc,
                     {"port", "envelope_key", "config_document", "quota_mb", "replay_tokens"});
  ServiceConfig config;
  r.OptionalInt("port", &config.options.port, 0, 65535);
  if (r.OptionalString("envelope_key", &config.options.envelope_key) &&
      config.options.envelope_key.size() != 32) {
    r.Fail("envelope_key", kJsonRange, "want exactly 32 bytes");
  }
  const nlohmann::json* value = nullptr;
  if (r.OptionalValue("config_document", &value)) config.config_document = DumpJson(*value);
  const nlohmann::json* quota = nullptr;
  if (r.OptionalObject("quota_mb", &quota)) {
    JsonObjectReader q(*quota, {"left", "used"}, "quota_mb");
    int64_t left = 0, used = 0;
    if (q.OptionalInt<int64_t>("left", &left, 0, int64_t{1} << 40)) config.left_mb = left;
    if (q.OptionalInt<int64_t>("used", &used, 0, int64_t{1} << 40)) config.used_mb = used;
    if (!q.ok()) return Wrap(q.error(), "dev service configuration");
  }
  const nlohmann::json* tokens = nullptr;
  if (r.OptionalValue("replay_tokens", &tokens)) {
    if (tokens->is_string() && tokens->get<std::string>() == "generate") {
      config.generate_replay_tokens = true;
    } else if (tokens->is_object()) {
      for (const auto& [version, token] : tokens->items()) {
        if (!token.is_string()) {
          r.Fail("replay_tokens", kJsonType, "want strings");
          break;
        }
        config.replay_tokens[version] = token.get<std::string>();
      }
    } else {
      r.Fail("replay_tokens", kJsonType, "want an object or \"generate\"");
    }
  }
  if (!r.ok()) return Wrap(r.error(), "dev service configuration");
  return config;
}

Error ApplyServiceConfig(const ServiceConfig& config, Service& service) {
  ServiceModel& model = service.model();
  if (config.config_document) {
    if (Error err = model.SetConfigDocument(*config.config_document)) return err;
  }
  if (config.left_mb || config.used_mb) {
    model.SetQuotaMb(config.left_mb.value_or(model.left_bytes() / kMegabyte),
                     config.used_mb.value_or(model.used_bytes() / kMegabyte));
  }
  if (config.generate_replay_tokens) {
    model.SetReplayTokens(ServiceModel::MakeReplayTokens());
  } else if (!config.replay_tokens.empty()) {
    model.SetReplayTokens(config.replay_tokens);
  }
  return {};
}

}  // namespace vx::devservice

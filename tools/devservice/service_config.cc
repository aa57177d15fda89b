/*
 * Reads the development service's JSON settings into a ServiceConfig, then puts some of them into
 * a running service. ParseServiceConfig touches no service: it checks types and ranges, fills in
 * what a prepared PC needs, and returns either a whole record or an error wrapped with one common
 * prefix. ApplyServiceConfig comes later, once a Service exists, and passes on only the
 * configuration document, the quota and the replay tokens.
 */
#include "devservice/service_config.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "devservice/service_model.h"

namespace vx::devservice {

// Each nested object has its own reader, whose error must be checked before its block ends; the
// top-level reader `r` is checked once, at the end. A failure noted in `r` therefore lets parsing
// go on, but no partly filled record is returned.
Result<ServiceConfig> ParseServiceConfig(std::string_view json) {
  // By default the JSON library accepts a repeated key without complaint, which would hide a
  // mistyped setting.
  Result<nlohmann::json> doc = ParseJson(json, {.reject_duplicate_keys = true});
  if (!doc) return Wrap(doc.error(), "dev service configuration");
  JsonObjectReader r(
      *doc, {"port", "envelope_key", "config_document", "quota_mb", "replay_tokens", "time_server",
             "connectivity_target", "prepare_pc", "pc_browser", "pc_webview", "pc_outside"});
  ServiceConfig config;
  r.OptionalInt("port", &config.options.port, 0, 65535);
  // The size is in UTF-8 bytes, not characters: 16 two-byte letters make a full key.
  if (r.OptionalString("envelope_key", &config.options.envelope_key) &&
      config.options.envelope_key.size() != 32) {
    r.Fail("envelope_key", kJsonRange, "want exactly 32 bytes");
  }
  const nlohmann::json* value = nullptr;
  // Any JSON value is taken here and kept as text; SetConfigDocument can still refuse it when the
  // configuration is applied.
  if (r.OptionalValue("config_document", &value)) config.config_document = DumpJson(*value);
  const nlohmann::json* quota = nullptr;
  if (r.OptionalObject("quota_mb", &quota)) {
    JsonObjectReader q(*quota, {"left", "used"}, "quota_mb");
    int64_t left = 0, used = 0;
    // Stored only when given, so that ApplyServiceConfig can tell an absent half from a zero. The
    // limit of 2^40 megabytes is at most 2^60 bytes, which fits in int64_t.
    if (q.OptionalInt<int64_t>("left", &left, 0, int64_t{1} << 40)) config.left_mb = left;
    if (q.OptionalInt<int64_t>("used", &used, 0, int64_t{1} << 40)) config.used_mb = used;
    if (!q.ok()) return Wrap(q.error(), "dev service configuration");
  }
  const nlohmann::json* tokens = nullptr;
  if (r.OptionalValue("replay_tokens", &tokens)) {
    // Only a flag is set; the tokens are made when the configuration is applied.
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
  const nlohmann::json* time = nullptr;
  if (r.OptionalObject("time_server", &time)) {
    JsonObjectReader t(*time, {"port", "answer"}, "time_server");
    ServiceConfig::Time spec;
    t.OptionalInt<std::uint16_t>("port", &spec.port, 0, 65535);
    std::string answer;
    if (t.OptionalString("answer", &answer)) {
      if (auto a = TimeAnswerNamed(answer)) {
        spec.answer = *a;
      } else {
        t.Fail("answer", kJsonRange, "unknown answer");
      }
    }
    if (!t.ok()) return Wrap(t.error(), "dev service configuration");
    config.time_server = spec;
  }
  const nlohmann::json* target = nullptr;
  if (r.OptionalObject("connectivity_target", &target)) {
    JsonObjectReader t(*target, {"http_port", "https_port", "names", "ca_file"},
                       "connectivity_target");
    ConnectivityTargetOptions spec;
    t.OptionalInt<std::uint16_t>("http_port", &spec.http_port, 0, 65535);
    t.OptionalInt<std::uint16_t>("https_port", &spec.https_port, 0, 65535);
    const nlohmann::json* names = nullptr;
    if (t.OptionalArray("names", &names)) {
      // The given names replace the default ones instead of joining them, so an empty array leaves
      // none.
      spec.names.clear();
      for (const auto& n : *names) {
        if (!n.is_string()) {
          t.Fail("names", kJsonType, "want strings");
          break;
        }
        spec.names.push_back(n.get<std::string>());
      }
    }
    // Kept in the configuration itself, not among the target's options.
    t.OptionalString("ca_file", &config.ca_file);
    if (!t.ok()) return Wrap(t.error(), "dev service configuration");
    config.connectivity_target = spec;
  }
  r.OptionalBool("prepare_pc", &config.prepare_pc);
  r.OptionalString("pc_browser", &config.pc_browser);
  const nlohmann::json* webview = nullptr;
  if (r.OptionalArray("pc_webview", &webview)) {
    for (const nlohmann::json& part : *webview) {
      if (!part.is_string()) {
        r.Fail("pc_webview", kJsonType, "want texts");
        break;
      }
      config.pc_webview.push_back(part.get<std::string>());
    }
  }
  const nlohmann::json* outside = nullptr;
  if (r.OptionalArray("pc_outside", &outside)) {
    for (size_t i = 0; i < outside->size(); ++i) {
      // Names the entry in errors: the second one is "pc_outside[1]".
      const std::string path = "pc_outside[" + std::to_string(i) + "]";
      if (!(*outside)[i].is_object()) {
        r.Fail("pc_outside", kJsonType, "want objects");
        break;
      }
      JsonObjectReader o((*outside)[i], {"address", "port", "protocol", "answered_by_port"}, path);
      win::DevPcService s;
      std::string protocol;
      // Address, both ports and protocol are required in each entry, and port 0 is refused, unlike
      // for the servers above.
      o.String("address", &s.address);
      o.Int<std::uint16_t>("port", &s.port, 1, 65535);
      o.Int<std::uint16_t>("answered_by_port", &s.answered_by_port, 1, 65535);
      if (o.String("protocol", &protocol)) {
        if (protocol == "tcp" || protocol == "udp") {
          // The IP protocol numbers: 6 is TCP, 17 is UDP.
          s.protocol = protocol == "tcp" ? 6 : 17;
        } else {
          o.Fail("protocol", kJsonRange, "want \"tcp\" or \"udp\"");
        }
      }
      if (!o.ok()) return Wrap(o.error(), "dev service configuration");
      config.pc_outside.push_back(std::move(s));
    }
  }
  // PrepareSimulatedPc takes both a time server and a connectivity target, so a missing one gets
  // default settings. This must follow the parsing of both sections, so that given settings are
  // kept.
  if (config.prepare_pc) {
    // Assigned, not emplaced: clang 14 takes a nested record with member
    // initialisers for one that cannot be built without arguments.
    if (!config.time_server) config.time_server = ServiceConfig::Time{};
    if (!config.connectivity_target) config.connectivity_target.emplace();
  }
  if (!r.ok()) return Wrap(r.error(), "dev service configuration");
  return config;
}

// The document goes first because it is the one step that can fail: on an error the quota and
// tokens are still unchanged.
Error ApplyServiceConfig(const ServiceConfig& config, Service& service) {
  ServiceModel& model = service.model();
  if (config.config_document) {
    if (Error err = model.SetConfigDocument(*config.config_document)) return err;
  }
  // SetQuotaMb takes both halves, so an absent one is filled from the model's current value. That
  // is cut to whole megabytes: with 2.5 left and only `used` given, 2 remain.
  if (config.left_mb || config.used_mb) {
    model.SetQuotaMb(config.left_mb.value_or(model.left_bytes() / kMegabyte),
                     config.used_mb.value_or(model.used_bytes() / kMegabyte));
  }
  // Generating wins if a record holds both. An empty map leaves the model's tokens as they are.
  if (config.generate_replay_tokens) {
    model.SetReplayTokens(ServiceModel::MakeReplayTokens());
  } else if (!config.replay_tokens.empty()) {
    model.SetReplayTokens(config.replay_tokens);
  }
  return {};
}

}  // namespace vx::devservice

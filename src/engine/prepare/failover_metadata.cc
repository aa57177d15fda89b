/*
 * Derives the telemetry names of a configuration: one for the document as a whole and one for the
 * physical node behind each usable tag. FailoverMetadataFromConfig asks the naming functions for
 * both, and NodeIds parses the document to find type, server and port. A wrong shape discards the
 * whole node map, while an unusable port costs just that outbound. Neither is reported as an
 * error, so callers see missing entries.
 */
#include "engine/prepare/failover_metadata.h"

#include <charconv>
#include <map>
#include <optional>

#include "base/json.h"

namespace vx::engine {
namespace {

// The port of a "server_port": a number or a text of decimal digits.
std::optional<uint16_t> PortOf(const nlohmann::json& v) {
  // A negative number or one written with a fraction, such as 443.0, is not unsigned to the parser
  // and gives no port.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535) {
    return static_cast<uint16_t>(v.get<uint64_t>());
  }
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Digits alone can still overflow or exceed the range: "70000" gives none, while "0443" gives
  // 443.
  if (ec != std::errc() || end != s.data() + s.size() || n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

bool TextOrNull(const nlohmann::json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  // Absent and null both leave the text empty, which is not a fault of shape.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// The node map, or none when the document does not have the shape.
std::optional<std::map<std::string, std::string>> NodeIds(std::string_view config,
                                                          const NodeNaming& naming) {
  Result<nlohmann::json> doc = ParseJson(config);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto outbounds = doc->find("outbounds");
  std::map<std::string, std::string> out;
  if (outbounds == doc->end() || outbounds->is_null()) return out;
  if (!outbounds->is_array()) return std::nullopt;
  for (const nlohmann::json& o : *outbounds) {
    if (o.is_null()) continue;
    if (!o.is_object()) return std::nullopt;
    std::string type, tag, server;
    if (!TextOrNull(o, "type", &type) || !TextOrNull(o, "tag", &tag) ||
        !TextOrNull(o, "server", &server)) {
      return std::nullopt;
    }
    std::optional<uint16_t> port;
    if (auto p = o.find("server_port"); p != o.end() && !p->is_null()) {
      // A port of true or an array voids the map; 70000 or "abc" passes here and PortOf then
      // yields none.
      if (!p->is_number() && !p->is_string()) return std::nullopt;
      port = PortOf(*p);
    }
    if (!port || !naming.physical_node) continue;
    std::string id = naming.physical_node(type, server, *port);
    // An empty id is not stored, so it does not displace an earlier node of the same tag.
    if (!tag.empty() && !id.empty()) out[tag] = std::move(id);
  }
  return out;
}

}  // namespace

ConfigMetadata FailoverMetadataFromConfig(std::string_view config, const NodeNaming& naming) {
  ConfigMetadata out;
  // Independent of the map: a document that does not parse still gets its generation.
  if (naming.config_generation_id) out.generation_id = naming.config_generation_id(config);
  if (auto ids = NodeIds(config, naming)) out.node_ids = std::move(*ids);
  return out;
}

}  // namespace vx::engine

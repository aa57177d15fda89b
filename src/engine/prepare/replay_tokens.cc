/*
 * Turns the raw JSON of the replay tokens into a map from version to token, all or nothing: one
 * bad key or value refuses the whole object.
 */
#include "engine/prepare/replay_tokens.h"

#include <array>

#include "base/base64.h"
#include "base/json.h"

namespace vx::engine {
namespace {

constexpr std::array<std::string_view, 4> kTokenVersions = {"1.9.1", "1.9.2", "1.9.3", "1.9.4"};

}  // namespace

bool ValidReplayToken(std::string_view token) {
  if (token.size() < 4 || token.size() > 128 || !token.starts_with("v1.")) return false;
  // The length test above is only a coarse bound; the decoded size decides.
  Result<std::string> bytes = Base64Decode(token.substr(3), Base64Encoding::kRawUrl);
  return bytes.ok() && bytes->size() == 32;
}

Result<std::optional<ReplayTokens>> ParseTrafficReplayTokens(std::optional<std::string_view> raw) {
  // Absence is a success without a map, while a JSON null is refused below as not an object.
  if (!raw) return std::optional<ReplayTokens>();
  Result<nlohmann::json> doc = ParseJson(*raw);
  if (!doc.ok() || !doc->is_object()) {
    return MakeError("replay_tokens_invalid", "traffic replay token object invalid");
  }
  // Equal counts and every known key present together mean no extra key: three known keys plus
  // "2.0" also count four, but one version is missing.
  bool all = doc->size() == kTokenVersions.size();
  for (std::string_view v : kTokenVersions) all = all && doc->contains(v);
  if (!all) return MakeError("replay_tokens_invalid", "traffic replay token key set invalid");
  ReplayTokens out;
  for (const auto& [version, token] : doc->items()) {
    if (!token.is_string() || !ValidReplayToken(token.get<std::string>())) {
      return MakeError("replay_tokens_invalid", "traffic replay token value invalid");
    }
    out[version] = token.get<std::string>();
  }
  return std::optional<ReplayTokens>(std::move(out));
}

}  // namespace vx::engine

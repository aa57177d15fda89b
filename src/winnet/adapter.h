// The machine's network adapters as Windows lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vx::winnet {

struct Adapter {
  std::string friendly_name;
  std::string description;
  // The adapter name as Windows gives it: the interface GUID in braces
  // (empty when Windows gives none). Compare it only in normal form.
  std::string guid;
  std::uint32_t index = 0;  // the IPv4 interface index
  bool up = false;          // the operational status is up
  friend bool operator==(const Adapter&, const Adapter&) = default;
};

// The text a hosted-network adapter is told by, lower-cased: "hosted
// network" in its friendly name, a space and its description.
inline constexpr std::string_view kHostedNetworkText = "hosted network";
bool IsHostedNetworkAdapter(const Adapter& adapter);

// Every adapter, in Windows' order. One sizing call and one fetch: a list
// that grows in between is an error, not a retry.
Result<std::vector<Adapter>> ListAdapters();

// The first adapter whose friendly name, or else whose description,
// contains `text` without regard to case; "winnet: 未找到网卡匹配 \"text\""
// when none does. The listing's error comes back unchanged.
Result<Adapter> FindAdapter(std::string_view text);

}  // namespace vx::winnet

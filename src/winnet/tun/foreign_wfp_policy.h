// Filtering rules of foreign VPN software: the providers whose names
// mark them as VPN products, their filters, and whether one of them blocks
// everything or might. Read through the filtering engine's management
// calls; nothing is changed.
#pragma once

#include <string>

#include "base/error.h"
#include "win/fwpm.h"

namespace vx::winnet {

// Entries asked for per enumeration call.
inline constexpr win::UINT32 kWfpProviderPage = 128;
inline constexpr win::UINT32 kWfpFilterPage = 256;

struct ForeignWfpPolicy {
  int provider_count = 0;  // foreign providers
  int filter_count = 0;    // filters of foreign providers or named as VPN filters
  bool blocking = false;   // a foreign provider's block filter without conditions
  bool uncertain = false;  // a conditional block, or an action that cannot be judged
  // Why the inspection did not finish; the counts stay as far as they got.
  Error error;
};

enum class ForeignWfpAction { kBlock, kNeutral, kUncertain };
ForeignWfpAction ClassifyForeignWfpAction(win::UINT32 action_type);

// A text Windows handed over; "" for an absent one.
std::string Utf16PointerString(const char16_t* text);

ForeignWfpPolicy CollectForeignWfpPolicyDetailed();

}  // namespace vx::winnet

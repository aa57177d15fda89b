/*
 * Turns the raw Windows address list into Adapter records and searches them by text. ListAdapters
 * does the fetch and FindAdapter runs on its result, so nothing is cached and an index or up state
 * is only as fresh as the call that returned it.
 */
#include "winnet/adapter.h"

#include "base/strcat.h"
#include "base/unicode_lower.h"
#include "winnet/adapter_addresses.h"
#include "winnet/text_forms.h"

namespace vx::winnet {

bool IsHostedNetworkAdapter(const Adapter& a) {
  return LowerText(a.friendly_name + " " + a.description).find(kHostedNetworkText) !=
         std::string::npos;
}

Result<std::vector<Adapter>> ListAdapters() {
  auto list = FetchAdapterAddresses();
  if (!list.ok()) return list.error();
  std::vector<Adapter> out;
  out.reserve(list->size());
  for (const win::IP_ADAPTER_ADDRESSES& a : *list) {
    out.push_back({.friendly_name = a.FriendlyName,
                   .description = a.Description,
                   .guid = a.AdapterName,
                   .index = a.IfIndex,
                   .up = a.OperStatus == win::IfOperStatusUp});
  }
  return out;
}

Result<Adapter> FindAdapter(std::string_view text) {
  auto adapters = ListAdapters();
  if (!adapters.ok()) return adapters.error();
  std::string want = LowerText(text);
  for (const Adapter& a : *adapters) {
    // Both texts of one adapter are tested before the next adapter, so an earlier match by
    // description wins over a later one by name.
    if (LowerText(a.friendly_name).find(want) != std::string::npos ||
        LowerText(a.description).find(want) != std::string::npos) {
      return a;
    }
  }
  return MakeError(StrCat("winnet: 未找到网卡匹配 ", QuoteText(text)));
}

}  // namespace vx::winnet

/*
 * Validates the endpoint first and the gateway text second, so a bad endpoint is reported even
 * when the gateway is bad too, and only then compares the two address families.
 */
#include "wifi/attempt/physical_gateway.h"

#include "base/quote.h"
#include "base/strcat.h"
#include "base/text.h"

namespace vx::wifi {

Result<IpAddress> NormalizeModernPhysicalGateway(const IpAddress& endpoint,
                                                 std::string_view gateway) {
  const IpAddress target = endpoint.Unmap();
  if (!target.IsValid() || target.IsUnspecified() || target.IsMulticast()) {
    return MakeError("physical_endpoint_invalid",
                     StrCat("physical endpoint ", QuoteText(endpoint.ToString()), " 无效"));
  }
  const std::string_view text = TrimSpace(gateway);
  std::optional<IpAddress> parsed = IpAddress::Parse(text);
  if (!parsed) {
    return Wrap(MakeError(StrCat("ParseAddr(", QuoteText(text), "): not an IP address")),
                StrCat("physical gateway ", QuoteText(gateway), " 无效"));
  }
  if (parsed->IsMulticast()) {
    return MakeError("physical_gateway_invalid",
                     StrCat("physical gateway ", QuoteText(gateway), " 无效"));
  }
  const IpAddress hop = parsed->Unmap();
  // Both sides are unmapped by now, so a gateway written as ::ffff:a.b.c.d pairs with a plain IPv4
  // endpoint, while a native IPv6 gateway for that endpoint is refused.
  if (hop.Is4() != target.Is4()) {
    return MakeError("physical_gateway_family",
                     StrCat("physical gateway ", QuoteText(gateway), " 与 endpoint ",
                            target.ToString(), " 地址族不一致"));
  }
  return hop;
}

}  // namespace vx::wifi

/*
 * Holds the decisions of the bypass setup and teardown that need only data already read: address
 * readiness, adapter identity, and which adapter a teardown may touch. Doubtful input gets the
 * refusing answer, so a caller can act on a positive one.
 */
#include "winnet/bypass/bypass_predicates.h"

#include "base/strcat.h"
#include "base/text.h"
#include "base/unicode_lower.h"
#include "winnet/bypass/bypass_addressing.h"
#include "winnet/ipv4/ipv4_sockaddr.h"

namespace vx::winnet {
namespace {

// Both sides trimmed, then compared without regard to case.
bool SameGUID(std::string_view a, std::string_view b) {
  return LowerText(TrimSpace(a)) == LowerText(TrimSpace(b));
}

std::string AdapterText(const Adapter& a) {
  return LowerText(StrCat(a.friendly_name, " ", a.description));
}

}  // namespace

std::string_view BypassDadStateName(win::NL_DAD_STATE state) {
  switch (state) {
    case win::IpDadStateTentative:
      return "Tentative";
    case win::IpDadStateDuplicate:
      return "Duplicate";
    case win::IpDadStateDeprecated:
      return "Deprecated";
    case win::IpDadStatePreferred:
      return "Preferred";
    // Values outside the four named states also read "Invalid", which the readiness check below
    // refuses.
    default:
      return "Invalid";
  }
}

BypassIPv4AddressRow BypassIPv4AddressContractRow(const win::MIB_UNICASTIPADDRESS_ROW& row) {
  BypassIPv4AddressRow out{.prefix_length = row.OnLinkPrefixLength,
                           .dad_state = std::string(BypassDadStateName(row.DadState))};
  std::optional<std::array<std::uint8_t, 4>> v4;
  if (row.Address.si_family == win::AF_INET) {
    v4 = row.Address.sin_addr;
  } else if (row.Address.si_family == win::AF_INET6) {
    // An IPv6 row from which no IPv4 bytes come leaves the address empty, so it can never equal
    // the gateway.
    v4 = IPv4Bytes(row.Address.sin6_addr);
  }
  if (v4) out.address = StrCat((*v4)[0], ".", (*v4)[1], ".", (*v4)[2], ".", (*v4)[3]);
  return out;
}

bool BypassHotspotIPv4FinalReady(std::span<const BypassIPv4AddressRow> rows) {
  // Exactly one row is required: a leftover second address fails the check even when the gateway
  // address is present.
  if (rows.size() != 1) return false;
  const BypassIPv4AddressRow& row = rows.front();
  const auto& g = kBypassGatewayAddress;
  if (row.address != StrCat(g[0], ".", g[1], ".", g[2], ".", g[3])) return false;
  if (row.prefix_length != kBypassPrefixLength) return false;
  return !EqualFoldAscii(row.dad_state, "Duplicate") && !EqualFoldAscii(row.dad_state, "Invalid");
}

bool BypassMutationIdentityMatches(const BypassMutationIdentity& id) {
  // Blank expected GUIDs are refused first, since two blanks would compare as equal below.
  if (TrimSpace(id.expected_hotspot_guid).empty() || TrimSpace(id.expected_tun_guid).empty()) {
    return false;
  }
  if (!SameGUID(id.current_hotspot_guid, id.expected_hotspot_guid) ||
      !SameGUID(id.current_tun_guid, id.expected_tun_guid)) {
    return false;
  }
  if (LowerText(id.hotspot_text).find(kHostedNetworkText) == std::string::npos) return false;
  return !id.require_up || (id.hotspot_up && id.tun_up);
}

// Has three outcomes. A blank result means the target is in doubt; `ok` without `found` means no
// adapter has the GUID any more; both set means `adapter` is the one to restore.
BypassTeardownAdapter ResolveBypassTeardownAdapter(std::span<const Adapter> adapters,
                                                   std::uint32_t index, std::string_view guid,
                                                   std::string_view filter) {
  guid = TrimSpace(guid);
  if (index == 0 || guid.empty()) return {};
  const std::string wanted = LowerText(TrimSpace(filter));
  BypassTeardownAdapter out;
  for (const Adapter& a : adapters) {
    const bool text_fits = wanted.empty() || AdapterText(a).find(wanted) != std::string::npos;
    const bool same_guid = SameGUID(a.guid, guid);
    // The index now belongs to another adapter, or the text does not fit, so the whole lookup is
    // refused.
    if (a.index == index && (!same_guid || !text_fits)) return {};
    if (!same_guid) continue;
    // The GUID alone may match at a new index: recorded as 12 and now at 15, the adapter is
    // accepted with index 15 if nothing else holds 12. A second adapter with the same GUID makes
    // the result blank.
    if (out.found || !text_fits) return {};
    out.adapter = a;
    out.found = true;
  }
  out.ok = true;
  return out;
}

}  // namespace vx::winnet

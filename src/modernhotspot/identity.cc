/*
 * Reduces identities, addresses and route pins to text that can be compared directly. PinKey
 * builds on the address and GUID forms, and SamePinSet compares lists through those keys.
 */
#include "modernhotspot/identity.h"

#include <map>

#include "base/strcat.h"
#include "base/text.h"
#include "base/unicode_lower.h"

namespace vx::modernhotspot {

std::string CanonicalIdentity(std::string_view id) { return LowerText(TrimSpace(id)); }

namespace {

std::string_view TrimBraces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool SameID(std::string_view a, std::string_view b) {
  // "{AB-1} " and "ab-1" are equal here, while CanonicalIdentity keeps them apart by their braces.
  return LowerText(TrimBraces(TrimSpace(a))) == LowerText(TrimBraces(TrimSpace(b)));
}

std::optional<IpAddress> ParseUnmappedAddress(std::string_view text) {
  auto address = IpAddress::Parse(TrimSpace(text));
  if (!address) return std::nullopt;
  return address->Unmap();
}

std::string AddressText(const IpAddress& address) { return address.ToString(); }

std::optional<std::string> PinKey(const RoutePin& pin) {
  auto ip = ParseUnmappedAddress(pin.ip);
  auto gateway = ParseUnmappedAddress(pin.gateway);
  if (!ip || !gateway) return std::nullopt;
  return StrCat(AddressText(*ip), "|", CanonicalIdentity(pin.interface_guid), "|",
                pin.interface_luid, "|", pin.interface_index, "|", AddressText(*gateway));
}

bool SamePinSet(const std::vector<RoutePin>& a, const std::vector<RoutePin>& b) {
  // With equal sizes, using up one count for each pin of b proves that none of a is left over.
  if (a.size() != b.size()) return false;
  std::map<std::string, size_t> counts;
  for (const RoutePin& pin : a) {
    auto key = PinKey(pin);
    if (!key) return false;
    ++counts[*key];
  }
  for (const RoutePin& pin : b) {
    auto key = PinKey(pin);
    if (!key) return false;
    auto it = counts.find(*key);
    // For a = x, x, y and b = x, y, y, the second y finds its count at 0 and the lists differ.
    if (it == counts.end() || it->second == 0) return false;
    --it->second;
  }
  return true;
}

}  // namespace vx::modernhotspot

#include "proxyengine/auto_route.h"

#include <cstdint>

namespace vx::proxyengine {
namespace {

std::uint32_t Bits(const IpAddress& a) {
  auto b = a.As4();
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

IpPrefix Make(std::uint32_t base, int length) {
  return IpPrefix(
      IpAddress::V4({static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16),
                     static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)}),
      length);
}

struct Range {
  std::uint32_t base;
  int length;
  std::uint64_t first() const { return base; }
  // Inclusive, and computed in 64 bits because a /0 needs a shift by 32.
  std::uint64_t last() const {
    return std::uint64_t{base} + (std::uint64_t{1} << (32 - length)) - 1;
  }
};

void Cover(Range r, const std::vector<Range>& exclude, std::vector<IpPrefix>* out) {
  bool overlaps = false;
  for (const Range& e : exclude) {
    if (e.first() <= r.first() && r.last() <= e.last()) return;  // excluded whole
    if (e.first() <= r.last() && r.first() <= e.last()) overlaps = true;
  }
  if (!overlaps) {
    out->push_back(Make(r.base, r.length));
    return;
  }
  // Never passes 32: a /32 that overlaps an exclusion lies wholly inside it and has returned
  // above.
  const int half = r.length + 1;
  Cover({r.base, half}, exclude, out);
  Cover({r.base | (std::uint32_t{1} << (32 - half)), half}, exclude, out);
}

}  // namespace

std::vector<IpPrefix> AutoRoutePrefixes(const std::vector<IpPrefix>& exclude) {
  std::vector<Range> ranges;
  for (const IpPrefix& p : exclude) {
    if (!p.IsValid() || !p.Addr().Is4()) continue;
    // Clears the host bits, since Range takes its base as the first address.
    IpPrefix m = p.Masked();
    ranges.push_back({Bits(m.Addr()), m.Bits()});
  }
  std::vector<IpPrefix> out;
  Cover({0, 1}, ranges, &out);
  Cover({0x80000000u, 1}, ranges, &out);
  return out;
}

}  // namespace vx::proxyengine

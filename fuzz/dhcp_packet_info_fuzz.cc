// The control data that comes with a datagram (Windows' x64 WSACMSGHDR
// layout: an 8-byte length, level, type, then the data; messages at
// offsets rounded up to 8). The stack writes it, but its walk must hold on
// any bytes: ParseIpv4PacketInfo is checked against a plain reading of
// that layout, and a control buffer that ends in the message
// MarshalIpv4PacketInfo writes, after messages of other levels and types,
// must give back its interface.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "wifi/dhcp/packet_info.h"

namespace {

using namespace vx::wifi;
using vx::Error;

using vx::fuzz::Fail;

// Wide enough that no size arithmetic below can wrap.
__extension__ typedef unsigned __int128 Wide;

std::uint64_t Le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The interface the first IP_PKTINFO names; nullopt for an error (a
// malformed header, a short or zero IP_PKTINFO, or none at all).
std::optional<std::uint32_t> Reference(std::span<const std::uint8_t> c) {
  Wide offset = 0;
  const Wide total = c.size();
  while (offset + 16 <= total) {
    const std::size_t at = static_cast<std::size_t>(offset);
    const Wide len = Le(&c[at], 8);
    if (len < 16 || offset + len > total) return std::nullopt;
    if (Le(&c[at + 8], 4) == 0 && Le(&c[at + 12], 4) == 19) {
      if (len < 24) return std::nullopt;
      const auto index = static_cast<std::uint32_t>(Le(&c[at + 20], 4));
      if (index == 0) return std::nullopt;
      return index;
    }
    offset += (len + 7) / 8 * 8;
  }
  return std::nullopt;
}

void CheckAgainstReference(std::span<const std::uint8_t> control) {
  // A copy of its own size, so that ASan sees any read past the end.
  const std::vector<std::uint8_t> exact(control.begin(), control.end());
  auto got = ParseIpv4PacketInfo(exact);
  const auto want = Reference(exact);
  FUZZ_CHECK(got.ok() == want.has_value());
  if (got.ok()) {
    FUZZ_CHECK(*got == *want);
  } else {
    FUZZ_CHECK(!got.error().text().empty());
    Error wrapped = PacketMetadataError(got.error());
    FUZZ_CHECK(IsPacketMetadataError(wrapped));
    FUZZ_CHECK(wrapped.text() == got.error().text());
    FUZZ_CHECK(!IsPacketMetadataError(got.error()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  CheckAgainstReference(in);

  // Messages of other kinds, then the one a reply carries: the walk must
  // reach it. The input's first four bytes name the interface; the rest is
  // cut into messages, each of its own level/type, rounded to 8.
  if (size < 4) return 0;
  const auto index = static_cast<std::uint32_t>(Le(data, 4));
  std::vector<std::uint8_t> control;
  std::size_t at = 4;
  while (at + 2 <= size && control.size() < 4096) {
    const std::size_t payload = data[at] % 32;
    const bool ip_level = (data[at + 1] & 1) != 0;
    at += 2;
    const std::size_t len = 16 + payload;
    const std::size_t start = control.size();
    control.resize(start + (len + 7) / 8 * 8, 0);
    for (int i = 0; i < 8; ++i) control[start + i] = static_cast<std::uint8_t>(len >> (8 * i));
    // Another level, or level IP with another type: never IP_PKTINFO.
    control[start + 8] = ip_level ? 0 : 41;
    control[start + 12] = ip_level ? 8 : 19;
    for (std::size_t i = 0; i < payload && at < size; ++i) control[start + 16 + i] = data[at++];
  }
  const auto message = MarshalIpv4PacketInfo(index);
  control.insert(control.end(), message.begin(), message.end());
  auto got = ParseIpv4PacketInfo(control);
  if (index == 0) {
    FUZZ_CHECK(!got.ok());
  } else {
    FUZZ_CHECK(got.ok());
    FUZZ_CHECK(*got == index);
  }
  CheckAgainstReference(control);
  return 0;
}

// DHCPv4 messages (RFC 2131, options RFC 2132): the fixed header, the magic
// cookie and the options, parsed with every length checked and written with
// the options in ascending order of their codes, Relay Agent Information
// (82) last, then End, padded to at least 300 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vx::wifi {

inline constexpr std::uint8_t kBootRequest = 1;
inline constexpr std::uint8_t kBootReply = 2;
// The only hardware a request may name: Ethernet, with 6-byte addresses.
inline constexpr std::uint8_t kEthernetHardwareType = 1;
inline constexpr std::uint8_t kEthernetAddressLength = 6;

enum class DhcpMessageType : std::uint8_t {
  kDiscover = 1,
  kOffer = 2,
  kRequest = 3,
  kDecline = 4,
  kAck = 5,
  kNak = 6,
  kRelease = 7,
  kInform = 8,
};
// "DISCOVER", "OFFER", ...; "UNKNOWN(n)" for others.
std::string DhcpMessageTypeName(std::uint8_t type);

// Option codes the server reads or writes.
namespace dhcp_option {
inline constexpr std::uint8_t kPad = 0;
inline constexpr std::uint8_t kSubnetMask = 1;
inline constexpr std::uint8_t kRouter = 3;
inline constexpr std::uint8_t kDomainNameServer = 6;
inline constexpr std::uint8_t kRequestedIpAddress = 50;
inline constexpr std::uint8_t kIpAddressLeaseTime = 51;
inline constexpr std::uint8_t kMessageType = 53;
inline constexpr std::uint8_t kServerIdentifier = 54;
inline constexpr std::uint8_t kRenewalTime = 58;
inline constexpr std::uint8_t kRebindingTime = 59;
inline constexpr std::uint8_t kClientIdentifier = 61;
inline constexpr std::uint8_t kRelayAgentInformation = 82;
inline constexpr std::uint8_t kEnd = 255;
}  // namespace dhcp_option

// The header up to the options, and the cookie after it.
inline constexpr std::size_t kDhcpHeaderSize = 236;
inline constexpr std::size_t kDhcpMinimumSize = kDhcpHeaderSize + 4;
inline constexpr std::size_t kDhcpPaddedSize = 300;

using Ipv4Bytes = std::array<std::uint8_t, 4>;

struct Dhcpv4Message {
  std::uint8_t op = 0;
  std::uint8_t htype = 0;
  std::uint8_t hlen = 0;
  std::uint8_t hops = 0;
  std::uint32_t xid = 0;
  std::uint16_t secs = 0;
  std::uint16_t flags = 0;
  Ipv4Bytes ciaddr{};
  Ipv4Bytes yiaddr{};
  Ipv4Bytes siaddr{};
  Ipv4Bytes giaddr{};
  std::array<std::uint8_t, 16> chaddr{};
  std::array<std::uint8_t, 64> sname{};
  std::array<std::uint8_t, 128> file{};
  // Code to data; an option given more than once is joined (RFC 3396).
  std::map<std::uint8_t, std::vector<std::uint8_t>> options;

  const std::vector<std::uint8_t>* Option(std::uint8_t code) const;
  void SetOption(std::uint8_t code, std::vector<std::uint8_t> data) {
    options[code] = std::move(data);
  }
  // The message type, when option 53 holds one byte.
  std::optional<std::uint8_t> MessageType() const;
  // An option of exactly four bytes as an address.
  std::optional<Ipv4Bytes> AddressOption(std::uint8_t code) const;
};

Result<Dhcpv4Message> ParseDhcpv4(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> SerializeDhcpv4(const Dhcpv4Message& message);

// A reply to `request`: BOOTREPLY; hardware type and length, transaction,
// flags, relay address and client hardware address copied; the options
// Relay Agent Information and Client Identifier copied when present.
Dhcpv4Message NewReplyFromRequest(const Dhcpv4Message& request);

}  // namespace vx::wifi

// IP addresses and prefixes as values: IPv4, IPv6 with an optional zone, the
// IPv4-mapped form kept apart from plain IPv4 until unmapped. The zero value
// is invalid and compares below every valid address.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

class IpAddress {
 public:
  IpAddress() = default;
  static IpAddress V4(std::array<std::uint8_t, 4> bytes);
  static IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return V4({a, b, c, d});
  }
  static IpAddress V6(const std::array<std::uint8_t, 16>& bytes, std::string zone = "");
  // Dotted quad (four decimal parts, no leading zeros) or RFC 4291 text with
  // an optional "%zone"; nullopt for anything else.
  static std::optional<IpAddress> Parse(std::string_view text);

  bool IsValid() const { return bits_ != 0; }
  bool Is4() const { return bits_ == 32; }
  bool Is6() const { return bits_ == 128; }
  bool Is4In6() const;
  int BitLen() const { return bits_; }  // 0, 32 or 128

  // An IPv4-mapped IPv6 address as plain IPv4; anything else unchanged.
  IpAddress Unmap() const;
  const std::string& Zone() const { return zone_; }
  // IPv6 only; IPv4 and invalid addresses come back unchanged.
  IpAddress WithZone(std::string zone) const;

  bool IsUnspecified() const;
  bool IsLoopback() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;

  // IPv4 as its IPv4-mapped form; IPv6 as it is.
  std::array<std::uint8_t, 16> As16() const;
  // The last four bytes of As16(); meaningful for IPv4.
  std::array<std::uint8_t, 4> As4() const;

  // Dotted quad; IPv6 in RFC 5952 form ("::ffff:1.2.3.4" for a mapped
  // address) with "%zone"; "invalid IP" for the zero value.
  std::string ToString() const;

  // Invalid, then IPv4, then IPv6; by bytes within a family; then by zone.
  friend std::strong_ordering operator<=>(const IpAddress&, const IpAddress&);
  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};  // IPv4 in the last four
  int bits_ = 0;
  std::string zone_;
};

class IpPrefix {
 public:
  IpPrefix() = default;
  // The zone is dropped. Invalid (Bits() -1) for an invalid address or a
  // length outside 0..BitLen().
  IpPrefix(const IpAddress& address, int bits);
  // "address/bits" with a decimal length and no zone; nullopt otherwise.
  static std::optional<IpPrefix> Parse(std::string_view text);

  bool IsValid() const { return bits_ >= 0; }
  const IpAddress& Addr() const { return address_; }
  int Bits() const { return bits_; }
  // The address with its host bits cleared; invalid stays invalid.
  IpPrefix Masked() const;
  // Same family, no zone, and inside. An IPv4-mapped address is not inside
  // an IPv4 prefix.
  bool Contains(const IpAddress& address) const;

  // "address/bits"; "invalid Prefix" for an invalid one.
  std::string ToString() const;

  friend bool operator==(const IpPrefix&, const IpPrefix&) = default;

 private:
  IpAddress address_;
  int bits_ = -1;
};

}  // namespace vx

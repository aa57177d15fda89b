/*
 * Checks the address and prefix types through tables of text cases and a few direct tests. Text
 * goes through Parse, and the resulting value is then printed, classified, sorted, masked or asked
 * whether it contains an address. The thread through the cases is that IPv4, IPv6 and IPv4-mapped
 * IPv6 are distinct: a mapped address behaves as IPv6 until Unmap is called. Zones belong to IPv6
 * addresses and not to prefixes. The default values are invalid, and the operations tried on them
 * must cope with that.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vx {
namespace {

// For texts that must parse. A typo in a test is reported with the text, and the invalid address
// returned lets the test go on without reading an empty optional.
IpAddress Ip(std::string_view text) {
  auto a = IpAddress::Parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress());
}

// The same bargain as Ip: a failed parse is reported and an invalid prefix comes back.
IpPrefix Prefix(std::string_view text) {
  auto p = IpPrefix::Parse(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(IpPrefix());
}

struct RoundTrip {
  const char* in;
  const char* out;  // the canonical text
  // The expected BitLen: 32 for IPv4 and 128 for IPv6, the mapped form included.
  int bits;
};

class IpAddressFormatTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(IpAddressFormatTest, ParsesAndPrintsCanonicalForm) {
  const RoundTrip& c = GetParam();
  auto a = IpAddress::Parse(c.in);
  ASSERT_TRUE(a.has_value()) << c.in;
  EXPECT_EQ(a->ToString(), c.out);
  EXPECT_EQ(a->BitLen(), c.bits);
  // The canonical text reads back as the same value.
  EXPECT_EQ(IpAddress::Parse(c.out), a);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressFormatTest,
    ::testing::Values(
        RoundTrip{"0.0.0.0", "0.0.0.0", 32}, RoundTrip{"203.0.113.7", "203.0.113.7", 32},
        RoundTrip{"255.255.255.255", "255.255.255.255", 32}, RoundTrip{"::", "::", 128},
        RoundTrip{"::1", "::1", 128}, RoundTrip{"1::", "1::", 128},
        RoundTrip{"2001:DB8:0:0:0:0:0:1", "2001:db8::1", 128},
        RoundTrip{"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1", 128},
        // A lone zero group stays a zero.
        RoundTrip{"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", 128},
        // The first of two equally long runs is compressed.
        RoundTrip{"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", 128},
        RoundTrip{"1:0:0:2:0:0:0:3", "1:0:0:2::3", 128},
        RoundTrip{"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", 128},
        RoundTrip{"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8", 128},
        RoundTrip{"fe80::1%12", "fe80::1%12", 128}, RoundTrip{"fe80::1%eth0", "fe80::1%eth0", 128},
        RoundTrip{"::ffff:203.0.113.7", "::ffff:203.0.113.7", 128},
        RoundTrip{"::FFFF:cb00:7107", "::ffff:203.0.113.7", 128},
        RoundTrip{"::ffff:1.2.3.4%7", "::ffff:1.2.3.4%7", 128},
        // Only the mapped prefix prints a dotted tail.
        RoundTrip{"::1.2.3.4", "::102:304", 128},
        RoundTrip{"64:ff9b::1.2.3.4", "64:ff9b::102:304", 128}),
    [](const auto& p) { return "case" + std::to_string(p.index); });

class IpAddressRejectTest : public ::testing::TestWithParam<const char*> {};

TEST_P(IpAddressRejectTest, RefusesMalformedText) {
  EXPECT_FALSE(IpAddress::Parse(GetParam()).has_value()) << GetParam();
}

// Some refusals come from counting groups. Eight groups plus "::" leave nothing for "::" to stand
// for, and seven groups plus a dotted tail make nine, since the tail counts as two. Leading zeros
// in an IPv4 part, a zone on IPv4 and an empty zone after "%" are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressRejectTest,
    ::testing::Values("", "1.2.3", "1.2.3.4.5", "1.2.3.256", "01.2.3.4", "1.2.3.04", "1..2.3",
                      "1.2.3.", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4%eth0", "-1.2.3.4", "0x1.2.3.4",
                      ":", ":::", "1:", ":1", "1::2::3", "1:2:3:4:5:6:7:8:9", "::1:2:3:4:5:6:7:8",
                      "1:2:3:4:5:6:7", "12345::", "g::", "fe80::1%",
                      "1.2.3.4::", "1:2:3:4:5:6:7:1.2.3.4", "::ffff:1.2.3", "::1.2.3.4:5", "[::1]"),
    [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(IpAddressTest, ZeroValueIsInvalidAndPrintsSo) {
  IpAddress a;
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.BitLen(), 0);
  EXPECT_EQ(a.ToString(), "invalid IP");
  EXPECT_FALSE(a.IsUnspecified());
  EXPECT_FALSE(a.IsLoopback());
  EXPECT_EQ(a.Unmap(), a);
}

TEST(IpAddressTest, UnmapTurnsOnlyTheMappedFormIntoIpv4) {
  IpAddress mapped = Ip("::ffff:203.0.113.7");
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_FALSE(mapped.Is4());
  // Equality compares the family too, so code that matches a mapped address against an IPv4 one
  // has to unmap it first.
  EXPECT_NE(mapped, Ip("203.0.113.7"));
  EXPECT_EQ(mapped.Unmap(), Ip("203.0.113.7"));
  EXPECT_TRUE(mapped.Unmap().Is4());
  // A zone goes with the unmapping: IPv4 has none.
  EXPECT_EQ(Ip("::ffff:1.2.3.4%9").Unmap().Zone(), "");
  // Without the ffff group this is plain IPv6, whatever its dotted tail suggests, and Unmap
  // returns it unchanged.
  EXPECT_EQ(Ip("::1.2.3.4").Unmap(), Ip("::1.2.3.4"));
  EXPECT_EQ(Ip("2001:db8::1").Unmap(), Ip("2001:db8::1"));
  // As16 writes IPv4 in the mapped layout, so two addresses that compare unequal can give the same
  // 16 bytes.
  EXPECT_EQ(Ip("203.0.113.7").As16(), mapped.As16());
}

TEST(IpAddressTest, ZonesBelongToIpv6Only) {
  // Setting a zone on IPv4 has no effect rather than making the address invalid.
  EXPECT_EQ(Ip("1.2.3.4").WithZone("5").Zone(), "");
  IpAddress zoned = Ip("fe80::1").WithZone("5");
  EXPECT_EQ(zoned.ToString(), "fe80::1%5");
  EXPECT_NE(zoned, Ip("fe80::1"));
  // An empty zone removes the old one, and the result equals the address that had none.
  EXPECT_EQ(zoned.WithZone(""), Ip("fe80::1"));
}

struct ClassCase {
  const char* address;
  bool unspecified, loopback, multicast, link_local;
};

class IpAddressClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(IpAddressClassTest, ClassifiesByFamilyRanges) {
  const ClassCase& c = GetParam();
  IpAddress a = Ip(c.address);
  EXPECT_EQ(a.IsUnspecified(), c.unspecified);
  EXPECT_EQ(a.IsLoopback(), c.loopback);
  EXPECT_EQ(a.IsMulticast(), c.multicast);
  EXPECT_EQ(a.IsLinkLocalUnicast(), c.link_local);
}

INSTANTIATE_TEST_SUITE_P(Cases, IpAddressClassTest,
                         ::testing::Values(ClassCase{"0.0.0.0", true, false, false, false},
                                           ClassCase{"::", true, false, false, false},
                                           ClassCase{"127.0.0.1", false, true, false, false},
                                           ClassCase{"127.255.1.2", false, true, false, false},
                                           ClassCase{"::1", false, true, false, false},
                                           ClassCase{"::2", false, false, false, false},
                                           ClassCase{"224.0.0.1", false, false, true, false},
                                           ClassCase{"239.255.255.255", false, false, true, false},
                                           ClassCase{"240.0.0.1", false, false, false, false},
                                           ClassCase{"ff02::1", false, false, true, false},
                                           ClassCase{"169.254.10.1", false, false, false, true},
                                           ClassCase{"169.255.0.1", false, false, false, false},
                                           ClassCase{"fe80::1", false, false, false, true},
                                           ClassCase{"febf::1", false, false, false, true},
                                           ClassCase{"fec0::1", false, false, false, false},
                                           ClassCase{"203.0.113.7", false, false, false, false},
                                           // The mapped form is IPv6 until unmapped.
                                           ClassCase{"::ffff:0.0.0.0", false, false, false, false}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(IpAddressTest, OrdersInvalidThenIpv4ThenIpv6ThenByZone) {
  std::vector<IpAddress> sorted = {
      IpAddress(), Ip("0.0.0.0"),        Ip("1.2.3.4"), Ip("10.0.0.1"),  Ip("255.0.0.0"),
      Ip("::"),    Ip("::ffff:0.0.0.1"), Ip("fe80::1"), Ip("fe80::1%1"), Ip("fe80::1%2")};
  // Starting from the reverse order makes the sort do real work instead of confirming a sorted
  // list.
  std::vector<IpAddress> shuffled(sorted.rbegin(), sorted.rend());
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, sorted);
}

struct MaskCase {
  const char* prefix;
  const char* masked;
};

class IpPrefixMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(IpPrefixMaskTest, ClearsHostBits) {
  EXPECT_EQ(Prefix(GetParam().prefix).Masked().ToString(), GetParam().masked);
}

// Lengths that end inside a byte or group show the bit mask. With /9 the second byte keeps its top
// bit, so 255 becomes 128; with /33 the third group ffff becomes 8000. Lengths on a mapped prefix
// count all 128 bits: /120 clears the last IPv4 byte, while /8 clears the ffff marker as well and
// prints "::/8".
INSTANTIATE_TEST_SUITE_P(Cases, IpPrefixMaskTest,
                         ::testing::Values(MaskCase{"192.168.1.23/24", "192.168.1.0/24"},
                                           MaskCase{"192.168.1.23/0", "0.0.0.0/0"},
                                           MaskCase{"192.168.1.23/32", "192.168.1.23/32"},
                                           MaskCase{"10.255.255.255/9", "10.128.0.0/9"},
                                           MaskCase{"2001:db8::1/64", "2001:db8::/64"},
                                           MaskCase{"2001:db8:ffff::1/33", "2001:db8:8000::/33"},
                                           MaskCase{"fe80::1/128", "fe80::1/128"},
                                           MaskCase{"::ffff:1.2.3.4/120", "::ffff:1.2.3.0/120"},
                                           MaskCase{"::ffff:1.2.3.4/8", "::/8"}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(IpPrefixTest, ParseRefusesBadLengthsAndZones) {
  // A length must be plain decimal without sign, space or leading zero, and within the family's
  // limit. A zone makes the text invalid here, although the constructor accepts such an address
  // and drops the zone.
  for (const char* text : {"1.2.3.4", "1.2.3.4/", "1.2.3.4/33", "1.2.3.4/-1", "1.2.3.4/08",
                           "1.2.3.4/ 8", "::/129", "fe80::1%1/64", "1.2.3/8", "/8"}) {
    EXPECT_FALSE(IpPrefix::Parse(text).has_value()) << text;
  }
  EXPECT_EQ(Prefix("0.0.0.0/0").Bits(), 0);
  EXPECT_EQ(Prefix("::/128").Bits(), 128);
}

TEST(IpPrefixTest, ConstructorDropsTheZoneAndRefusesBadLengths) {
  IpPrefix p(Ip("fe80::1%12"), 64);
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(p.Addr().Zone(), "");
  EXPECT_EQ(p.ToString(), "fe80::1/64");
  // A length of 33 would suit IPv6 but exceeds the 32 bits of IPv4. An invalid prefix results,
  // which the caller finds through IsValid.
  EXPECT_FALSE(IpPrefix(Ip("1.2.3.4"), 33).IsValid());
  EXPECT_FALSE(IpPrefix(Ip("1.2.3.4"), -1).IsValid());
  // Length 0 needs no bits, yet the address must still be valid.
  EXPECT_FALSE(IpPrefix(IpAddress(), 0).IsValid());
  EXPECT_EQ(IpPrefix().ToString(), "invalid Prefix");
  EXPECT_FALSE(IpPrefix().Masked().IsValid());
}

struct ContainsCase {
  const char* prefix;
  const char* address;
  bool inside;
};

class IpPrefixContainsTest : public ::testing::TestWithParam<ContainsCase> {};

// A prefix has no zone, so an address with one is outside even when its bits match.
TEST_P(IpPrefixContainsTest, HoldsOnlyAddressesOfItsFamilyWithoutZone) {
  const ContainsCase& c = GetParam();
  EXPECT_EQ(Prefix(c.prefix).Contains(Ip(c.address)), c.inside) << c.prefix << " " << c.address;
}

INSTANTIATE_TEST_SUITE_P(Cases, IpPrefixContainsTest,
                         ::testing::Values(ContainsCase{"192.168.1.0/24", "192.168.1.255", true},
                                           ContainsCase{"192.168.1.0/24", "192.168.2.1", false},
                                           // An unmasked prefix holds what its masked form holds.
                                           ContainsCase{"192.168.1.23/24", "192.168.1.1", true},
                                           ContainsCase{"0.0.0.0/0", "203.0.113.7", true},
                                           ContainsCase{"0.0.0.0/0", "::ffff:203.0.113.7", false},
                                           ContainsCase{"0.0.0.0/0", "::1", false},
                                           ContainsCase{"::/0", "203.0.113.7", false},
                                           ContainsCase{"::/0", "::ffff:203.0.113.7", true},
                                           ContainsCase{"::ffff:0:0/96", "::ffff:1.2.3.4", true},
                                           ContainsCase{"::ffff:0:0/96", "1.2.3.4", false},
                                           ContainsCase{"fe80::/64", "fe80::1", true},
                                           ContainsCase{"fe80::/64", "fe80::1%12", false},
                                           ContainsCase{"203.0.113.7/32", "203.0.113.7", true},
                                           ContainsCase{"203.0.113.7/32", "203.0.113.8", false}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(IpPrefixTest, InvalidPrefixOrAddressContainsNothing) {
  EXPECT_FALSE(IpPrefix().Contains(Ip("1.2.3.4")));
  // A length of 0 compares no bits, so only the validity check can turn this address away.
  EXPECT_FALSE(Prefix("0.0.0.0/0").Contains(IpAddress()));
}

}  // namespace
}  // namespace vx

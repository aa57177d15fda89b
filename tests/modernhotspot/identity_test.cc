/*
 * Checks how interface identities and route pins are compared as text. SameID is the loose
 * comparison, which drops braces, while CanonicalIdentity and PinKey keep them, so two pins can
 * differ where SameID would match their GUIDs. PinKey gives no key when an address does not parse.
 * SamePinSet compares two lists by these keys, ignoring order but counting repeats.
 */
#include "modernhotspot/identity.h"

#include <gtest/gtest.h>

namespace vx::modernhotspot {
namespace {

TEST(IdentityTest, SameIDIgnoresBlanksBracesAndCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"{ABC}", "abc", true}, {"ABC ", "{abc", true},  {" {AbC} ", "{{abc}}", true},
      {"abc", "abd", false},  {"", "", true},          {"", " {} ", true},
      {"", "a", false},       {"{a-b}", "a-b}", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameID(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(IdentityTest, CanonicalIdentityTrimsAndLowersButKeepsBraces) {
  EXPECT_EQ(CanonicalIdentity(" {ABC} "), "{abc}");
  EXPECT_EQ(CanonicalIdentity("ABC"), "abc");
}

// The LUID 5 and index 12 are fixed, so they show up as "|5|12|" in the keys and only the three
// text fields tell two pins apart.
RoutePin Pin(std::string ip, std::string guid, std::string gateway) {
  return RoutePin{.ip = std::move(ip),
                  .interface_guid = std::move(guid),
                  .interface_luid = 5,
                  .interface_index = 12,
                  .gateway = std::move(gateway)};
}

TEST(IdentityTest, PinKeyForms) {
  EXPECT_EQ(PinKey(Pin("192.0.2.10", "{ABC}", "192.0.2.1")), "192.0.2.10|{abc}|5|12|192.0.2.1");
  EXPECT_EQ(PinKey(Pin("::ffff:192.0.2.10", "{abc}", " 192.0.2.1 ")),
            PinKey(Pin("192.0.2.10", "{abc}", "192.0.2.1")));
  // The address is rewritten in its short lower-case form, so 2001:DB8::0:1 becomes 2001:db8::1,
  // and the zone after the % stays in the key.
  EXPECT_EQ(PinKey(Pin("2001:DB8::0:1", "g", "FE80::1%eth0")), "2001:db8::1|g|5|12|fe80::1%eth0");
  EXPECT_EQ(PinKey(Pin(" {ABC} ", "x", "192.0.2.1")), std::nullopt);
  EXPECT_NE(PinKey(Pin("192.0.2.10", "{ABC}", "192.0.2.1")),
            PinKey(Pin("192.0.2.10", "abc", "192.0.2.1")));
  EXPECT_EQ(PinKey(Pin("192.0.2.10", "g", "gateway")), std::nullopt);
  EXPECT_EQ(PinKey(Pin("", "g", "192.0.2.1")), std::nullopt);
}

TEST(IdentityTest, SamePinSetIsAMultisetOfKeys) {
  RoutePin p = Pin("192.0.2.10", "{a}", "192.0.2.1");
  RoutePin p_mapped = Pin("::ffff:192.0.2.10", "{A}", "192.0.2.1");
  RoutePin q = Pin("198.51.100.7", "{a}", "198.51.100.1");
  // The gateway does not parse, so this pin has no key, and a set holding it does not even equal
  // itself.
  RoutePin bad = Pin("192.0.2.10", "{a}", "not-an-address");
  struct Case {
    const char* name;
    std::vector<RoutePin> a, b;
    bool same;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"order", {p, q}, {q, p}, true},
      {"mapped and case", {p}, {p_mapped}, true},
      {"repeats differ", {p, p}, {p, q}, false},
      {"repeats match", {p, p}, {p, p}, true},
      {"length", {p}, {p, q}, false},
      {"unparsable in both", {bad}, {bad}, false},
      {"unparsable second", {p}, {bad}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SamePinSet(c.a, c.b), c.same) << c.name;
  }
}

}  // namespace
}  // namespace vx::modernhotspot

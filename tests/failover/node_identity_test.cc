// Node and configuration names: known answers, and the spellings of one
// node or document that must name it the same.
#include "failover/node_identity.h"

#include <gtest/gtest.h>

namespace vx::failover {
namespace {

// Pins the short names given to nodes and configuration documents. Fixed answers catch any change
// to the text that is hashed, which would rename every known node; pairs of spellings then check
// that equal things are normalized to one name before hashing. Node names have 12 hex digits and
// configuration names 16, and input that names no usable node gives an empty string.
TEST(NodeIdentityTest, KnownAnswers) {
  EXPECT_EQ(HashNodeTag("proxy-a"), "9ac41280697b");
  EXPECT_EQ(HashPhysicalNode("socks", "203.0.113.5", 1080), "dc17c96082f7");
  EXPECT_EQ(HashPhysicalNode("shadowsocks", "2001:db8::1", 8388), "a2aa6bc272ad");
  // Sorted members, numbers as written, "<" "&" ">" escaped.
  EXPECT_EQ(ConfigGenerationId(R"({"b":{"d":true,"c":null},"a":[1.50,"<&>"]})"),
            "8866ae9a6df9f7f4");
  EXPECT_EQ(ConfigGenerationId("  not json  "), "7ccfa1fbf3940e6f");
}

TEST(NodeIdentityTest, OneNodeWrittenDifferentlyHasOneId) {
  struct Case {
    const char* type;
    const char* server;
    const char* same_type;
    const char* same_server;
  };
  // The pairs cover brackets, letter case and zero runs in IPv6, the trailing dot of a host name,
  // IPv4 mapped into IPv6, and blanks around the type and server.
  const Case cases[] = {
      {"shadowsocks", "[2001:DB8:0:0::1]", "shadowsocks", "2001:db8::1"},
      {"socks", "Proxy.Example.", "socks", "proxy.example"},
      {"http", "::ffff:203.0.113.5", "http", "203.0.113.5"},
      {" SOCKS ", "  203.0.113.5 ", "socks", "203.0.113.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(HashPhysicalNode(c.type, c.server, 443),
              HashPhysicalNode(c.same_type, c.same_server, 443));
    // Two refused inputs would both give an empty name and compare equal, so the name must also be
    // present.
    EXPECT_FALSE(HashPhysicalNode(c.type, c.server, 443).empty());
  }
  // The type is part of the identity: two protocols on one server and port are two nodes.
  EXPECT_NE(HashPhysicalNode("socks", "203.0.113.5", 443),
            HashPhysicalNode("http", "203.0.113.5", 443));
  EXPECT_EQ(HashPhysicalNode("socks", "203.0.113.5", 0), "");
  EXPECT_EQ(HashPhysicalNode("", "203.0.113.5", 1080), "");
  // Nothing is left of this server once blanks and brackets are gone, so it is refused like the
  // missing type above.
  EXPECT_EQ(HashPhysicalNode("socks", " [] ", 1080), "");
  // The zone after the percent sign is kept, as the same link-local address can mean different
  // hosts on different links.
  EXPECT_EQ(NormalizePhysicalServer("fe80::1%eth0"), "fe80::1%eth0");
}

TEST(NodeIdentityTest, GenerationIgnoresLayoutAndMemberOrder) {
  const char* a = R"({"outbounds":[{"tag":"a","server_port":1080,"server":"x"}],"route":{}})";
  const char* b =
      "\n {\"route\" : { },\n  \"outbounds\": [ {\"server\":\"x\", \"tag\":\"a\",\n"
      "  \"server_port\":1080} ] }\t";
  EXPECT_EQ(ConfigGenerationId(a), ConfigGenerationId(b));
  EXPECT_EQ(ConfigGenerationId(a).size(), 16u);
  // The last of duplicate keys counts.
  EXPECT_EQ(ConfigGenerationId(R"({"k":1,"k":2})"), ConfigGenerationId(R"({"k":2})"));
  // Numbers keep their spelling; arrays their order.
  EXPECT_NE(ConfigGenerationId("[1.0]"), ConfigGenerationId("[1]"));
  EXPECT_NE(ConfigGenerationId("[1,2]"), ConfigGenerationId("[2,1]"));
  // Not exactly one value: the trimmed text itself.
  EXPECT_EQ(ConfigGenerationId(" {} {} "), ConfigGenerationId("{} {}"));
  EXPECT_EQ(ConfigGenerationId("{"), ConfigGenerationId(" { "));
  // A second value after the first must not be dropped, or this text would share its name with the
  // single object.
  EXPECT_NE(ConfigGenerationId("{} {}"), ConfigGenerationId("{}"));
}

TEST(NodeIdentityTest, OnlyTwelveLowerCaseHexDigitsAreNodeIds) {
  EXPECT_TRUE(ValidNodeId("0123456789ab"));
  // In order: upper case, one digit short, one too many, a letter outside hex, and nothing at all.
  for (const char* bad : {"0123456789AB", "0123456789a", "0123456789abc", "0123456789ag", ""}) {
    EXPECT_FALSE(ValidNodeId(bad)) << bad;
  }
}

}  // namespace
}  // namespace vx::failover

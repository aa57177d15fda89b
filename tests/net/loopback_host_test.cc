/*
 * Checks which host strings count as this machine, from one list that must be accepted and one
 * that must not.
 */
#include "net/loopback_host.h"

#include <gtest/gtest.h>

namespace vx::net {
namespace {

TEST(LoopbackHostTest, LoopbackNamesAndAddresses) {
  for (const char* host : {"localhost", "LocalHost", "localhost.", "127.0.0.1", "127.255.255.254",
                           "127.1.2.3", "[::1]", "::1", "0:0:0:0:0:0:0:1", "[0::1]",
                           "::ffff:127.0.0.1", "[::ffff:127.9.8.7]", "[::1%25lo]", "::1%lo"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
}

TEST(LoopbackHostTest, EverythingElseIsNotLoopback) {
  // Many of these are near misses: three or five IPv4 parts, an octet of 256, a bracket on one
  // side only, nine IPv6 groups, a group of five digits. A loose prefix or suffix match would let
  // some of them through.
  for (const char* host : {"",
                           "example.com",
                           "localhost.example.com",
                           "mylocalhost",
                           "128.0.0.1",
                           "10.0.0.1",
                           "0.0.0.0",
                           "127.0.0",
                           "127.0.0.1.5",
                           "127.0.0.256",
                           "127.0.0.01x",
                           "1270.0.0.1",
                           "::",
                           "::2",
                           "[::]",
                           "::ffff:10.0.0.1",
                           "1::1",
                           "::1::",
                           "::1:",
                           ":::1",
                           "12345::1",
                           "[::1",
                           "::1]",
                           "0:0:0:0:0:0:0:0:1",
                           "fe80::1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

}  // namespace
}  // namespace vx::net

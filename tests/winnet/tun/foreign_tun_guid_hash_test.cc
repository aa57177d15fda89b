// The short digest that tells adapters apart in a report.
#include "winnet/tun/foreign_tun_guid_hash.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

TEST(ForeignTunGuidHashTest, ValidGuidsOnlyInNormalForm) {
  // The first 6 bytes of SHA-256 over the text itself.
  std::string hash = HashForeignTunGUID("11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(hash, "666ff6ccaa5b");
  EXPECT_EQ(HashForeignTunGUID(" {11111111-2222-3333-4444-555555555555} "), hash);
  EXPECT_EQ(HashForeignTunGUID("{AAAAAAAA-2222-3333-4444-555555555555}"),
            HashForeignTunGUID("aaaaaaaa-2222-3333-4444-555555555555"));
  EXPECT_EQ(HashForeignTunGUID("1111111-2222-3333-4444-555555555555"), "");  // 35 characters
  EXPECT_EQ(HashForeignTunGUID("11111111-2222-3333-4444-55555555555G"), "");
  EXPECT_EQ(HashForeignTunGUID(""), "");
}

}  // namespace
}  // namespace vx::winnet

// How a failed start of the proxy engine is read: a taken address, a TUN
// adapter collision, or neither; in any mix of case.
#include "engine/start_errors.h"

#include <gtest/gtest.h>

namespace vx::engine {
namespace {

struct Case {
  const char* text;
  bool addr_in_use;
  bool tun_conflict;
};

TEST(StartErrorsTest, ReadsTheWordsOfTheError) {
  const Case cases[] = {
      {"listen tcp 127.0.0.1:9090: bind: address already in use", true, false},
      {"bind: Only One Usage of each socket address (protocol/network address/port)", true, false},
      {"listen: EADDRINUSE", true, false},
      {"configure tun interface: create adapter: Cannot create a file", false, true},
      {"wintun: Create Adapter failed", false, true},
      {"adapter vudud already exists", false, true},
      {"Element not found.", false, true},
      {"open interface take too much time to finish!", false, true},
      {"router: boom", false, false},
      {"address in use", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsAddrInUse(MakeError(c.text)), c.addr_in_use);
    EXPECT_EQ(IsTunAdapterConflict(MakeError(c.text)), c.tun_conflict);
  }
  // The words may sit in a wrapped cause.
  EXPECT_TRUE(IsAddrInUse(Wrap(MakeError("EADDRINUSE"), "start")));
  EXPECT_FALSE(IsAddrInUse(Error()));
  EXPECT_FALSE(IsTunAdapterConflict(Error()));
}

}  // namespace
}  // namespace vx::engine

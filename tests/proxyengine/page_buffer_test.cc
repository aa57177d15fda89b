// A thread's spare buffers: a buffer let go waits for the next one asked
// for of its size, even once the spares are full of another size.
#include "proxyengine/page_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::proxyengine {
namespace {

TEST(PageSparesTest, ASizeStillAskedForIsKeptWhenTheSparesAreFullOfAnother) {
  PageSpares spares;
  spares.Trim(1, std::chrono::steady_clock::now());  // room for four
  {
    std::vector<PageBuffer> large;
    for (int i = 0; i < 4; ++i) {
      large.push_back(PageBuffer::Allocate(128 * 1024));
      large.back().get()[0] = 'L';
    }
  }
  // A buffer fresh from the system is all zeros; a spare keeps its bytes.
  for (int round = 0; round < 3; ++round) {
    PageBuffer small = PageBuffer::Allocate(40 * 1024);
    ASSERT_TRUE(small);
    if (round > 0) {
      EXPECT_EQ(small.get()[0], 'k') << "taken anew from the system";
    }
    small.get()[0] = 'k';
  }
  // The large ones that are left are still there for their size.
  PageBuffer large = PageBuffer::Allocate(128 * 1024);
  ASSERT_TRUE(large);
  EXPECT_EQ(large.get()[0], 'L');
}

}  // namespace
}  // namespace vx::proxyengine

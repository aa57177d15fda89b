/*
 * The tests check that VirtualAlloc gives a committed, writable region at an address it chooses,
 * that VirtualFree releases it whole by its base address, and that other requests are refused with
 * an error and no pointer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "win/errors.h"
#include "win/memoryapi.h"

namespace vx::win {
namespace {

TEST(VirtualMemoryTest, RegionIsWritableUntilReleased) {
  // The size is 12289 bytes, one more than three pages, so the fill below also writes past the
  // last full page.
  auto r = VirtualAlloc(nullptr, 3 * 4096 + 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_EQ(r.error, 0u);
  ASSERT_NE(r.value, nullptr);
  std::memset(r.value, 'x', 3 * 4096 + 1);
  EXPECT_EQ(VirtualFree(r.value, 0, MEM_RELEASE), 0u);
  // Released once: the address is no region's base any more.
  EXPECT_EQ(VirtualFree(r.value, 0, MEM_RELEASE), ERROR_INVALID_ADDRESS);
}

TEST(VirtualMemoryTest, RefusesWhatItDoesNotServe) {
  // Its address serves as a non-null address to ask for, and later as one that no region starts
  // at.
  int on_stack = 0;
  struct Case {
    const char* what;
    void* address;
    std::size_t size;
    DWORD type, protect;
  } cases[] = {
      {"size 0", nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {"an address asked for", &on_stack, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {"reserve only", nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
      {"another protection", nullptr, 4096, MEM_COMMIT | MEM_RESERVE, 0x02},
  };
  for (const Case& c : cases) {
    auto r = VirtualAlloc(c.address, c.size, c.type, c.protect);
    EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(r.value, nullptr) << c.what;
  }
  auto r = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_EQ(r.error, 0u);
  // MEM_RELEASE takes a size of 0 only. The refused calls must leave the region alone, which the
  // successful release at the end confirms.
  EXPECT_EQ(VirtualFree(r.value, 4096, MEM_RELEASE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VirtualFree(r.value, 0, 0x4000 /* MEM_DECOMMIT */), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(VirtualFree(&on_stack, 0, MEM_RELEASE), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(VirtualFree(r.value, 0, MEM_RELEASE), 0u);
}

}  // namespace
}  // namespace vx::win

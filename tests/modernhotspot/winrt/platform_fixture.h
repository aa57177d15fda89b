// What the platform's tests share: a fresh machine per case whose end
// proves that no runtime reference or HSTRING outlived the case, and the
// calling thread in the multithreaded apartment for tests that call the
// ABI layer directly.
#pragma once

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/winrt/winrt_testing.h"
#include "win/winrt.h"

namespace vx::modernhotspot::winrt::testing {

class PlatformTest : public vx::testing::SimMachineTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(win::sim::LiveRuntimeReferences(), 0) << "a runtime reference outlived its call";
    EXPECT_EQ(win::sim::LiveHStrings(), 0) << "an HSTRING outlived its call";
  }
};

// The case's own thread in the multithreaded apartment.
class ApartmentTest : public PlatformTest {
 protected:
  void SetUp() override { ASSERT_GE(win::RoInitialize(win::RO_INIT_MULTITHREADED), 0); }
  void TearDown() override {
    win::RoUninitialize();
    PlatformTest::TearDown();
  }
};

}  // namespace vx::modernhotspot::winrt::testing

// A fresh machine per case and the check that the code under test gave
// back every COM object, BSTR, task-memory block and apartment it took.
#pragma once

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/com/com_testing.h"
#include "win/sim/com/oleauto_testing.h"

namespace vx::winnet::testing {

class ComLeakCheckTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    objects_ = win::sim::LiveComObjectCount();
    bstrs_ = win::sim::LiveBstrCount();
    task_memory_ = win::sim::LiveCoTaskMemCount();
  }
  void TearDown() override {
    EXPECT_EQ(win::sim::ApartmentDepth(), 0) << "COM left initialised";
    EXPECT_EQ(win::sim::LiveComObjectCount(), objects_) << "a COM object leaked";
    EXPECT_EQ(win::sim::LiveBstrCount(), bstrs_) << "a BSTR leaked";
    EXPECT_EQ(win::sim::LiveCoTaskMemCount(), task_memory_) << "task memory leaked";
  }

 private:
  long objects_ = 0;
  long bstrs_ = 0;
  long task_memory_ = 0;
};

}  // namespace vx::winnet::testing

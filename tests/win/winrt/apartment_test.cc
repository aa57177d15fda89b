// The apartment rules of the machine's runtime: RoInitialize per thread,
// S_FALSE once in the multithreaded apartment, RPC_E_CHANGED_MODE for a
// single-threaded thread, and no runtime call outside the apartment.
#include <gtest/gtest.h>

#include <thread>

#include "support/sim_machine.h"
#include "win/sim/core/testing.h"
#include "win/winrt/winrt_test_support.h"

namespace vx::win {
namespace {

using ApartmentTest = vx::testing::SimMachineTest;

// Runs `body` on a thread of its own, which starts in no apartment.
template <class F>
void OnNewThread(F body) {
  std::thread t(body);
  t.join();
}

TEST_F(ApartmentTest, TheMultithreadedApartmentIsJoinedOncePerCount) {
  OnNewThread([] {
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_FALSE);
    RoUninitialize();
    RoUninitialize();
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    RoUninitialize();
  });
  EXPECT_TRUE(sim::TakeRuntimeViolations().empty());
}

TEST_F(ApartmentTest, ASingleThreadedThreadCannotJoinTheMultithreadedApartment) {
  OnNewThread([] {
    ASSERT_EQ(RoInitialize(RO_INIT_SINGLETHREADED), S_OK);
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    RoUninitialize();
  });
}

TEST_F(ApartmentTest, RuntimeCallsOutsideTheApartmentAreRefused) {
  OnNewThread([] {
    testing::TestHString name(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter);
    void* factory = nullptr;
    EXPECT_EQ(RoGetActivationFactory(name.get(), IID_IWiFiAdapterStatics, &factory),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(factory, nullptr);
  });
}

TEST_F(ApartmentTest, ADeclaredFaultFailsRoInitialize) {
  sim::InjectFault({.function = "RoInitialize",
                    .argument = "RO_INIT_MULTITHREADED",
                    .error = static_cast<DWORD>(RPC_E_CHANGED_MODE)});
  OnNewThread([] {
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    RoUninitialize();
  });
}

TEST_F(ApartmentTest, UninitializingAThreadInNoApartmentIsAMisuse) {
  OnNewThread([] { RoUninitialize(); });
  EXPECT_EQ(sim::TakeRuntimeViolations().size(), 1u);
}

}  // namespace
}  // namespace vx::win

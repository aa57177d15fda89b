// Activation by class name: the factory answers the IIDs of its statics,
// a class the machine lacks (or a test took away) is not registered, and
// declared faults match by class name.
#include <gtest/gtest.h>

#include "win/sim/core/testing.h"
#include "win/winrt/winrt_test_support.h"

namespace vx::win {
namespace {

using ActivationTest = testing::RuntimeTest;

// Asks for activation factories by class name and interface ID and checks what comes back: a
// working statics object, or an error with a null pointer. The later tests change the simulated
// machine first, by removing a class or declaring a fault, and then make the same request for the
// WiFi adapter.
TEST_F(ActivationTest, FactoriesAnswerByClassAndInterface) {
  IWiFiAdapterStatics* statics = nullptr;
  ASSERT_EQ(
      Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &statics),
      S_OK);
  ASSERT_NE(statics, nullptr);
  HSTRING name = nullptr;
  ASSERT_EQ(statics->GetRuntimeClassName(&name), S_OK);
  EXPECT_EQ(Text(name), RuntimeClass_Windows_Devices_WiFi_WiFiAdapter);
  // The string returned by GetRuntimeClassName belongs to the caller, who must delete it.
  WindowsDeleteString(name);
  statics->Release();

  // A non-null start value shows that the failed call itself clears the pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_INetworkInformationStatics,
                    &other),
            E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(ActivationTest, UnknownAndRemovedClassesAreNotRegistered) {
  void* factory = nullptr;
  EXPECT_EQ(Factory("Windows.Devices.NoSuchThing", IID_IInspectable, &factory),
            REGDB_E_CLASSNOTREG);
  // The first test activates this same class, so the error below comes from the removal and not
  // from a wrong name.
  ASSERT_TRUE(sim::UnregisterRuntimeClass(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter));
  EXPECT_EQ(
      Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &factory),
      REGDB_E_CLASSNOTREG);
  EXPECT_EQ(factory, nullptr);
}

TEST_F(ActivationTest, FaultsMatchTheClassName) {
  sim::InjectFault({.function = "RoGetActivationFactory",
                    .argument = RuntimeClass_Windows_Devices_WiFi_WiFiAdapter,
                    .error = static_cast<DWORD>(CO_E_SERVER_STOPPING),
                    .count = 2});
  // The fault has a count of 2: the first two requests use it up and the third succeeds, which
  // shows that a failed activation can be retried.
  void* factory = nullptr;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &factory),
        CO_E_SERVER_STOPPING);
  }
  ASSERT_EQ(
      Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &factory),
      S_OK);
  static_cast<IWiFiAdapterStatics*>(factory)->Release();
}

}  // namespace
}  // namespace vx::win

// The machine's runtime objects count their references for real, per
// thread; a call through a released reference is caught as a misuse; and
// HSTRINGs are counted the same way.
#include <gtest/gtest.h>

#include <thread>

#include "win/winrt/winrt_test_support.h"

namespace vx::win {
namespace {

using testing::RuntimeTest;
using testing::TestHString;

// Exercises reference counting on runtime objects and HSTRINGs, including deliberate misuse. Cases
// get a WiFiAdapter factory from Statics, change its count, and compare the returned counts with
// the simulator's own tallies, per thread and in total. Misuse does not crash here: the simulator
// records it, and the case collects the records with TakeRuntimeViolations. The caller of Statics
// owns one reference and must release it before TearDown.
class RuntimeReferencesTest : public RuntimeTest {
 protected:
  IWiFiAdapterStatics* Statics() {
    IWiFiAdapterStatics* statics = nullptr;
    EXPECT_EQ(
        Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &statics),
        S_OK);
    return statics;
  }
};

TEST_F(RuntimeReferencesTest, ReferencesAreCountedOnTheThreadThatHoldsThem) {
  IWiFiAdapterStatics* statics = Statics();
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(sim::LiveRuntimeReferencesOn(std::this_thread::get_id()), 1);
  EXPECT_EQ(statics->AddRef(), 2u);
  IInspectable* inspectable = nullptr;
  ASSERT_EQ(statics->QueryInterface(IID_IInspectable, reinterpret_cast<void**>(&inspectable)),
            S_OK);
  // One reference from the factory call, one from AddRef and one from QueryInterface make three.
  // The releases below then return 2, 1 and 0, whichever interface pointer they go through.
  EXPECT_EQ(sim::LiveRuntimeReferences(), 3);
  EXPECT_EQ(inspectable->Release(), 2u);
  EXPECT_EQ(statics->Release(), 1u);
  EXPECT_EQ(statics->Release(), 0u);
  EXPECT_EQ(sim::LiveRuntimeReferences(), 0);
}

TEST_F(RuntimeReferencesTest, AnInterfaceTheObjectLacksIsNoInterface) {
  IWiFiAdapterStatics* statics = Statics();
  ASSERT_NE(statics, nullptr);
  // Starting from a non-null value proves that the failed query itself cleared the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(statics->QueryInterface(IID_INetworkOperatorTetheringManager, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(statics->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  statics->Release();
}

TEST_F(RuntimeReferencesTest, ACallThroughAReleasedReferenceIsAMisuse) {
  IWiFiAdapterStatics* statics = Statics();
  ASSERT_NE(statics, nullptr);
  statics->Release();
  IAsyncOperation<WiFiAccessStatus>* op = nullptr;
  // The only reference is already gone, so the call is refused and op stays null.
  EXPECT_EQ(statics->RequestAccessAsync(&op), RO_E_CLOSED);
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(statics->Release(), 0u);
  std::vector<std::string> misuse = sim::TakeRuntimeViolations();
  // Both the method call and the extra Release are recorded, in the order they were made.
  ASSERT_EQ(misuse.size(), 2u);
  EXPECT_NE(misuse[0].find("WiFiAdapter.RequestAccessAsync"), std::string::npos) << misuse[0];
  EXPECT_NE(misuse[1].find("Release"), std::string::npos) << misuse[1];
}

TEST_F(RuntimeReferencesTest, ThreadsHoldTheirOwnReferences) {
  IWiFiAdapterStatics* statics = Statics();
  ASSERT_NE(statics, nullptr);
  // References are tallied by the thread that took them. The main thread holds one throughout, yet
  // the new thread counts only its own: 1 after AddRef, 0 after Release. It also enters and leaves
  // the apartment by itself, since RoInitialize applies per thread.
  std::thread other([&] {
    ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    statics->AddRef();
    EXPECT_EQ(sim::LiveRuntimeReferencesOn(std::this_thread::get_id()), 1);
    statics->Release();
    EXPECT_EQ(sim::LiveRuntimeReferencesOn(std::this_thread::get_id()), 0);
    RoUninitialize();
  });
  other.join();
  EXPECT_EQ(sim::LiveRuntimeReferencesOn(std::this_thread::get_id()), 1);
  statics->Release();
}

TEST_F(RuntimeReferencesTest, HStringsAreUtf16AndCounted) {
  {
    // The inner block ends this string's life, so the count outside it can be checked for zero.
    TestHString name("Wi-Fi 热点");
    EXPECT_EQ(sim::LiveHStringsOn(std::this_thread::get_id()), 1);
    UINT32 n = 0;
    const char16_t* units = WindowsGetStringRawBuffer(name.get(), &n);
    EXPECT_EQ(std::u16string(units, n), u"Wi-Fi 热点");
  }
  EXPECT_EQ(sim::LiveHStrings(), 0);

  // An empty string is represented by a null HSTRING. The non-null start value shows that the call
  // wrote it.
  HSTRING empty = reinterpret_cast<HSTRING>(1);
  EXPECT_EQ(WindowsCreateString(u"", 0, &empty), S_OK);
  EXPECT_EQ(empty, nullptr);
  UINT32 n = 9;
  // Reading a null HSTRING yields an empty, terminated buffer, and n is overwritten from 9 to 0.
  EXPECT_EQ(std::u16string(WindowsGetStringRawBuffer(nullptr, &n)), u"");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(WindowsCreateString(nullptr, 3, &empty), E_POINTER);
}

TEST_F(RuntimeReferencesTest, AnHStringDeletedTwiceIsAMisuse) {
  HSTRING h = nullptr;
  ASSERT_EQ(WindowsCreateString(u"x", 1, &h), S_OK);
  EXPECT_EQ(WindowsDeleteString(h), S_OK);
  // The second deletion still returns S_OK, so only the recorded violation reveals it.
  EXPECT_EQ(WindowsDeleteString(h), S_OK);
  EXPECT_EQ(sim::TakeRuntimeViolations().size(), 1u);
}

}  // namespace
}  // namespace vx::win

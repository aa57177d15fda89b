// WiFiAdapter's statics: the access verdict a test declares, and the
// network model's physical Wi-Fi adapters with their network adapters.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "win/sim/core/guid_text.h"
#include "win/sim/network/network_testing.h"
#include "win/winrt/winrt_test_support.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// Drives the two asynchronous calls of the WiFiAdapter statics: the access request and the adapter
// search. Access and Adapters each start an operation, wait for it in AwaitCompleted, fetch the
// result and release what they were given. Cases declare the machine's state first, then compare
// the result with it. SetUp obtains the statics pointer that both helpers share, and TearDown
// releases it before the base class counts live references.
class WiFiAdaptersTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(
        Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &statics_),
        S_OK);
  }
  void TearDown() override {
    statics_->Release();
    RuntimeTest::TearDown();
  }

  // Polls the operation's status through IAsyncInfo, so no completion handler is needed. The loop
  // also ends if get_Status fails or five seconds pass; s is then not Completed and the
  // expectation fails. The reference gained from QueryInterface is released here, while op stays
  // with the caller.
  template <class Op>
  void AwaitCompleted(Op* op) {
    IAsyncInfo* info = nullptr;
    ASSERT_EQ(op->QueryInterface(IID_IAsyncInfo, reinterpret_cast<void**>(&info)), S_OK);
    AsyncStatus s = Started;
    auto until = std::chrono::steady_clock::now() + 5s;
    while (info->get_Status(&s) == S_OK && s == Started &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(s, Completed);
    info->Release();
  }

  WiFiAccessStatus Access() {
    IAsyncOperation<WiFiAccessStatus>* op = nullptr;
    EXPECT_EQ(statics_->RequestAccessAsync(&op), S_OK);
    AwaitCompleted(op);
    WiFiAccessStatus access{};
    EXPECT_EQ(op->GetResults(&access), S_OK);
    op->Release();
    return access;
  }

  // Each listed adapter's network adapter id; a null GUID for one listed
  // without a network adapter.
  std::vector<GUID> Adapters() {
    IAsyncOperation<IVectorView<IWiFiAdapter*>*>* op = nullptr;
    EXPECT_EQ(statics_->FindAllAdaptersAsync(&op), S_OK);
    AwaitCompleted(op);
    IVectorView<IWiFiAdapter*>* list = nullptr;
    EXPECT_EQ(op->GetResults(&list), S_OK);
    // The list holds a reference of its own, so the operation can go before the list is read.
    op->Release();
    std::vector<GUID> out;
    UINT32 n = 0;
    EXPECT_EQ(list->get_Size(&n), S_OK);
    for (UINT32 i = 0; i < n; ++i) {
      IWiFiAdapter* adapter = nullptr;
      EXPECT_EQ(list->GetAt(i, &adapter), S_OK);
      INetworkAdapter* network = nullptr;
      EXPECT_EQ(adapter->get_NetworkAdapter(&network), S_OK);
      // Zeroed first, so an adapter without a network adapter keeps the null GUID and still takes
      // its place in the output.
      GUID id{};
      if (network != nullptr) {
        EXPECT_EQ(network->get_NetworkAdapterId(&id), S_OK);
        network->Release();
      }
      out.push_back(id);
      adapter->Release();
    }
    // Index n is one past the last element; with two adapters, 0 and 1 are valid and 2 is out of
    // bounds.
    IWiFiAdapter* past = nullptr;
    EXPECT_EQ(list->GetAt(n, &past), E_BOUNDS);
    list->Release();
    return out;
  }

  IWiFiAdapterStatics* statics_ = nullptr;
};

TEST_F(WiFiAdaptersTest, AccessIsAllowedUnlessDeclared) {
  EXPECT_EQ(Access(), WiFiAccessStatus_Allowed);
  // The verdict applies to requests made after it is declared, even through a statics pointer
  // obtained earlier.
  ASSERT_TRUE(sim::SetWiFiAccess(WiFiAccessStatus_DeniedByUser));
  EXPECT_EQ(Access(), WiFiAccessStatus_DeniedByUser);
}

TEST_F(WiFiAdaptersTest, ListsThePhysicalWiFiAdaptersInOrder) {
  sim::Laptop laptop = sim::MakeLaptop();
  sim::AdapterSpec second = sim::WifiAdapterSpec();
  second.friendly_name = "Wi-Fi 2";
  sim::AdapterIdentity usb = sim::AddAdapter(second);
  sim::AdapterSpec hidden = sim::WifiAdapterSpec();
  // A hidden adapter that is not hardware must be left out, so three Wi-Fi adapters in the model
  // give a list of two.
  hidden.hidden = true;
  hidden.hardware = false;
  sim::AddAdapter(hidden);
  std::vector<GUID> adapters = Adapters();
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(sim::GuidText(adapters[0]), laptop.wifi.guid);
  EXPECT_EQ(sim::GuidText(adapters[1]), usb.guid);
}

TEST_F(WiFiAdaptersTest, AnAdapterCanBeListedWithoutANetworkAdapter) {
  sim::Laptop laptop = sim::MakeLaptop();
  ASSERT_TRUE(sim::ListWiFiAdapterWithoutNetworkAdapter(laptop.wifi.guid));
  std::vector<GUID> adapters = Adapters();
  ASSERT_EQ(adapters.size(), 1u);
  // The adapter still counts as one entry; only its network adapter is null, which Adapters
  // reports as a zero GUID.
  EXPECT_EQ(adapters[0], GUID{});
}

}  // namespace
}  // namespace vx::win

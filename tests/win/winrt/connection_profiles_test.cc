// The machine's connection profiles come from its network model: adapters
// that are up with a usable address, a declared delay after the address
// was made; the Internet connection profile follows the best default
// route.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "win/sim/core/guid_text.h"
#include "win/sim/network/network_testing.h"
#include "win/winrt/winrt_test_support.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// Checks which adapters get a connection profile and which one counts as the Internet profile. A
// case builds adapters and routes in the simulated network model, then reads the outcome through
// the statics interface that SetUp obtains. Listed and Internet reduce profiles to adapter GUID
// text, so the cases compare plain strings with the GUIDs the model handed out. References taken
// along the way are released within the helpers, because the base TearDown expects none left.
class ConnectionProfilesTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(Factory(RuntimeClass_Windows_Networking_Connectivity_NetworkInformation,
                      IID_INetworkInformationStatics, &statics_),
              S_OK);
  }
  void TearDown() override {
    // This must come before the base TearDown, which leaves the apartment and then expects zero
    // live references.
    statics_->Release();
    RuntimeTest::TearDown();
  }

  static std::string AdapterOf(IConnectionProfile* p) {
    INetworkAdapter* a = nullptr;
    EXPECT_EQ(p->get_NetworkAdapter(&a), S_OK);
    // A profile without a network adapter still answers S_OK, with a null pointer; "none" marks it
    // in the lists.
    if (a == nullptr) return "none";
    GUID g;
    EXPECT_EQ(a->get_NetworkAdapterId(&g), S_OK);
    a->Release();
    return sim::GuidText(g);
  }

  // The adapters of the listed profiles, in order.
  std::vector<std::string> Listed() {
    IVectorView<IConnectionProfile*>* list = nullptr;
    EXPECT_EQ(statics_->GetConnectionProfiles(&list), S_OK);
    std::vector<std::string> out;
    UINT32 n = 0;
    EXPECT_EQ(list->get_Size(&n), S_OK);
    for (UINT32 i = 0; i < n; ++i) {
      IConnectionProfile* p = nullptr;
      EXPECT_EQ(list->GetAt(i, &p), S_OK);
      out.push_back(AdapterOf(p));
      p->Release();
    }
    list->Release();
    return out;
  }

  std::string Internet() {
    IConnectionProfile* p = nullptr;
    EXPECT_EQ(statics_->GetInternetConnectionProfile(&p), S_OK);
    // Having no Internet profile is a success with a null result, shown here as an empty string.
    if (p == nullptr) return "";
    std::string a = AdapterOf(p);
    p->Release();
    return a;
  }

  INetworkInformationStatics* statics_ = nullptr;
};

TEST_F(ConnectionProfilesTest, UpAdaptersWithAnAddressHaveProfiles) {
  sim::Laptop laptop = sim::MakeLaptop();
  sim::AdapterSpec down = sim::WifiAdapterSpec();
  down.oper_status = IfOperStatusDown;
  // This adapter has an address but is down, while the next is added without an address being set;
  // neither may show up in Listed.
  down.addresses = {{.address = "10.9.9.9"}};
  sim::AddAdapter(down);
  sim::AdapterSpec bare = sim::WifiAdapterSpec();
  sim::AddAdapter(bare);
  EXPECT_EQ(Listed(), (std::vector<std::string>{laptop.wifi.guid, laptop.ethernet.guid}));
  EXPECT_EQ(Internet(), laptop.wifi.guid);
}

TEST_F(ConnectionProfilesTest, TheInternetProfileFollowsTheBestDefaultRoute) {
  sim::Laptop laptop = sim::MakeLaptop();
  // Before this route the answer is Wi-Fi, as the first case shows. Route metric 0 adds nothing,
  // leaving the interface metric to decide.
  ASSERT_EQ(sim::AddRoute({.destination = "0.0.0.0/0",
                           .next_hop = "10.0.0.1",
                           .index = laptop.ethernet.index,
                           .metric = 0}),
            0u);
  // Ethernet's interface metric (1 Gb/s) is lower than Wi-Fi's.
  EXPECT_EQ(Internet(), laptop.ethernet.guid);
}

TEST_F(ConnectionProfilesTest, ANewAddressesProfileAppearsItsDelayLater) {
  sim::Laptop laptop = sim::MakeLaptop();
  // Sixty seconds is far longer than the case runs, so the new adapter cannot slip into the first
  // listing.
  ASSERT_TRUE(sim::SetDefaultProfileDelay(60s));
  sim::AdapterSpec late = sim::WifiAdapterSpec();
  late.addresses = {{.address = "10.8.0.2", .made_now = true}};
  sim::AdapterIdentity made = sim::AddAdapter(late);
  // Present from the machine's start: no delay for the laptop's adapters.
  EXPECT_EQ(Listed(), (std::vector<std::string>{laptop.wifi.guid, laptop.ethernet.guid}));
  ASSERT_TRUE(sim::SetProfileDelay(made.guid, 1ms));
  // Polling ends once the third profile appears. The ten-second limit turns a profile that never
  // comes into a failed expectation instead of a hang.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (Listed().size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Listed().back(), made.guid);

  // An empty delay means the profile does not appear at all: the list shrinks from three entries
  // to two.
  ASSERT_TRUE(sim::SetProfileDelay(laptop.ethernet.guid, std::nullopt));
  EXPECT_EQ(Listed(), (std::vector<std::string>{laptop.wifi.guid, made.guid}));
}

TEST_F(ConnectionProfilesTest, DeclaredListingsShowAsDeclared) {
  sim::Laptop laptop = sim::MakeLaptop();
  // The three declarations combine: Ethernet appears twice, an entry without an adapter follows,
  // and Wi-Fi drops out of the list yet is still returned as the Internet profile.
  ASSERT_TRUE(sim::ListProfileTwice(laptop.ethernet.guid));
  ASSERT_TRUE(sim::AddProfilesWithoutNetworkAdapter(1));
  ASSERT_TRUE(sim::ListProfileOnlyAsInternetProfile(laptop.wifi.guid));
  EXPECT_EQ(Listed(),
            (std::vector<std::string>{laptop.ethernet.guid, laptop.ethernet.guid, "none"}));
  EXPECT_EQ(Internet(), laptop.wifi.guid);
}

}  // namespace
}  // namespace vx::win

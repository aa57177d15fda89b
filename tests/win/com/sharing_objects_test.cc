// The sharing manager over the machine's adapters: the connections it
// lists, their names, sharing turned on and off with what Windows does
// beside it (the private side's 192.168.137.1, SharedAccess started).
#include <gtest/gtest.h>

#include "win/com/com_fixture.h"
#include "win/errors.h"
#include "win/hnetcfg.h"
#include "win/iphlpapi.h"
#include "win/services.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"

namespace vx::win {
namespace {

// Runs the internet sharing objects against a simulated laptop and checks the side effects on
// addresses, services and shared connections. SetUp builds the laptop and creates the manager;
// Connections walks the manager's collection and pairs each GUID with its sharing configuration.
// Tests switch sharing through those configurations and then look at the machine through sim and
// the address API. The configurations are raw references, so a test that lists connections has to
// hand the list to Release before TearDown counts live objects.
class SharingObjectsTest : public testing::ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    laptop_ = sim::MakeLaptop();
    manager_ = Create<INetSharingManager>("HNetCfg.HNetShare", IID_INetSharingManager);
  }
  void TearDown() override {
    manager_->Release();
    ComTest::TearDown();
  }

  // The connections in enumeration order, each with its configuration.
  struct Listed {
    std::u16string guid;
    // One owned reference; copying the struct copies the pointer without adding another.
    INetSharingConfiguration* config = nullptr;
  };
  std::vector<Listed> Connections() {
    VARIANT collection;
    EXPECT_EQ(Call(manager_, "EnumEveryConnection", DISPATCH_PROPERTYGET, {}, &collection), S_OK);
    VARIANT enumerator;
    EXPECT_EQ(Call(collection.pdispVal, "_NewEnum", DISPATCH_PROPERTYGET, {}, &enumerator), S_OK);
    // The enumerator is held separately, so the collection can be dropped before the walk starts.
    VariantClear(&collection);
    void* out = nullptr;
    EXPECT_EQ(enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, &out), S_OK);
    VariantClear(&enumerator);
    auto* items = static_cast<IEnumVARIANT*>(out);
    std::vector<Listed> listed;
    VARIANT item;
    ULONG fetched = 0;
    while (items->Next(1, &item, &fetched) == S_OK) {
      EXPECT_EQ(item.vt, VT_UNKNOWN);
      void* props = nullptr;
      // Windows' elements answer INetConnection only.
      EXPECT_EQ(item.punkVal->QueryInterface(IID_INetConnectionProps, &props), E_NOINTERFACE);
      void* connection = nullptr;
      EXPECT_EQ(item.punkVal->QueryInterface(IID_INetConnection, &connection), S_OK);
      auto* conn = static_cast<INetConnection*>(connection);
      INetConnectionProps* p = nullptr;
      // The properties come through the manager, since the element refuses a direct query for
      // them.
      EXPECT_EQ(manager_->get_NetConnectionProps(conn, &p), S_OK);
      BSTR guid = nullptr;
      EXPECT_EQ(p->get_Guid(&guid), S_OK);
      // The GUID is copied by its BSTR length before the string is freed.
      Listed entry{.guid = std::u16string(guid, SysStringLen(guid))};
      SysFreeString(guid);
      p->Release();
      // The configuration is a separate reference that stays valid after the connection is
      // released below.
      EXPECT_EQ(manager_->get_INetSharingConfigurationForINetConnection(conn, &entry.config), S_OK);
      conn->Release();
      VariantClear(&item);
      listed.push_back(entry);
    }
    items->Release();
    return listed;
  }

  // The pointers are left dangling in the list, so this must be its last use.
  static void Release(std::vector<Listed>& listed) {
    for (Listed& l : listed) l.config->Release();
  }

  static bool HasGatewayAddress(NET_IFINDEX index) {
    ULONG size = 0;
    std::vector<IP_ADAPTER_ADDRESSES> adapters;
    GetAdaptersAddresses(AF_INET, 0, nullptr, &size);
    EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, &adapters, &size), 0u);
    for (const IP_ADAPTER_ADDRESSES& a : adapters) {
      if (a.IfIndex != index) continue;
      for (const IP_ADAPTER_UNICAST_ADDRESS& u : a.UnicastAddresses) {
        const auto& b = u.Address.Sockaddr.sin_addr;
        if (b[0] == 192 && b[1] == 168 && b[2] == 137 && b[3] == 1) return true;
      }
    }
    return false;
  }

  sim::Laptop laptop_;
  INetSharingManager* manager_ = nullptr;
};

TEST_F(SharingObjectsTest, TheConnectionsAreTheAdaptersWithoutLoopback) {
  std::vector<Listed> listed = Connections();
  ASSERT_EQ(listed.size(), 2u);
  // 32 hex digits, 4 dashes and 2 braces make 38.
  EXPECT_EQ(listed[0].guid.size(), 38u);  // "{GUID}"
  for (Listed& l : listed) {
    // Starting from true proves that the call wrote the false.
    VARIANT_BOOL enabled = VARIANT_TRUE;
    EXPECT_EQ(l.config->get_SharingEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_FALSE);
  }
  Release(listed);
}

TEST_F(SharingObjectsTest, SharingThePrivateSideGivesItTheGatewayAddressUntilItStops) {
  // The service starts out stopped, so finding it running later shows that enabling sharing
  // started it.
  ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_STOPPED}));
  std::vector<Listed> listed = Connections();
  // Wi-Fi public, Ethernet private (the laptop lists Wi-Fi first).
  ASSERT_EQ(listed[0].config->EnableSharing(ICSSHARINGTYPE_PUBLIC), S_OK);
  ASSERT_EQ(listed[1].config->EnableSharing(ICSSHARINGTYPE_PRIVATE), S_OK);
  EXPECT_EQ(sim::SharedConnections().size(), 2u);
  // Only the private side gets the address; the public adapter keeps its own.
  EXPECT_TRUE(HasGatewayAddress(laptop_.ethernet.index));
  EXPECT_FALSE(HasGatewayAddress(laptop_.wifi.index));
  EXPECT_EQ(sim::ServiceStateOf("SharedAccess"), SERVICE_RUNNING);

  // The private side stops first, showing that its address goes while the public side is still
  // shared.
  ASSERT_EQ(listed[1].config->DisableSharing(), S_OK);
  EXPECT_FALSE(HasGatewayAddress(laptop_.ethernet.index));
  ASSERT_EQ(listed[0].config->DisableSharing(), S_OK);
  // Disabling twice is not an error.
  EXPECT_EQ(listed[0].config->DisableSharing(), S_OK);  // already off
  EXPECT_TRUE(sim::SharedConnections().empty());
  Release(listed);
}

TEST_F(SharingObjectsTest, InstalledIsWhatTheMachineSays) {
  VARIANT installed;
  // The late-bound property gives a VT_BOOL, while the typed getter below fills a plain
  // VARIANT_BOOL.
  ASSERT_EQ(Call(manager_, "SharingInstalled", DISPATCH_PROPERTYGET, {}, &installed), S_OK);
  EXPECT_EQ(installed.vt, VT_BOOL);
  EXPECT_EQ(installed.boolVal, VARIANT_TRUE);
  ASSERT_EQ(sim::SetSharingInstalled(false), 0u);
  VARIANT_BOOL typed = VARIANT_TRUE;
  // The manager created in SetUp sees the change, so the answer is not fixed at creation.
  EXPECT_EQ(manager_->get_SharingInstalled(&typed), S_OK);
  EXPECT_EQ(typed, VARIANT_FALSE);
}

TEST_F(SharingObjectsTest, TheManagerRefusesAConnectionItDidNotList) {
  INetSharingConfiguration* config = nullptr;
  EXPECT_EQ(manager_->get_INetSharingConfigurationForINetConnection(nullptr, &config),
            E_INVALIDARG);
  // The refusal hands out no configuration, so there is nothing to release.
  EXPECT_EQ(config, nullptr);
}

}  // namespace
}  // namespace vx::win

// The network configuration object: its write lock shared across the
// machine, binding changes that wait for Apply, and what needs the lock.
#include <gtest/gtest.h>

#include <chrono>

#include "win/com/com_fixture.h"
#include "win/netcfgx.h"
#include "win/sim/netcfg/netcfg_testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// The tests drive a network configuration object through its COM interfaces on a simulated laptop.
// SetUp creates the object and asks it for its lock interface, so netcfg_ and lock_ are two
// references to one object. A change takes a fixed path: acquire the write lock, initialise, find
// the components, bind or unbind, then Apply; until Apply only the object itself sees the change.
// TearDown releases both references and checks that no COM task memory is left, so a test has to
// free any lock holder's name it receives.
class NetCfgObjectsTest : public testing::ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    laptop_ = sim::MakeLaptop();
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_SERVER, IID_INetCfg, &out), S_OK);
    netcfg_ = static_cast<INetCfg*>(out);
    ASSERT_EQ(netcfg_->QueryInterface(IID_INetCfgLock, &out), S_OK);
    lock_ = static_cast<INetCfgLock*>(out);
  }
  void TearDown() override {
    lock_->Release();
    netcfg_->Release();
    EXPECT_EQ(sim::LiveCoTaskMemCount(), 0);
    ComTest::TearDown();
  }

  // The Wi-Fi adapter's bindings and TCP/IPv6, from an initialised object.
  struct Pair {
    INetCfgComponentBindings* bindings = nullptr;
    INetCfgComponent* tcpip6 = nullptr;
    // Either pointer may still be null if Find stopped early. The tests keep each Pair in a block
    // of its own, so its references are gone before Apply or Uninitialize is called.
    ~Pair() {
      if (bindings) bindings->Release();
      if (tcpip6) tcpip6->Release();
    }
  };
  // The object has to be initialised first. The result goes into a parameter because the ASSERT
  // macros need a function that returns void.
  void Find(Pair* p) {
    IEnumNetCfgComponent* components = nullptr;
    ASSERT_EQ(netcfg_->EnumComponents(&GUID_DEVCLASS_NET, &components), S_OK);
    INetCfgComponent* c = nullptr;
    ULONG fetched = 0;
    // The loop goes on after a match, so that each component handed out is released and the
    // enumeration runs to its end.
    while (components->Next(1, &c, &fetched) == S_OK) {
      GUID guid;
      EXPECT_EQ(c->GetInstanceGuid(&guid), S_OK);
      void* out = nullptr;
      // A successful QueryInterface adds a reference of its own, which is why the component can be
      // released below while its bindings stay in use.
      if (guid == wifi_guid() && c->QueryInterface(IID_INetCfgComponentBindings, &out) == S_OK) {
        p->bindings = static_cast<INetCfgComponentBindings*>(out);
      }
      c->Release();
    }
    components->Release();
    ASSERT_NE(p->bindings, nullptr);
    ASSERT_EQ(netcfg_->FindComponent("MS_TCPIP6", &p->tcpip6), S_OK);
  }
  GUID wifi_guid() const {
    GUID g{};
    // The laptop's Wi-Fi GUID text, parsed field by field.
    const std::string& t = laptop_.wifi.guid;
    // The text has groups of 8, 4, 4, 4 and 12 digits with a dash between them, so the groups
    // start at 0, 9, 14, 19 and 24. The last six bytes are read two digits at a time from 24 to
    // 34.
    auto hex = [&](std::size_t at, std::size_t n) {
      return std::stoull(t.substr(at, n), nullptr, 16);
    };
    g.Data1 = static_cast<std::uint32_t>(hex(0, 8));
    g.Data2 = static_cast<std::uint16_t>(hex(9, 4));
    g.Data3 = static_cast<std::uint16_t>(hex(14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    return g;
  }

  sim::Laptop laptop_;
  INetCfg* netcfg_ = nullptr;
  INetCfgLock* lock_ = nullptr;
};

TEST_F(NetCfgObjectsTest, AChangeNeedsTheLockAndCountsOnlyOnceApplied) {
  ASSERT_EQ(netcfg_->Initialize(nullptr), S_OK);
  {
    Pair p;
    Find(&p);
    EXPECT_EQ(p.bindings->IsBindableTo(p.tcpip6), S_OK);
    EXPECT_EQ(p.bindings->IsBoundTo(p.tcpip6), S_OK);
    // Looking at bindings works without the lock; only changing them is refused.
    EXPECT_EQ(p.bindings->UnbindFrom(p.tcpip6), NETCFG_E_NO_WRITE_LOCK);
  }
  // On Windows the write lock is taken before Initialize, so the object is uninitialised, locked
  // and then initialised again.
  ASSERT_EQ(netcfg_->Uninitialize(), S_OK);

  char16_t* holder = nullptr;
  ASSERT_EQ(lock_->AcquireWriteLock(0, "test", &holder), S_OK);
  // Nobody else held the lock, so there is no name to report and nothing to free.
  EXPECT_EQ(holder, nullptr);
  ASSERT_EQ(netcfg_->Initialize(nullptr), S_OK);
  {
    Pair p;
    Find(&p);
    ASSERT_EQ(p.bindings->UnbindFrom(p.tcpip6), S_OK);
    EXPECT_EQ(p.bindings->IsBoundTo(p.tcpip6), S_FALSE);   // as this object sees it
    EXPECT_EQ(sim::IPv6BoundTo(laptop_.wifi.guid), true);  // not yet the machine
  }
  ASSERT_EQ(netcfg_->Apply(), S_OK);
  EXPECT_EQ(sim::IPv6BoundTo(laptop_.wifi.guid), false);
  EXPECT_EQ(sim::NetCfgApplies(), 1);
  {
    Pair p;
    Find(&p);
    // This would undo the change just applied, but Uninitialize comes before another Apply, so the
    // machine stays unbound.
    ASSERT_EQ(p.bindings->BindTo(p.tcpip6), S_OK);
  }
  // Dropped unapplied.
  ASSERT_EQ(netcfg_->Uninitialize(), S_OK);
  EXPECT_EQ(sim::IPv6BoundTo(laptop_.wifi.guid), false);
  EXPECT_EQ(lock_->ReleaseWriteLock(), S_OK);
  EXPECT_EQ(sim::NetCfgWriteLockHolder(), std::nullopt);
}

TEST_F(NetCfgObjectsTest, AnotherProgramsLockIsWaitedForThenNamed) {
  ASSERT_EQ(sim::HoldNetCfgWriteLock("Other Installer"), 0u);
  char16_t* holder = nullptr;
  const auto start = std::chrono::steady_clock::now();
  // S_FALSE counts as success for the SUCCEEDED macro, so a caller has to compare with S_OK to
  // know that it holds the lock.
  EXPECT_EQ(lock_->AcquireWriteLock(50, "test", &holder), S_FALSE);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(std::u16string(holder), u"Other Installer");
  // The name belongs to the caller. Left unfreed, it would show up in the memory count that
  // TearDown checks.
  CoTaskMemFree(holder);
  ASSERT_EQ(sim::ReleaseNetCfgWriteLock(), 0u);
  EXPECT_EQ(lock_->AcquireWriteLock(50, "test", &holder), S_OK);
  EXPECT_EQ(sim::NetCfgWriteLockHolder(), "test");
}

TEST_F(NetCfgObjectsTest, AnObjectThatGoesGivesItsLockBack) {
  void* out = nullptr;
  // A second object is created and asked directly for its lock interface, so this is the only
  // reference to it and the Release below destroys it while it holds the lock.
  ASSERT_EQ(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_SERVER, IID_INetCfgLock, &out), S_OK);
  auto* other = static_cast<INetCfgLock*>(out);
  ASSERT_EQ(other->AcquireWriteLock(0, "other", nullptr), S_OK);
  // The holder's name is optional: null is accepted even when the lock is refused.
  EXPECT_EQ(lock_->AcquireWriteLock(0, "test", nullptr), S_FALSE);
  other->Release();
  EXPECT_EQ(lock_->AcquireWriteLock(0, "test", nullptr), S_OK);
}

TEST_F(NetCfgObjectsTest, AComponentTheMachineLacks) {
  INetCfgComponent* c = nullptr;
  EXPECT_EQ(netcfg_->FindComponent("ms_tcpip6", &c), NETCFG_E_NOT_INITIALIZED);
  ASSERT_EQ(netcfg_->Initialize(nullptr), S_OK);
  EXPECT_EQ(netcfg_->Initialize(nullptr), NETCFG_E_ALREADY_INITIALIZED);
  // A component that is not there gives S_FALSE and a null pointer rather than an error code, so
  // the result has to be compared with S_OK before the pointer is used.
  EXPECT_EQ(netcfg_->FindComponent("ms_pppoe", &c), S_FALSE);
  EXPECT_EQ(c, nullptr);
  // The component is removed while the object is initialised, and the next lookup already misses
  // it.
  ASSERT_EQ(sim::RemoveTcpip6Component(), 0u);
  EXPECT_EQ(netcfg_->FindComponent("ms_tcpip6", &c), S_FALSE);
  ASSERT_EQ(netcfg_->Uninitialize(), S_OK);
}

}  // namespace
}  // namespace vx::win

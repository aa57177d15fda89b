// The simulated PC the development service prepares: reached from the
// machine as a PC reaches the real time server and connectivity check, and
// prepared again on a later run (its fixtures on other ports, another CA)
// without a second adapter or root.
#include "devservice/pc_preparation.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/outside.h"
#include "win/shellapi.h"
#include "win/wincrypt.h"
#include "win/winsock.h"

namespace vx::devservice {
namespace {

class PcPreparationTest : public vx::testing::SimMachineTest {
 protected:
  // The Ethernet adapters carrying a default route, and the Wi-Fi ones.
  static int WiredDefaultRoutes() { return Adapters(win::IF_TYPE_ETHERNET_CSMACD, true); }
  static int WifiAdapters() { return Adapters(win::IF_TYPE_IEEE80211, false); }
  static int Adapters(win::ULONG type, bool with_gateway) {
    std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
    win::ULONG size = 0;
    win::ULONG err = win::ERROR_BUFFER_OVERFLOW;
    while (err == win::ERROR_BUFFER_OVERFLOW) {
      err =
          win::GetAdaptersAddresses(win::AF_INET, win::GAA_FLAG_INCLUDE_GATEWAYS, &adapters, &size);
    }
    EXPECT_EQ(err, 0u);
    int n = 0;
    for (const auto& a : adapters) {
      n += a.IfType == type && (!with_gateway || !a.GatewayAddresses.empty());
    }
    return n;
  }

  static size_t Roots() {
    auto [store, err] = win::CertOpenSystemStoreW("ROOT");
    EXPECT_EQ(err, 0u);
    auto [certs, enum_err] = win::CertEnumCertificatesInStore(store);
    EXPECT_EQ(enum_err, 0u);
    EXPECT_EQ(win::CertCloseStore(store), 0u);
    return certs.size();
  }
};

TEST_F(PcPreparationTest, ThePcReachesTheServicesFixturesAndAPreparationAgainAddsNothing) {
  ASSERT_EQ(WiredDefaultRoutes(), 0);
  ASSERT_EQ(WifiAdapters(), 0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto time_server = TimeServer::Start();
    ASSERT_TRUE(time_server.ok()) << time_server.error().text();
    auto target = ConnectivityTarget::Start({.names = {"check.example"}});
    ASSERT_TRUE(target.ok()) << target.error().text();
    ASSERT_FALSE(PrepareSimulatedPc(**time_server, **target, {"check.example"}, "/bin/true"));
    EXPECT_EQ(WiredDefaultRoutes(), 1);
    EXPECT_EQ(WifiAdapters(), 1);
    // The declared browser opens links.
    EXPECT_EQ(win::ShellExecuteW(nullptr, "", "http://127.0.0.1:9091/", "", "", win::SW_SHOWNORMAL),
              0u);
    EXPECT_EQ(Roots(), 1u);

    auto [time, time_err] =
        win::ResolveOutsideDestination(win::Ipv4SocketAddress({216, 239, 35, 0}, 123), 17);
    ASSERT_EQ(time_err, 0u);
    EXPECT_EQ(win::PortFromNetwork(time.sin_port), (*time_server)->port());

    win::ADDRINFOW* found = nullptr;
    ASSERT_EQ(win::GetAddrInfoW("check.example", "443", nullptr, &found), 0u);
    auto [https, https_err] = win::ResolveOutsideDestination(found->ai_addr, 6);
    win::FreeAddrInfoW(found);
    ASSERT_EQ(https_err, 0u);
    EXPECT_EQ(win::PortFromNetwork(https.sin_port), (*target)->https_port());
  }
}

}  // namespace
}  // namespace vx::devservice

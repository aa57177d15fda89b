// A real DHCP client takes its lease from the program's server during a
// legacy bypass connect: busybox udhcpc in a network namespace the test
// makes, on the far end of a veth whose near end is the hosted network's
// adapter. The child's UDP sockets, the server's UDP/67 among them, are
// host sockets in the near end's namespace, and the machine's hosted
// adapter has that veth's index, so the server's interface filter and its
// replies go by the real interface.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "e2e_sessions.h"
#include "support/netns.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::wifi::e2e {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Writes "bound ip=<address> router=<router> dns=<dns>" for a lease; it
// changes nothing, not even the client's own interface.
constexpr const char* kScript = R"(#!/bin/sh
case "$1" in
  bound|renew) echo "$1 ip=$ip router=$router dns=$dns" >> "$VX_EVENTS" ;;
  *) echo "$1" >> "$VX_EVENTS" ;;
esac
)";

class UdhcpcLeaseTest : public E2eTest {
 protected:
  void SetUp() override {
    if (auto why = vx::testing::NetnsUnavailable()) GTEST_SKIP() << *why;
    if (::access("/usr/bin/busybox", X_OK) != 0 && ::access("/bin/busybox", X_OK) != 0) {
      GTEST_SKIP() << "busybox is not installed (scripts/setup.sh)";
    }
    std::string error;
    net_ = vx::testing::HotspotNetwork::Make({.hotspot_peer_address = ""}, &error);
    ASSERT_NE(net_, nullptr) << error;
    pc_options_.hosted_index = net_->hotspot_index();
    E2eTest::SetUp();
    if (HasFatalFailure()) return;
    PrepareLegacyPc(pc_);
    if (HasFatalFailure()) return;
    before_ = MachineDigest();

    folder_ = stdfs::temp_directory_path() / ("vx-e2e-udhcpc-" + std::to_string(::getpid()));
    stdfs::create_directories(folder_);
    std::string script = kScript;
    const std::string events = "'" + (folder_ / "events").string() + "'";
    for (std::size_t at; (at = script.find("\"$VX_EVENTS\"")) != std::string::npos;) {
      script.replace(at, 12, events);
    }
    std::ofstream(folder_ / "udhcpc.sh") << script;
    ::chmod((folder_ / "udhcpc.sh").c_str(), 0755);
  }
  void TearDown() override {
    if (HasFailure() && !folder_.empty()) {
      for (const char* name : {"events", "udhcpc.out"}) {
        std::ifstream in(folder_ / name);
        std::stringstream text;
        text << in.rdbuf();
        std::cerr << "--- " << name << "\n" << text.str();
      }
    }
    std::error_code ec;
    if (!folder_.empty()) stdfs::remove_all(folder_, ec);
    E2eTest::TearDown();
  }

  // The script's "bound" line, once there.
  std::string AwaitBound() const {
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::ifstream in(folder_ / "events");
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("bound ")) return line;
      }
      if (std::chrono::steady_clock::now() >= until) return "";
      std::this_thread::sleep_for(20ms);
    }
  }

  std::unique_ptr<vx::testing::HotspotNetwork> net_;
  stdfs::path folder_;
};

TEST_F(UdhcpcLeaseTest, UdhcpcLeasesFromTheServerOfABypassConnect) {
  ControllerChild child(world_, {.backend = "legacy", .host_sockets_netns = net_->server()});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ready().error, "");
  const ChildReply up = child.Up("hotspot");
  ASSERT_TRUE(up.received);
  ASSERT_EQ(up.error, "");
  ASSERT_EQ(up.status["state"], "on");
  EXPECT_EQ(up.status["backend"], "legacy");
  EXPECT_EQ(up.status["clients"], 0);

  auto udhcpc = vx::testing::NamespaceProcess::Start(
      net_->hotspot(),
      {"busybox", "udhcpc", "-f", "-q", "-n", "-i", "hs1", "-s", (folder_ / "udhcpc.sh").string(),
       "-t", "10", "-T", "1"},
      (folder_ / "udhcpc.out").string());
  ASSERT_NE(udhcpc, nullptr);
  const std::string bound = AwaitBound();
  const auto ip_at = bound.find("ip=192.168.137.");
  ASSERT_NE(ip_at, std::string::npos) << bound;
  const int octet = std::atoi(bound.c_str() + ip_at + 15);
  EXPECT_GE(octet, 100) << bound;
  EXPECT_LE(octet, 200) << bound;
  EXPECT_NE(bound.find(" router=192.168.137.1 "), std::string::npos) << bound;
  EXPECT_TRUE(bound.ends_with(" dns=8.8.8.8")) << bound;
  EXPECT_EQ(udhcpc->Wait(30s), std::optional<int>(0)) << "-q: it ends once bound";

  // The tracker counts the device its first acknowledgement joined.
  EXPECT_EQ(child.AwaitClients(1).status["clients"], 1);

  const ChildReply down = child.Down();
  ASSERT_TRUE(down.received);
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored();
}

}  // namespace
}  // namespace vx::wifi::e2e

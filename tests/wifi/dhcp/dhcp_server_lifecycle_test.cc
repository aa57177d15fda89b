// The server's life: preflights that fail give back what they took, the
// texts of Start and FinalizeReady, the reply gate across the teardown,
// the serve task's failure, and a close that comes once and ends
// everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <latch>

#include "server_fixture.h"
#include "wifi/dhcp/udp_owners.h"

namespace vx::wifi::testing {
namespace {

using win::SERVICE_RUNNING;
using win::SERVICE_STOPPED;

// Drives a server object through preflight, Start, FinalizeReady, Deactivate and Close on a
// simulated Windows machine, and judges it mostly by what is left outside it: the SharedAccess
// state, the journal, the open sockets and the owners of UDP/67. Faults are armed by function name
// and must be in place before the call they are meant to hit. Where two calls have to overlap, one
// runs in std::async and a held fault parks it until the test releases it. An Error converts to
// false when there is none, so EXPECT_FALSE on a call means that it succeeded.
class DhcpServerLifecycleTest : public DhcpServerTest {};

TEST_F(DhcpServerLifecycleTest, AFailedReservationGivesTheAuthorityBack) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto server = Make();
  // SO_EXCLUSIVEADDRUSE is ~SO_REUSEADDR, that is ~4 = -5, so the fault hits this one option and
  // no other setsockopt call. It is used up by one hit, which is why the second preflight below
  // succeeds without ClearFaults.
  win::sim::InjectFault({.function = "setsockopt", .argument = "-5", .error = win::WSAENOBUFS});
  Error err = server->PreflightContext(Context::Background());
  EXPECT_TRUE(err.text().starts_with("预留独占 UDP/67: SO_EXCLUSIVEADDRUSE: ")) << err.text();
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_FALSE(Journal().has_value());
  EXPECT_EQ(win::sim::OpenSockets(), 0);
  // Nothing held: the next preflight may win it.
  EXPECT_FALSE(server->PreflightContext(Context::Background()));
  // The second preflight took the authority again, so it is up to this Close to have the service
  // running afterwards.
  EXPECT_FALSE(server->Close());
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
}

TEST_F(DhcpServerLifecycleTest, AFailedOwnerCheckGivesTheSocketAndTheAuthorityBack) {
  auto server = Make();
  // Once the acquisition has read the owner table, the bind is held; from
  // then on every read of the table fails.
  win::sim::InjectFault({.function = "bind", .hold = true});
  // Needs a thread of its own, since the held bind blocks the preflight until the test releases
  // it.
  auto preflight = std::async(std::launch::async,
                              [&] { return server->PreflightContext(Context::Background()); });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("bind", 1, 10s));
  // Armed only after the wait above: any earlier, the fault could hit the acquisition's own read
  // of the table and the error would carry another text.
  win::sim::InjectFault(
      {.function = "GetExtendedUdpTable", .error = win::ERROR_NOT_SUPPORTED, .count = -1});
  win::sim::ReleaseHeldCalls("bind");
  Error err = preflight.get();
  EXPECT_EQ(err.text(),
            "预留 UDP/67 owner 校验失败: GetExtendedUdpTable(size): The request is not supported.");
  EXPECT_EQ(win::sim::OpenSockets(), 0);
  // A count of -1 does not run out, so the fault has to be cleared before the test can read the
  // owner table itself.
  win::sim::ClearFaults();
  EXPECT_TRUE(Udp67Owners()->empty());
  // Start finds no reservation, so the failed preflight did not leave the server in a state that
  // passes for reserved.
  EXPECT_EQ(server->Start(kHotspotIndex).text(), "DHCP 未完成 authority/socket 预留");
}

TEST_F(DhcpServerLifecycleTest, AFailedAcquisitionIsWrapped) {
  // A paused service is neither running nor stopped. SERVICE_PAUSED is 7, the number that turns up
  // in the text.
  DeclareSharedAccess({.name = "SharedAccess", .state = win::SERVICE_PAUSED});
  auto server = Make();
  EXPECT_EQ(server->PreflightContext(Context::Background()).text(),
            "获取 DHCP 唯一权威失败: SharedAccess 处于不支持的状态 7（不会执行 COM 检查或修改）");
}

TEST_F(DhcpServerLifecycleTest, StartSaysWhatIsMissing) {
  auto server = Make();
  // Both the index and the reservation are missing here, and the text is the index's: it is
  // checked first.
  EXPECT_EQ(server->Start(0).text(), "热点网卡 ifindex 无效");
  EXPECT_EQ(server->Start(kHotspotIndex).text(), "DHCP 未完成 authority/socket 预留");
  EXPECT_EQ(server->StabilizeNetwork(Context::Background(), Ok(), Ok()).text(),
            "DHCP 未完成 authority/socket 预留");
  ASSERT_FALSE(server->PreflightContext(Context::Background()));
  // The reservation is checked before the callbacks: without one, the call above got the
  // reservation text although it had both callbacks.
  EXPECT_EQ(server->StabilizeNetwork(Context::Background(), {}, Ok()).text(),
            "DHCP 网络稳定器缺少回调");
  // 31 is IP_UNICAST_IF. Start fails while tying the socket to the interface, yet the preflight's
  // reservation must survive, because the next Start succeeds without a new one.
  win::sim::InjectFault({.function = "setsockopt", .argument = "31", .error = win::WSAEINVAL});
  EXPECT_EQ(server->Start(kHotspotIndex).text(),
            "激活 DHCP 热点接口过滤: IP_UNICAST_IF(ifindex=21): An invalid argument was supplied.");

  ::testing::internal::CaptureStdout();
  Error started = server->Start(kHotspotIndex);
  // Fetched before the ASSERT, which leaves the test on failure and would otherwise leave stdout
  // captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(started) << started.text();
  EXPECT_EQ(out, "[wifi] [dhcp] 已启动，网关=192.168.137.1 池=192.168.137.100-200 dns=8.8.8.8\n");
  EXPECT_EQ(server->Start(kHotspotIndex).text(), "DHCP server 已启动") << "a second Start";
  EXPECT_FALSE(server->Close());
}

TEST_F(DhcpServerLifecycleTest, FinalizeReadyChecksEverythingBeforeTheGateOpens) {
  auto server = Make();
  EXPECT_EQ(server->FinalizeReady(Context::Background(), Ok()).text(),
            "DHCP FinalizeReady 状态无效");
  ASSERT_FALSE(server->PreflightContext(Context::Background()));
  ASSERT_FALSE(server->Start(kHotspotIndex));
  // With the server now started, an empty callback alone is enough to get the same text as a
  // server that was not.
  EXPECT_EQ(server->FinalizeReady(Context::Background(), {}).text(), "DHCP FinalizeReady 状态无效");

  SetSharing(true);
  EXPECT_EQ(server->FinalizeReady(Context::Background(), Ok()).text(),
            "ready 前检测到活动 Windows 网络共享");
  // A sharing check that cannot give an answer refuses readiness as well; it does not count as "no
  // sharing".
  SetSharing(MakeError("helper timed out"));
  EXPECT_EQ(server->FinalizeReady(Context::Background(), Ok()).text(),
            "ready 前检查 Windows 网络共享失败: helper timed out");
  SetSharing(false);

  // SERVICE_START_PENDING is 2, hence state=2 in the text. A service that is only on its way up
  // already blocks readiness.
  ASSERT_TRUE(win::sim::SetService(
      {.name = "SharedAccess", .state = win::SERVICE_START_PENDING, .pending_queries = -1}));
  Error pending = server->FinalizeReady(Context::Background(), Ok());
  EXPECT_EQ(pending.text(),
            "ready 前服务/owner 快照: SharedAccess 被网络触发器重新启动（state=2）");
  // The sentinel can still be found under the added prefix, so a caller can recognise this case
  // without comparing texts.
  EXPECT_TRUE(Is(pending, ErrSharedAccessRetriggered()));
  // Each obstacle is taken away before the next is set up, so that the following refusal has just
  // one possible cause.
  DeclareSharedAccess(SERVICE_STOPPED);

  EXPECT_EQ(server
                ->FinalizeReady(Context::Background(),
                                [](const Context&) { return MakeError("route gone"); })
                .text(),
            "ready 前旁路数据面快照: route gone");
  // Refusals leave no mark: once the obstacles are gone, the same started server becomes ready.
  EXPECT_FALSE(server->FinalizeReady(Context::Background(), Ok()));
  EXPECT_FALSE(server->Close());
}

TEST_F(DhcpServerLifecycleTest, AReceiveErrorPutsOneErrorIntoFatal) {
  auto server = Make();
  ASSERT_FALSE(server->PreflightContext(Context::Background()));
  // The serve loop's first receive fails; the loop does not try again.
  win::sim::InjectFault({.function = "WSARecvMsg", .error = win::WSAENETDOWN, .count = 3});
  ::testing::internal::CaptureStdout();
  // Start itself succeeds. The receive error belongs to the serve task and reaches the owner
  // through fatal().
  ASSERT_FALSE(server->Start(kHotspotIndex));
  auto failed = server->fatal().Receive(Context::Background(), 10s);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The start line may come before or after the failure's.
  const std::string started =
      "[wifi] [dhcp] 已启动，网关=192.168.137.1 池=192.168.137.100-200 dns=8.8.8.8\n";
  if (auto at = out.find(started); at != std::string::npos) out.erase(at, started.size());
  ASSERT_TRUE(failed.ok()) << failed.error().text();
  EXPECT_EQ(failed->error.text(), "DHCP Serve 失败: " + win::FormatMessageW(win::WSAENETDOWN));
  // The Win32 code has to survive the wrapping, not just its message.
  EXPECT_TRUE(IsWin32(failed->error, win::WSAENETDOWN));
  EXPECT_EQ(out, "[wifi] [dhcp] serve 异常结束: " + win::FormatMessageW(win::WSAENETDOWN) + "\n");
  // The fault was armed for three receives, so a loop that tried again would run into it again and
  // could report a second failure.
  EXPECT_EQ(server->fatal().size(), 0u) << "one failure only";
  EXPECT_FALSE(server->Close());
  // Close also closes the queue, so a receiver gets QueueClosed instead of waiting out its second.
  EXPECT_TRUE(Is(server->fatal().Receive(Context::Background(), 1s).error(), QueueClosed()));
}

TEST_F(DhcpServerLifecycleTest, DeactivateWaitsForAHeldSendButNotForTheDeviceTracking) {
  auto server = Make();
  // in_ack opens once the callback has been entered and let_ack_go keeps it there, so Deactivate
  // can be watched while onAck is known to be running.
  std::latch in_ack(1);
  std::latch let_ack_go(1);
  server->callbacks().SetOnAck([&](const std::string&, bool) {
    in_ack.count_down();
    let_ack_go.wait();
  });
  Ready(*server);
  const Client c = Client::Numbered(1);
  // Exchanged before the send fault is armed, so that the offer gets through and the send held
  // below is the ACK's.
  auto offer = Exchange(c.Message(DhcpMessageType::kDiscover));
  ASSERT_TRUE(offer.has_value());

  // The ACK's send is held: Deactivate waits for it.
  win::sim::InjectFault({.function = "WSASendMsg", .hold = true});
  Send(c.Request(offer->message.yiaddr));
  ASSERT_TRUE(win::sim::WaitForHeldCalls("WSASendMsg", 1, 10s));
  auto deactivated = std::async(std::launch::async, [&] { server->Deactivate(); });
  // Still pending after 50 ms is taken as waiting; the send cannot finish before its release
  // below.
  EXPECT_EQ(deactivated.wait_for(50ms), std::future_status::timeout);
  win::sim::ReleaseHeldCalls("WSASendMsg");
  // Released: the ACK goes out, and Deactivate returns while onAck is still
  // running.
  in_ack.wait();
  EXPECT_EQ(deactivated.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(Next().has_value());
  // Until this count down the callback stays blocked, so it has to come before the server is
  // closed.
  let_ack_go.count_down();
  EXPECT_FALSE(server->Close());
}

TEST_F(DhcpServerLifecycleTest, ACloseBeforeStartReleasesWhatThePreflightTook) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto server = Make();
  ASSERT_FALSE(server->PreflightContext(Context::Background()));
  EXPECT_FALSE(server->PreflightContext(Context::Background())) << "done once: at once";
  EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  Error first = server->Close();
  EXPECT_FALSE(first) << first.text();
  // A repeated Close hands back the result of the first.
  EXPECT_TRUE(first.SameAs(server->Close()));
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_FALSE(Journal().has_value());
  EXPECT_EQ(win::sim::OpenSockets(), 0);
  // The queue is closed even though Start was never called, so nobody can be left waiting on it.
  EXPECT_TRUE(server->fatal().closed());
}

TEST_F(DhcpServerLifecycleTest, ACloseDuringAPreflightWaitsForItToGiveBackWhatItWon) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto server = Make();
  // The preflight has stopped SharedAccess and written the journal when
  // its bind is held.
  win::sim::InjectFault({.function = "bind", .hold = true});
  auto preflight = std::async(std::launch::async,
                              [&] { return server->PreflightContext(Context::Background()); });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("bind", 1, 10s));
  // A preflight that is still running refuses a second one, whereas a finished one answers at once
  // with success.
  EXPECT_EQ(server->PreflightContext(Context::Background()).text(), "DHCP 预检已在进行");
  auto closed = std::async(std::launch::async, [&] { return server->Close(); });
  // Once Close has begun, every lifecycle call says so.
  const SteadyTime limit = SteadyClock::now() + 10s;
  bool began = false;
  // Start serves as a probe here: with the preflight unfinished it cannot succeed, and its text
  // changes once Close has begun. The limit keeps a Close that never begins from hanging the test.
  while (!(began = server->Start(kHotspotIndex).text() == "DHCP server 已关闭") &&
         SteadyClock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  // Released only after Close has begun, or the preflight could finish first and the two would not
  // overlap. It also comes before the ASSERT, since leaving the test waits for both futures, and
  // the preflight cannot end while its bind is held.
  win::sim::ReleaseHeldCalls("bind");
  ASSERT_TRUE(began) << "Close never began";
  // When Close returns, nothing is left held with nobody to close it.
  Error close_err = closed.get();
  EXPECT_FALSE(close_err) << close_err.text();
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_FALSE(Journal().has_value());
  EXPECT_EQ(win::sim::OpenSockets(), 0);
  // SharedAccess, running again, holds UDP/67; this process holds nothing.
  auto owners = Udp67Owners();
  ASSERT_TRUE(owners.ok()) << owners.error().text();
  EXPECT_EQ(std::count(owners->begin(), owners->end(), win::GetCurrentProcessId()), 0)
      << OwnersText(*owners);
  EXPECT_TRUE(server->fatal().closed());
  Error err = preflight.get();
  EXPECT_TRUE(err.text().starts_with("DHCP server 已关闭")) << err.text();
}

TEST_F(DhcpServerLifecycleTest, AfterCloseNothingIsWonAgain) {
  auto server = Make();
  Ready(*server);
  EXPECT_FALSE(server->Close());
  // The list is filled before the loop body runs, so all four calls have been made by then. Each
  // gets the same text: being closed comes ahead of a call's own checks.
  for (const Error& err :
       {server->PreflightContext(Context::Background()),
        server->StabilizeNetwork(Context::Background(), Ok(), Ok()), server->Start(kHotspotIndex),
        server->FinalizeReady(Context::Background(), Ok())}) {
    EXPECT_EQ(err.text(), "DHCP server 已关闭");
  }
  EXPECT_EQ(win::sim::OpenSockets(), 0);
  EXPECT_TRUE(Udp67Owners()->empty());
}

TEST_F(DhcpServerLifecycleTest, DestroyingAnUnclosedServerClosesIt) {
  DeclareSharedAccess(SERVICE_RUNNING);
  {
    // The inner scope ends the server's life without a Close, so what is checked after it is the
    // destructor's work.
    auto server = Make();
    Ready(*server);
    EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  }
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_EQ(win::sim::OpenSockets(), 0);
  EXPECT_FALSE(Journal().has_value());
}

TEST_F(DhcpServerLifecycleTest, StabilizeNetworkRunsTheRoundsOnTheAuthority) {
  auto server = Make();
  ASSERT_FALSE(server->PreflightContext(Context::Background()));
  std::vector<std::string> steps;
  Error err = server->StabilizeNetwork(
      Context::Background(),
      [&](const Context&) {
        steps.push_back("configure");
        return Error();
      },
      [&](const Context&) {
        steps.push_back("barrier");
        return Error();
      });
  EXPECT_FALSE(err) << err.text();
  // One round is enough when both callbacks succeed, and configure comes before the barrier. A
  // further round would show as extra entries.
  EXPECT_EQ(steps, (std::vector<std::string>{"configure", "barrier"}));
  EXPECT_FALSE(server->Close());
}

}  // namespace
}  // namespace vx::wifi::testing

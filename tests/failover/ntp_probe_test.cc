// The time probe against the scriptable time server, reached through the
// machine's outside table: a sound reply gives the round trip; each
// malformed one is refused; silence ends at the deadline.
#include "failover/ntp_probe.h"

#include <gtest/gtest.h>

#include "devservice/time_server.h"
#include "failover/probe_failure.h"
#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::failover {
namespace {

using devservice::TimeAnswer;

// Runs the time probe against a local server that can be told to answer well, badly or not at all.
// `SetUp` starts that server and makes the simulated machine's outside address lead to it, so
// `ProbeNtp` runs unchanged and needs no real network. The tests then check the result, the kind
// of error and that no socket stays open. The last test leaves out the network and checks the
// matching of reply to request alone.
class NtpProbeTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto time = devservice::TimeServer::Start();
    ASSERT_TRUE(time.ok()) << time.error().text();
    time_ = std::move(*time);
    win::sim::MakeLaptop();
    ASSERT_EQ(win::sim::DeclareOutsideService({.address = "216.239.35.0",
                                               .port = 123,
                                               .protocol = win::IPPROTO_UDP,
                                               .answered_by_port = time_->port()}),
              0u);
  }
  std::unique_ptr<devservice::TimeServer> time_;
};

TEST_F(NtpProbeTest, ASoundReplyGivesTheRoundTrip) {
  // The 20 seconds are only an upper limit; a sound reply ends the probe well before.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  auto rtt = ProbeNtp(ctx);
  ASSERT_TRUE(rtt.ok()) << rtt.error().text();
  EXPECT_GT(*rtt, SteadyDuration::zero());
  // One probe sends one request, so a good answer causes no resend.
  EXPECT_EQ(time_->received(), 1);
  EXPECT_EQ(win::sim::OpenSockets(), 0);
}

TEST_F(NtpProbeTest, MalformedRepliesAreRefused) {
  for (TimeAnswer a :
       {TimeAnswer::kWrongMode, TimeAnswer::kStratumZero, TimeAnswer::kNoOriginateEcho,
        TimeAnswer::kZeroTransmit, TimeAnswer::kShort}) {
    SCOPED_TRACE(static_cast<int>(a));
    // Each round queues one bad answer for its own probe, so the answers are met in the order of
    // the list.
    time_->Enqueue(a);
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
    auto rtt = ProbeNtp(ctx);
    ASSERT_FALSE(rtt.ok());
    // All five defects give the same error, and it differs from a timeout, so a bad reply is not
    // mistaken for silence.
    EXPECT_TRUE(Is(rtt.error(), InvalidNtpResponse()));
    EXPECT_EQ(rtt.error().text(), "invalid NTP response");
  }
  // Checked once after the loop, as a socket left open by any of the rounds would still be counted
  // here.
  EXPECT_EQ(win::sim::OpenSockets(), 0);
}

TEST_F(NtpProbeTest, SilenceEndsAtTheDeadline) {
  // Set as the default and not queued, so a repeated request would meet silence too.
  time_->SetDefault(TimeAnswer::kSilence);
  // Only silence is awaited here, so the limit may be short.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto rtt = ProbeNtp(ctx);
  ASSERT_FALSE(rtt.ok());
  EXPECT_TRUE(IsDeadline(rtt.error())) << rtt.error().text();
  EXPECT_EQ(win::sim::OpenSockets(), 0);
}

TEST(NtpReplyTest, TheReplyMustEchoTheRequest) {
  std::string request(48, '\0');
  request[0] = 0x1B;
  // Bytes 40 to 47 of an NTP request hold its transmit time, which the server sends back as the
  // originate time. A nonzero byte gives the echo something to match.
  request[45] = 7;
  auto reply = devservice::TimeReply(request, TimeAnswer::kValid, std::chrono::system_clock::now());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(ValidNtpReply(request, *reply));
  std::string other = request;
  // Changes only that transmit time, so a reply that is sound in itself is refused because it
  // answers a different request.
  other[46] = 1;
  EXPECT_FALSE(ValidNtpReply(other, *reply));
}

}  // namespace
}  // namespace vx::failover

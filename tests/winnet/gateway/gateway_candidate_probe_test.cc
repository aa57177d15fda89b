// The candidate probe: what it refuses before sending anything, the answer
// in the list's order whoever replies first, at most eight requests at a
// time, and how SendARP's results read on the simulated machine.
#include "winnet/gateway/gateway_candidate_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/network/arp_testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

using Strings = std::vector<std::string>;

// Bounds the waits inside the fake senders. A probe that runs too few requests at once then fails
// its checks after the wait instead of hanging the test.
constexpr auto kPatience = std::chrono::seconds(30);

// Index 12 is the one the tests pass to the probe, so the adapter check succeeds and the test
// reaches the part it is about.
Result<std::vector<Adapter>> OneUpAdapter() {
  return std::vector<Adapter>{{.friendly_name = "Wi-Fi", .guid = "{G}", .index = 12, .up = true}};
}

Strings Addresses(int n) {
  Strings out;
  for (int i = 0; i < n; ++i) out.push_back("192.168.1." + std::to_string(100 + i));
  return out;
}

// A missing cause reads as an empty text, so a comparison fails with a readable message.
std::string CauseText(const Error& err) { return err.cause() ? err.cause().text() : ""; }

// Answers "present" for the addresses in `taken`; counts the requests in
// flight and lets none finish before `together` of them run at once.
class FakeArp {
 public:
  // `together` must not exceed the number of requests the probe can run at once. Otherwise the
  // peak is not reached and the requests sit out the full kPatience.
  FakeArp(std::set<std::string> taken, std::size_t together)
      : taken_(std::move(taken)), together_(together) {}

  // Called from several threads at once. The request is recorded under the lock before it waits,
  // and waiting releases the lock so that the others can come in.
  Result<bool> Send(const IpAddress& destination, const IpAddress& source) {
    std::unique_lock lock(mu_);
    sources_.insert(source.ToString());
    sent_.push_back(destination.ToString());
    // The increment comes first, so the request counts itself: the first one to arrive raises the
    // peak to 1.
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    // This arrival may be the one that completes the group, so the waiting requests have to look
    // again.
    cv_.notify_all();
    // The test is on the peak, which does not fall, and not on the current count. With 20
    // addresses and together = 8 the first eight wait for each other, and the remaining twelve
    // pass straight through even when fewer than eight are running.
    cv_.wait_for(lock, kPatience, [&] { return max_in_flight_ >= together_; });
    --in_flight_;
    return taken_.count(destination.ToString()) > 0;
  }
  // The sender keeps a pointer to this object, so the FakeArp must outlive the probe that uses it.
  GatewayArpSender Sender() {
    return [this](const IpAddress& d, const IpAddress& s) { return Send(d, s); };
  }
  std::size_t max_in_flight() {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }
  Strings sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::set<std::string> sources() {
    std::lock_guard lock(mu_);
    return sources_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> taken_;
  std::size_t together_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  Strings sent_;
  std::set<std::string> sources_;
};

TEST(GatewayCandidateProbeTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::uint32_t index;
    const char* source;
    Strings candidates;
    const char* cause;
  };
  // The first address is valid and the second is not. Nothing may be sent for the first one
  // either, so the whole list has to be checked before the first request.
  Strings with_ipv6 = {"192.168.1.100", "fe80::1"};
  const Case cases[] = {
      {"index 0", 0, "192.168.1.23", Addresses(1), "invalid candidate probe"},
      {"no candidates", 12, "192.168.1.23", {}, "invalid candidate probe"},
      {"33 candidates", 12, "192.168.1.23", Addresses(33), "invalid candidate probe"},
      {"an IPv6 source", 12, "fe80::23", Addresses(1), "invalid source IPv4"},
      {"a source that is no address", 12, "192.168.1", Addresses(1), "invalid source IPv4"},
      {"an IPv6 candidate", 12, "192.168.1.23", with_ipv6, "invalid candidate IPv4"},
      {"a candidate that is no address", 12, "192.168.1.23", {"host"}, "invalid candidate IPv4"},
  };
  for (const Case& c : cases) {
    // With together = 1 a request would not wait for others, so one sent by mistake shows up in
    // sent() at once.
    FakeArp arp({}, 1);
    auto got = ProbeGatewayCandidates(Context::Background(), c.index, c.source, c.candidates,
                                      OneUpAdapter, arp.Sender());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(GatewayCodeOf(got.error()), "gateway_candidate_probe_failed") << c.name;
    EXPECT_EQ(CauseText(got.error()), c.cause) << c.name;
    EXPECT_TRUE(arp.sent().empty()) << c.name;
  }
}

TEST(GatewayCandidateProbeTest, AnAdapterThatIsNotUpOrAListThatFails) {
  FakeArp arp({}, 1);
  // The requested adapter, index 12, is down while index 7 is up. Another adapter being up does
  // not help.
  auto down = [] {
    return std::vector<Adapter>{{.guid = "{G}", .index = 12, .up = false},
                                {.guid = "{H}", .index = 7, .up = true}};
  };
  auto got = ProbeGatewayCandidates(Context::Background(), 12, "192.168.1.23", Addresses(2), down,
                                    arp.Sender());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(CauseText(got.error()), "physical interface is not up");
  Error listing = MakeError("GetAdaptersAddresses: boom");
  // An error from the adapter list gets the probe's own code, yet the original stays reachable
  // through Is.
  got = ProbeGatewayCandidates(
      Context::Background(), 12, "192.168.1.23", Addresses(2),
      [&]() -> Result<std::vector<Adapter>> { return listing; }, arp.Sender());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(GatewayCodeOf(got.error()), "gateway_candidate_probe_failed");
  EXPECT_TRUE(Is(got.error(), listing));
  EXPECT_TRUE(arp.sent().empty());
}

TEST(GatewayCandidateProbeTest, AtMostEightAtATimeAndEachAddressOnce) {
  // The counts lie below, at and above the limit of eight, and 32 is the longest list the probe
  // accepts.
  for (int n : {1, 3, 8, 20, 32}) {
    SCOPED_TRACE(n);
    Strings candidates = Addresses(n);
    // The first again, mapped and with blanks, while the list has room.
    for (const char* again : {"::ffff:192.168.1.100", " 192.168.1.100 "}) {
      // At n = 32 the list is already full and neither repeat is added, because a 33rd entry would
      // be refused before the duplicates matter.
      if (candidates.size() < kGatewayProbeMaxCandidates) candidates.push_back(again);
    }
    // The fake waits for the parallelism the probe should reach, 3 for three addresses and 8 for
    // twenty. The later check of the peak then fails for a probe that runs fewer as well as for
    // one that runs more.
    FakeArp arp({"192.168.1.100"}, std::min<std::size_t>(n, 8));
    auto got = ProbeGatewayCandidates(Context::Background(), 12, " 192.168.1.23", candidates,
                                      OneUpAdapter, arp.Sender());
    ASSERT_TRUE(got.ok()) << got.error().text();
    // The address is in the list up to three times, in different spellings, but is reported once
    // and in its plain form.
    EXPECT_EQ(*got, Strings{"192.168.1.100"});
    EXPECT_EQ(arp.max_in_flight(), std::min<std::size_t>(n, 8));
    // n distinct addresses mean n requests, so the repeats must be dropped before sending.
    EXPECT_EQ(arp.sent().size(), static_cast<std::size_t>(n));
    // The source was passed with a leading blank, and the sender sees it without.
    EXPECT_EQ(arp.sources(), std::set<std::string>{"192.168.1.23"});
  }
}

TEST(GatewayCandidateProbeTest, AnswersKeepTheListsOrder) {
  // The last candidate replies first, the first one last.
  Strings candidates = {"192.168.1.104", "192.168.1.103", "192.168.1.102", "192.168.1.101"};
  std::mutex mu;
  std::condition_variable cv;
  Strings finished;
  auto arp = [&](const IpAddress& d, const IpAddress&) -> Result<bool> {
    std::unique_lock lock(mu);
    std::string me = d.ToString();
    auto position = std::find(candidates.begin(), candidates.end(), me) - candidates.begin();
    // The number of candidates after this one in the list, all of which must finish first. For
    // .104 at position 0 that is 3, and for .101 at position 3 it is 0, so the replies come in
    // exactly the reverse order.
    std::size_t later = candidates.size() - 1 - static_cast<std::size_t>(position);
    // This relies on all four requests being in flight together. A probe working one by one would
    // wait out kPatience on the first.
    cv.wait_for(lock, kPatience, [&] { return finished.size() >= later; });
    finished.push_back(me);
    cv.notify_all();
    // One absent address in the middle shows that leaving it out does not disturb the order of the
    // rest.
    return me != "192.168.1.103";
  };
  auto got = ProbeGatewayCandidates(Context::Background(), 12, "192.168.1.23", candidates,
                                    OneUpAdapter, arp);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(finished,
            (Strings{"192.168.1.101", "192.168.1.102", "192.168.1.103", "192.168.1.104"}));
  EXPECT_EQ(*got, (Strings{"192.168.1.104", "192.168.1.102", "192.168.1.101"}));
}

TEST(GatewayCandidateProbeTest, OneFailureFailsTheWholeProbeAndACancelGivesItsOwnError) {
  Error refused = MakeError("SendARP: boom");
  auto arp = [&](const IpAddress& d, const IpAddress&) -> Result<bool> {
    // The other three addresses answer as present, but no partial list is returned: a caller gets
    // a complete answer or an error.
    if (d.ToString() == "192.168.1.102") return refused;
    return true;
  };
  auto got = ProbeGatewayCandidates(Context::Background(), 12, "192.168.1.23", Addresses(4),
                                    OneUpAdapter, arp);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(GatewayCodeOf(got.error()), "gateway_candidate_probe_failed");
  EXPECT_TRUE(Is(got.error(), refused));

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  got = ProbeGatewayCandidates(ctx, 12, "192.168.1.23", Addresses(4), OneUpAdapter, arp);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ContextCanceled()));
  // A cancellation carries no gateway code, so callers can tell it from a probe that failed.
  EXPECT_EQ(GatewayCodeOf(got.error()), "");

  // Cancelled while the requests run: the probe ends with the cancellation.
  auto [running, stop] = WithCancel(Context::Background());
  // The lambda copies a pointer, so each copy of it reaches the same canceller. `stop` has to stay
  // alive until the probe returns.
  Canceller* stopper = &stop;
  auto cancelling = [stopper](const IpAddress& d, const IpAddress&) -> Result<bool> {
    // The first address cancels while others are still to be sent, as 20 candidates are more than
    // the eight that may run at once. The requests themselves succeed, so only the context can
    // make the probe fail.
    if (d.ToString() == "192.168.1.100") (*stopper)();
    return true;
  };
  got =
      ProbeGatewayCandidates(running, 12, "192.168.1.23", Addresses(20), OneUpAdapter, cancelling);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ContextCanceled()));
}

class GatewayCandidateProbeNativeTest : public vx::testing::SimMachineTest {
 protected:
  // The simulated laptop supplies the adapter with index 12 that the calls below name.
  void SetUp() override { win::sim::MakeLaptop(); }
  WinManager manager_;
};

// Six addresses cover the ways to be absent: .101 answers without a hardware address, .102 and
// .103 give the two error codes that mean nobody replied, and .104 and .105 have no answer set up.
// Only .100 counts as present.
TEST_F(GatewayCandidateProbeNativeTest, SendARPResultsOnTheMachine) {
  ASSERT_TRUE(win::sim::SetArpAnswer("192.168.1.100"));
  ASSERT_TRUE(win::sim::SetArpAnswer("192.168.1.101", {}));  // an answer without an address
  win::sim::InjectFault(
      {.function = "SendARP", .argument = "192.168.1.102", .error = win::ERROR_NOT_FOUND});
  win::sim::InjectFault(
      {.function = "SendARP", .argument = "192.168.1.103", .error = win::ERROR_TIMEOUT});
  auto got = manager_.ProbeGatewayCandidatesContext(Context::Background(), 12, "192.168.1.23",
                                                    Addresses(6));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, Strings{"192.168.1.100"});

  // Any error outside those two is a failure of the probe, not an absent address. It discards the
  // whole result, including the answer of .100.
  win::sim::InjectFault(
      {.function = "SendARP", .argument = "192.168.1.104", .error = win::ERROR_GEN_FAILURE});
  got = manager_.ProbeGatewayCandidatesContext(Context::Background(), 12, "192.168.1.23",
                                               Addresses(6));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(GatewayCodeOf(got.error()), "gateway_candidate_probe_failed");
  // The Win32 code survives the wrapping, so a caller can still ask for it.
  EXPECT_TRUE(IsWin32(got.error(), win::ERROR_GEN_FAILURE));
  EXPECT_TRUE(CauseText(got.error()).starts_with("SendARP: ")) << CauseText(got.error());
}

TEST_F(GatewayCandidateProbeNativeTest, TheAdapterMustBeUp) {
  // Uses the machine's real adapter list instead of a fake one, and expects the same cause.
  ASSERT_EQ(win::sim::SetAdapterOperStatus(12, win::IfOperStatusDown), 0u);
  auto got = manager_.ProbeGatewayCandidatesContext(Context::Background(), 12, "192.168.1.23",
                                                    Addresses(2));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(CauseText(got.error()), "physical interface is not up");
}

}  // namespace
}  // namespace vx::winnet

// How failures are sorted: answer bodies, delay-test errors and error codes.
#include "failover/probe_failure.h"

#include <gtest/gtest.h>

#include "net/http_errors.h"
#include "win/winsock.h"

namespace vx::failover {
namespace {

// Feeds the sorting functions tables of known failures and compares the class each one gives back.
// Answer bodies are sorted by their words, error values by their kind or by the class they carry,
// and error codes by name. The last test builds a selection error and checks its text, its
// sentinel and its candidates. The tests share no state and call the functions directly, without a
// manager or a server.
TEST(ProbeFailureTest, AnswerBodiesAreSortedByTheirWords) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"message":"Timeout"})", "timeout"},
      {"context deadline exceeded", "timeout"},
      {"read: connection TIMED OUT", "timeout"},
      {"tls handshake: x509: certificate is valid for a, not b", "tls"},  // before "dns"-like words
      {"dns lookup nowhere.example: no such host", "dns"},
      {"cannot resolve", "dns"},
      {"dial tcp 192.0.2.1:1080: connectex: refused", "proxy_return"},
      {"", "proxy_return"},
  };
  for (auto [body, cls] : cases) EXPECT_EQ(ClassifyProbeResponse(body), cls) << body;
}

// Wrapping does not hide a timeout: a deadline or WSAETIMEDOUT beneath a Wrap still gives
// "timeout". A status error answers with the class it was built with, and with "control_plane"
// when that class is empty.
TEST(ProbeFailureTest, DelayTestErrorsAreSortedByWhatFailed) {
  const std::pair<Error, const char*> cases[] = {
      {Wrap(DeadlineExceeded(), "GET"), "timeout"},
      {Wrap(Win32Error(win::WSAETIMEDOUT), "read"), "timeout"},
      {MakeClashApiStatusError(503, "tls"), "tls"},
      {MakeClashApiStatusError(500, ""), "control_plane"},
      {InvalidDelayResponse(), "proxy_return"},
      {MakeError(net::kHttpTimeout, "GET: timed out"), "timeout"},
      {MakeError(net::kHttpTransport, "GET: connection refused"), "control_plane"},
  };
  for (const auto& [err, cls] : cases) EXPECT_EQ(ClassifyHttpProbeFailure(err), cls) << err.text();
  // The class travels beside the text and does not show in it.
  EXPECT_EQ(MakeClashApiStatusError(504, "timeout").text(), "clash GET status 504");
}

// Case and surrounding spaces do not matter. The two UDP codes, "route_not_tun" and
// "select_failed" stay themselves, and an unknown code falls to "control_plane".
TEST(ProbeFailureTest, ErrorCodesNormalise) {
  const std::pair<const char*, const char*> cases[] = {
      {"dns_failed", "dns"},
      {" Endpoint_Resolve_Failed ", "dns"},
      {"x509_error", "tls"},
      {"http_timeout", "timeout"},
      {"deadline_exceeded", "timeout"},
      {"http_failed", "proxy_return"},
      {"invalid_delay", "proxy_return"},
      {"udp_failed", "udp_failed"},
      {"udp_timeout", "udp_timeout"},
      {"route_not_tun", "route_not_tun"},
      {"select_failed", "select_failed"},
      {"selector_read", "control_plane"},
      {"no_usable_node", "control_plane"},
      {"anything", "control_plane"},
  };
  for (auto [code, cls] : cases) EXPECT_EQ(NormalizeProbeFailure(code), cls) << code;
}

TEST(ProbeFailureTest, ASelectionErrorCarriesItsCandidatesAndTheSentinel) {
  Error cause = WrapText(NoUsableNode(), NoUsableNode().text() + ": selector is empty");
  Error err = MakeNoUsableNodeError(cause, "gen", {{"aaaaaaaaaaaa", "completed", "timeout"}});
  EXPECT_EQ(err.text(),
            "no selector member passed both HTTP and UDP readiness probes: selector is empty");
  EXPECT_TRUE(Is(err, NoUsableNode()));
  const auto* d = As<NoUsableNodeError>(err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->config_generation_id, "gen");
  ASSERT_EQ(d->candidates.size(), 1u);
  EXPECT_EQ(d->candidates[0].failure_class, "timeout");
  // With no cause, the text falls back to the sentinel's own.
  EXPECT_EQ(MakeNoUsableNodeError({}, "", {}).text(), NoUsableNode().text());
}

}  // namespace
}  // namespace vx::failover

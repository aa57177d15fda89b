/*
 * Builds the errors of failed probes and reduces errors, response bodies and codes to a small set
 * of failure classes. The sentinels are single shared objects, made on first use, which other code
 * finds in an error chain with Is. The classifiers test their cases in order and the first match
 * wins, so reordering them changes the reported class.
 */
#include "failover/probe_failure.h"

#include "base/strcat.h"
#include "base/text.h"
#include "net/http_errors.h"
#include "win/winsock.h"

namespace vx::failover {
namespace {

bool HoldsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

const Error& NoUsableNode() {
  static const Error e =
      MakeError("no_usable_node", "no selector member passed both HTTP and UDP readiness probes");
  return e;
}

const Error& InvalidDelayResponse() {
  static const Error e = MakeError("invalid_delay", "invalid delay response");
  return e;
}

const Error& InvalidNtpResponse() {
  static const Error e = MakeError("invalid_ntp_response", "invalid NTP response");
  return e;
}

Error MakeNoUsableNodeError(const Error& cause, std::string config_generation_id,
                            std::vector<CandidateOutcome> candidates) {
  auto d = std::make_shared<NoUsableNodeError>();
  d->config_generation_id = std::move(config_generation_id);
  d->candidates = std::move(candidates);
  // An empty cause falls back to the sentinel for both the text and the wrapped error, so the
  // result is an error either way.
  const std::string text = cause ? cause.text() : NoUsableNode().text();
  return WithDetail(d, "", text, cause ? cause : NoUsableNode());
}

Error MakeClashApiStatusError(int status, std::string failure_class) {
  auto d = std::make_shared<ClashApiStatusError>();
  d->status = status;
  d->failure_class = std::move(failure_class);
  return WithDetail(d, "clash_api_status", StrCat("clash GET status ", status));
}

std::string ClassifyProbeResponse(std::string_view body) {
  const std::string b = ToLowerAscii(body);
  // Time-outs are looked for first because their texts often name the stage that stalled: "TLS
  // handshake timeout" is "timeout", not "tls".
  if (HoldsAny(b, {"timeout", "deadline", "timed out"})) return "timeout";
  if (HoldsAny(b, {"tls", "x509", "certificate", "handshake"})) return "tls";
  if (HoldsAny(b, {"dns", "lookup", "resolve", "no such host"})) return "dns";
  return "proxy_return";
}

bool IsDeadline(const Error& err) {
  // ProbeNtp gives the socket the context's remaining time, so the socket can time out just before
  // the context reports its deadline; both count as the same failure.
  return Is(err, DeadlineExceeded()) || IsWin32(err, win::WSAETIMEDOUT);
}

std::string ClassifyHttpProbeFailure(const Error& err) {
  if (IsDeadline(err)) return "timeout";
  // A status error without a class falls through to the checks below and, if none fits, ends as
  // "control_plane".
  if (const auto* s = As<ClashApiStatusError>(err); s != nullptr && !s->failure_class.empty()) {
    return s->failure_class;
  }
  if (Is(err, InvalidDelayResponse())) return "proxy_return";
  if (HasCode(err, net::kHttpTimeout)) return "timeout";
  return "control_plane";
}

std::string NormalizeProbeFailure(std::string_view code) {
  const std::string c = ToLowerAscii(TrimSpace(code));
  auto in = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
      if (c == n) return true;
    }
    return false;
  };
  if (in({"dns", "dns_error", "dns_failed", "resolve_failed", "endpoint_resolve_failed"})) {
    return "dns";
  }
  if (in({"tls", "tls_error", "tls_failed", "x509_error", "certificate_error"})) return "tls";
  if (in({"timeout", "deadline", "deadline_exceeded", "http_timeout"})) return "timeout";
  if (in({"proxy_return", "http_failed", "invalid_delay", "invalid_response"})) {
    return "proxy_return";
  }
  // These classes pass through unchanged. Each class this function returns maps to itself, so
  // normalising twice is harmless; an empty or unknown code becomes "control_plane".
  for (const char* same : {"udp_failed", "udp_timeout", "route_not_tun", "select_failed"}) {
    if (c == same) return same;
  }
  return "control_plane";
}

}  // namespace vx::failover

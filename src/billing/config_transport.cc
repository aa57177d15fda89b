/*
 * Turns a failed configuration request into one ConfigError through a chain of tests in which the
 * first match wins. The context is asked before the transport's own findings, so a failure that a
 * cancelled caller provoked is reported as the cancellation and not as temporary. The two
 * predicates serve that chain and look only at the error.
 */
#include "billing/config_transport.h"

#include "net/http_errors.h"

namespace vx::billing {

bool IsCertificateError(const Error& err) { return HasCode(err, net::kHttpTlsCertificate); }

bool IsTemporaryTransportError(const Error& err) {
  // An error that carries no TransferFailure gives null here and so counts as not temporary.
  const net::TransferFailure* failure = As<net::TransferFailure>(err);
  return failure != nullptr && failure->end_of_stream;
}

ConfigError ClassifyConfigTransportError(const Context& ctx, const Error& err, int status,
                                         int attempt) {
  ConfigError e{
      .phase = std::string(kConfigPhaseInvoke), .status = status, .attempts = attempt, .err = err};
  // Read once, so that both context tests below judge the same state even if the context ends
  // meanwhile.
  const Error ctx_err = ctx.Err();
  // The client can see the deadline a moment before the context does.
  if (Is(ctx_err, DeadlineExceeded()) || (!ctx_err && Is(err, DeadlineExceeded()))) {
    e.domain = kConfigDomainTimeout;
    e.timed_out = true;
    e.safe_detail = "request_deadline_exceeded";
  } else if (Is(ctx_err, ContextCanceled()) || Is(err, ContextCanceled())) {
    e.domain = kConfigDomainInternal;
    e.safe_detail = "request_canceled";
  } else if (IsCertificateError(err)) {
    e.domain = kConfigDomainNetwork;
    e.safe_detail = "tls_certificate_invalid";
  } else if (HasCode(err, net::kHttpTimeout)) {
    e.domain = kConfigDomainTimeout;
    e.timed_out = true;
    e.temporary = true;
    e.safe_detail = "transport_timeout";
  } else if (IsTemporaryTransportError(err)) {
    e.domain = kConfigDomainNetwork;
    e.temporary = true;
    e.safe_detail = "transport_temporary";
  } else {
    e.domain = kConfigDomainNetwork;
    e.safe_detail = "transport_failure";
  }
  return e;
}

}  // namespace vx::billing
